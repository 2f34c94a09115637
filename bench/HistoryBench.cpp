// Figures for the history dialog over 1,000,000 sent rows (100,000 a month over ten months, five
// parts' texts per run, each part numbered as the composed texts are): a day's and a month's search read to
// the last row, a month's search in the dialog up to its first screen and its count, and a month
// deleted; beside a plain sqlite3 program reading and deleting the same rows.
#include "BenchWidgetsMain.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "inbox/History.h"
#include "inbox/Inbox.h"
#include "inbox/ui/u_histroy.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sqlite3.h>

namespace {

struct Env {
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2008, 11, 1), QTime(12, 0))};
    TDataM dm{prompter, clock};
    Inbox inbox{dm};
    History history{dm, inbox};
};
Env *g_env;

constexpr int RowsPerMonth = 100000;

// One month's rows: a run a day with its five parts, numbers spread over the day.
void fillMonth(int month)
{
    AccountDatabase &db = g_env->dm.db();
    db.inTransaction([&] {
        QSqlQuery &part = db.prepared("insert into 发送内容表(子号,群发号,内容) values (?,?,?)");
        QSqlQuery &row =
            db.prepared("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) "
                        "values (?,?,'成功',?,'客户',?,70,?,1,'普通')");
        const QDate first(2008, month, 1);
        const int days = first.daysInMonth();
        for (int d = 0; d < days; ++d) {
            const QString run = first.addDays(d).toString("yyyyMMdd");
            for (int p = 1; p <= 5; ++p)
                PreparedSql::exec(
                    part, {month * 1000 + d * 5 + p, run, QString("第%1段 促销内容 %2").arg(p).arg(run)});
        }
        for (int i = 0; i < RowsPerMonth; ++i) {
            const int d = i % days;
            const QString at = first.addDays(d).toString("yyyy-MM-dd") +
                               QTime(0, 0).addSecs((i / days) % 86400).toString(" HH:mm:ss");
            PreparedSql::exec(row, {first.addDays(d).toString("yyyyMMdd"),
                                    QString("138%1").arg(i, 8, 10, QChar('0')), at,
                                    QString("客户%1").arg(i % 1000), month * 1000 + d * 5 + 1 + i % 5});
        }
    });
}

int readAll(QSqlQuery q)
{
    int n = 0;
    while (q.next())
        ++n;
    return n;
}

void BM_SearchOneDay(benchmark::State &state)
{
    const History::Criteria c{QDate(2008, 5, 15), QDate(2008, 5, 15), {}, {}, {}};
    int rows = 0;
    for (auto _ : state)
        rows = readAll(g_env->history.searchSent(c));
    state.counters["rows"] = rows;
}

void BM_SearchOneMonth(benchmark::State &state)
{
    const History::Criteria c{QDate(2008, 5, 1), QDate(2008, 5, 31), {}, {}, {}};
    int rows = 0;
    for (auto _ : state)
        rows = readAll(g_env->history.searchSent(c));
    state.counters["rows"] = rows;
}

// As the user meets it: the month chosen in the open dialog, the search button clicked, the
// grid's first screen painted and the footer counting the rows found.
void BM_DialogSearchOneMonth(benchmark::State &state)
{
    Tfrm_histroy dialog(g_env->dm, g_env->history);
    dialog.resize(1000, 700);
    dialog.show();
    QApplication::processEvents();
    dialog.sent.fromEdit->setDate(QDate(2008, 5, 1));
    dialog.sent.toEdit->setDate(QDate(2008, 5, 31));
    for (auto _ : state) {
        dialog.sent.searchButton->click();
        dialog.sent.grid->viewport()->repaint();
        dialog.sent.footer->repaint();
    }
    state.counters["rows"] = dialog.sent.footer->text().section(' ', 1, 1).toInt();
}

void BM_SearchOneNumberOverAYear(benchmark::State &state)
{
    const History::Criteria c{QDate(2008, 1, 1), QDate(2008, 12, 31), "13800012345", {}, {}};
    int rows = 0;
    for (auto _ : state)
        rows = readAll(g_env->history.searchSent(c));
    state.counters["rows"] = rows;
}

void BM_DeleteOneMonth(benchmark::State &state)
{
    int month = 1;
    for (auto _ : state) {
        g_env->prompter.answer(Prompter::Answer::Yes);
        g_env->history.deleteSearched(
            History::Page::Sent,
            History::Criteria{
                QDate(2008, month, 1), QDate(2008, month, 1).addMonths(1).addDays(-1), {}, {}, {}},
            true);
        state.PauseTiming();
        fillMonth(month);
        month = month % 10 + 1;
        state.ResumeTiming();
    }
}

// The plain program beside them: the same rows read and deleted with the sqlite3 library on the
// same file, without the view's join to the texts, the name and text conditions or the question.
struct Plain {
    sqlite3 *db = nullptr;
    Plain()
    {
        sqlite3_open_v2(QFile::encodeName(g_env->dm.db().DatabasePath()).constData(), &db,
                        SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 5000);
    }
    ~Plain() { sqlite3_close(db); }
    // Every column of every row of the range read as text; the number of rows.
    int read(const char *from, const char *to)
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(
            db, "select 时间,号码,姓名,状态,报告,内容,群发编号 from 历史表 where 时间>=? and 时间<?", -1, &st,
            nullptr);
        sqlite3_bind_text(st, 1, from, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, to, -1, SQLITE_STATIC);
        int n = 0;
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < 7; ++c)
                if (const unsigned char *t = sqlite3_column_text(st, c))
                    bytes += strlen(reinterpret_cast<const char *>(t));
            ++n;
        }
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(bytes);
        return n;
    }
};

void BM_PlainSearchOneDay(benchmark::State &state)
{
    Plain plain;
    int rows = 0;
    for (auto _ : state)
        rows = plain.read("2008-05-15", "2008-05-16");
    state.counters["rows"] = rows;
}

void BM_PlainSearchOneMonth(benchmark::State &state)
{
    Plain plain;
    int rows = 0;
    for (auto _ : state)
        rows = plain.read("2008-05-01", "2008-06-01");
    state.counters["rows"] = rows;
}

void BM_PlainDeleteOneMonth(benchmark::State &state)
{
    int month = 1;
    for (auto _ : state) {
        {
            Plain plain;
            const QByteArray from = QDate(2008, month, 1).toString("yyyy-MM-dd").toLatin1();
            const QByteArray to = QDate(2008, month, 1).addMonths(1).toString("yyyy-MM-dd").toLatin1();
            sqlite3_stmt *st = nullptr;
            sqlite3_exec(plain.db, "begin", nullptr, nullptr, nullptr);
            sqlite3_prepare_v2(plain.db, "delete from 历史表 where 时间>=? and 时间<?", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, from.constData(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, to.constData(), -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_finalize(st);
            sqlite3_exec(plain.db, "commit", nullptr, nullptr, nullptr);
        }
        state.PauseTiming();
        fillMonth(month);
        month = month % 10 + 1;
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_SearchOneDay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchOneMonth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DialogSearchOneMonth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchOneNumberOverAYear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteOneMonth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainSearchOneDay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSearchOneMonth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDeleteOneMonth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    return benchWidgetsMain(argc, argv, [](const std::function<void()> &run) {
        QTemporaryDir home;
        qputenv("VELARO_HOME", QFile::encodeName(home.path()));
        Env e;
        g_env = &e;
        e.dm.db().OpenAccountDatabase(QStringLiteral("1"));
        for (int m = 1; m <= 10; ++m)
            fillMonth(m);
        run();
        g_env = nullptr;
    });
}
