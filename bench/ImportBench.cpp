// The contact import at 100,000 contacts: an .xlsx workbook (written here by libxlsxwriter) read,
// checked row by row and appended to a new desktop database, as the wizard does it; beside a plain
// program that reads the same workbook with the same reader and inserts the rows in one transaction
// without any check.
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactImport.h"
#include "sending/TableReader.h"
#include "store/dm.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <sqlite3.h>
#include <xlsxwriter.h>

namespace {

constexpr int kRows = 100000;
QString g_workbook;
QString g_home;
int g_customer = 100;

// Ten folders, a birthday on every third row, an identity number on every fifth.
void writeWorkbook(const QString &path)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet *ws = workbook_add_worksheet(wb, "客户");
    const char *header[] = {"手机", "姓名", "类别", "生日", "身份证号码", "备注"};
    for (int c = 0; c < 6; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), header[c], nullptr);
    for (int i = 1; i <= kRows; ++i) {
        const lxw_row_t r = lxw_row_t(i);
        worksheet_write_number(ws, r, 0, 13800000000.0 + i, nullptr);
        worksheet_write_string(ws, r, 1, QStringLiteral("客户%1").arg(i).toUtf8().constData(), nullptr);
        worksheet_write_string(ws, r, 2, QStringLiteral("名片夹%1").arg(i % 10).toUtf8().constData(),
                               nullptr);
        if (i % 3 == 0)
            worksheet_write_string(
                ws, r, 3, QStringLiteral("1990-%1-%2").arg(1 + i % 12).arg(1 + i % 28).toUtf8().constData(),
                nullptr);
        if (i % 5 == 0) {
            QString id = QStringLiteral("1101051985%1%2%3")
                             .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                             .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                             .arg(i % 1000, 3, 10, QLatin1Char('0'));
            int sum = 0;
            for (int k = 0; k < 17; ++k)
                sum += (id[k].unicode() - '0') * weights[k];
            id += QLatin1Char("10X98765432"[sum % 11]);
            worksheet_write_string(ws, r, 4, ("'" + id).toUtf8().constData(), nullptr);
        }
        worksheet_write_string(ws, r, 5, "批量导入", nullptr);
    }
    workbook_close(wb);
}

struct Book {
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2008, 5, 4), QTime(12, 0))};
    TDataM dm{prompter, clock};
    ContactFolders folders{dm};
    ContactFields fields{dm};
    ContactImport importer{dm, folders, fields};
    Book() { dm.db().OpenAccountDatabase(QString::number(++g_customer)); }
};

void BM_ImportXlsx100k(benchmark::State &state)
{
    int imported = 0;
    qint64 loadMs = 0, checkMs = 0, importMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<Book>();
        b->prompter.answer(Prompter::Answer::No); // no field for the identity number
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        b->importer.load(g_workbook);
        loadMs += t.restart();
        if (!b->importer.CheckImportData(false).passed)
            state.SkipWithError("the check failed");
        checkMs += t.restart();
        imported = b->importer.importRows().imported;
        importMs += t.elapsed();
        state.PauseTiming();
        b.reset();
        state.ResumeTiming();
    }
    state.counters["imported"] = imported;
    // Where the time goes: reading the workbook, checking the rows, appending them.
    const double n = double(state.iterations());
    state.counters["load_ms"] = double(loadMs) / n;
    state.counters["check_ms"] = double(checkMs) / n;
    state.counters["append_ms"] = double(importMs) / n;
}

// The plain way: the same reader, then one prepared insert per row in one transaction.
void BM_PlainImportXlsx100k(benchmark::State &state)
{
    int inserted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = g_home + QStringLiteral("/plain%1.db").arg(++g_customer);
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db,
                     "create table 用户表 (编号 INTEGER PRIMARY KEY AUTOINCREMENT, 类别 varchar(50), 手机 "
                     "varchar(30), 姓名 varchar(50), 备注 text, 生日 datetime)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        const TableReader::Rows rows = TableReader::open(g_workbook)->readRows(0);
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "insert into 用户表(类别,手机,姓名,生日,备注) values(?,?,?,?,?)", -1, &s,
                           nullptr);
        inserted = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            const QStringList &r = rows[i];
            static const int columns[5] = {2, 0, 1, 3, 5}; // 类别, 手机, 姓名, 生日, 备注
            for (int k = 0; k < 5; ++k) {
                const QByteArray v = r.value(columns[k]).toUtf8();
                sqlite3_bind_text(s, k + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(s);
            sqlite3_reset(s);
            ++inserted;
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state.counters["imported"] = inserted;
}

BENCHMARK(BM_ImportXlsx100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainImportXlsx100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir home;
    qputenv("VELARO_HOME", QFile::encodeName(home.path()));
    g_home = home.path();
    g_workbook = home.filePath(QStringLiteral("customers.xlsx"));
    writeWorkbook(g_workbook);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
