// "备份名片数据" over 100,000 contacts: the whole book to .xlsx (and, for comparison, to CSV and to
// vCard cards) as the export window writes it, beside a plain program that runs one query and hands
// every cell to libxlsxwriter. On the desktop file and on a server database.
#include "BenchMain.h"
#include "BenchServer.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "contacts/ContactExport.h"
#include "store/dm.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

namespace {

constexpr int Contacts = 100000;

struct Client {
    QTemporaryDir home;
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2026, 9, 25), QTime(9, 0))};
    std::unique_ptr<TDataM> dm;

    bool open(DbKind kind, benchmark::State &state)
    {
        dm = openBenchCustomer(kind, home.path(), prompter, clock, state);
        if (!dm)
            return false;
        fill();
        return true;
    }
    // 100 folders; names, numbers, a birthday for most, notes for some.
    void fill()
    {
        AccountDatabase &db = dm->db();
        db.inTransaction([&] {
            QVariantList folders;
            for (int f = 0; f < 100; ++f)
                folders << QStringLiteral("%1").arg(f + 10, 2, 10, QLatin1Char('0'))
                        << QStringLiteral("客户组%1").arg(f) << QStringLiteral("0") << f
                        << QStringLiteral("客户组%1").arg(f);
            db.insertRows(QStringLiteral("insert into 类别表(编码,名称,父级,次序,全名) values "), 5, folders);
            QVariantList values;
            for (int i = 0; i < Contacts; ++i) {
                values << QStringLiteral("%1").arg(i % 100 + 10, 2, 10, QLatin1Char('0'))
                       << QStringLiteral("13%1").arg(i, 9, 10, QLatin1Char('0'))
                       << QStringLiteral("客户%1").arg(i)
                       << (i % 10
                               ? QVariant(QDate(1950 + i % 56, 1 + i % 12, 1 + i % 28).toString(Qt::ISODate))
                               : QVariant())
                       << QString(QLatin1Char(i % 4 ? '0' : '1'))
                       << (i % 3 ? QString() : QStringLiteral("老客户，第%1次合作; 电话回访").arg(i % 7));
                if (values.size() >= 6 * 500) {
                    db.insertRows(
                        QStringLiteral("insert into 用户表(类别,手机,姓名,生日,是农历,备注) values "), 6,
                        values);
                    values.clear();
                }
            }
            if (!values.isEmpty())
                db.insertRows(QStringLiteral("insert into 用户表(类别,手机,姓名,生日,是农历,备注) values "),
                              6, values);
        });
    }
};

void BM_ContactExport(benchmark::State &state, DbKind kind, const char *fileName)
{
    Client c;
    if (!c.open(kind, state))
        return;
    const QString path = c.home.filePath(QLatin1String(fileName));
    const ContactExport::Target target = *ContactExport::targetForPath(path);
    qint64 rows = 0;
    for (auto _ : state) {
        ContactExport exporter(c.dm->db());
        rows = exporter.save(path, target).value_or(-1);
    }
    state.counters["contacts"] = double(rows);
    state.counters["file_mb"] = double(QFileInfo(path).size()) / (1 << 20);
}
BENCHMARK_CAPTURE(BM_ContactExport, xlsx_sqlite, DbKind::Sqlite, "book.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ContactExport, xlsx_postgres, DbKind::Postgres, "book.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ContactExport, csv_sqlite, DbKind::Sqlite, "book.csv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ContactExport, vcf_sqlite, DbKind::Sqlite, "book.vcf")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The plain way: one query, every cell straight to libxlsxwriter, no temporary name, no checks.
void BM_PlainXlsx(benchmark::State &state, DbKind kind)
{
    Client c;
    if (!c.open(kind, state))
        return;
    const QByteArray path = QFile::encodeName(c.home.filePath(QStringLiteral("plain.xlsx")));
    const QByteArray tmp = QFile::encodeName(c.home.path());
    qint64 rows = 0;
    for (auto _ : state) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char *>(tmp.constData());
        lxw_workbook *book = workbook_new_opt(path.constData(), &options);
        lxw_worksheet *sheet = workbook_add_worksheet(book, "sheet1");
        QSqlQuery q = c.dm->db().newQuery();
        q.exec(QStringLiteral("select * from v_user order by 编码,编号"));
        const int columns = q.record().count();
        for (int i = 0; i < columns; ++i)
            worksheet_write_string(sheet, 0, lxw_col_t(i), q.record().fieldName(i).toUtf8().constData(),
                                   nullptr);
        rows = 0;
        while (q.next()) {
            ++rows;
            for (int i = 0; i < columns; ++i) {
                const QByteArray v = q.value(i).toString().toUtf8();
                if (!v.isEmpty())
                    worksheet_write_string(sheet, lxw_row_t(rows), lxw_col_t(i), v.constData(), nullptr);
            }
        }
        workbook_close(book);
    }
    state.counters["contacts"] = double(rows);
}
BENCHMARK_CAPTURE(BM_PlainXlsx, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainXlsx, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv);
}
