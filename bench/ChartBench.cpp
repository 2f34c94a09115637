// The delivery chart of a run of 100,000 numbers (556 submits of 180, most delivered, some failed
// for several reasons, some still waiting), over a history of five such days with their reports,
// on the desktop file and on a server database: the counts taken and the chart drawn. Beside it a
// plain sqlite3 program running the same count on the same file.
#include "BenchServer.h"
#include "BenchWidgetsMain.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "inbox/DeliveryStats.h"
#include "inbox/ui/DeliveryChartPage.h"
#include "store/dm.h"
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

constexpr int RunNumbers = 100000;
constexpr int BatchSize = 180;
constexpr int Days = 5;
const QDate RunDay(2026, 11, 5); // the last of the days

struct Client {
    QTemporaryDir home;
    ScriptedPrompter prompter;
    SystemClock clock;
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<DeliveryStats> stats;

    bool open(DbKind kind, benchmark::State &state)
    {
        dm = openBenchCustomer(kind, home.path(), prompter, clock, state);
        if (!dm)
            return false;
        stats = std::make_unique<DeliveryStats>(*dm);
        for (int d = Days - 1; d >= 0; --d)
            fillDay(RunDay.addDays(-d), d == 0);
        // The server's own background analysis would do this some seconds after such a load; the
        // benchmark does not wait for it.
        if (kind == DbKind::Postgres)
            dm->db().ExecSql(QStringLiteral("analyze"));
        return true;
    }
    // A day's run as the submit answers and the reports leave it: history rows per submit, the
    // part's text per submit, the reports as received and the failures marked. Earlier days are
    // fully reported and delivered.
    void fillDay(const QDate &day, bool last)
    {
        AccountDatabase &db = dm->db();
        const qint64 firstId = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch() * 1000;
        db.inTransaction([&] {
            QVariantList history, parts, reports;
            auto flush = [&](bool all) {
                const int at = all ? 1 : 500;
                if (history.size() >= 11 * at) {
                    db.insertRows(
                        QStringLiteral("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,"
                                       "分割条数,类型,报告) values "),
                        11, history);
                    history.clear();
                }
                if (reports.size() >= 7 * at) {
                    db.insertRows(
                        QStringLiteral("insert into 状态报告表(源号码,号码,错误代码,状态,MSID,完成时间,"
                                       "发送时间) values "),
                        7, reports);
                    reports.clear();
                }
                if (parts.size() >= 3 * at) {
                    db.insertRows(QStringLiteral("insert into 发送内容表(子号,群发号,内容) values "), 3,
                                  parts);
                    parts.clear();
                }
            };
            for (int i = 0; i < RunNumbers; ++i) {
                const QString id = QString::number(firstId + i / BatchSize);
                if (i % BatchSize == 0)
                    parts << day.day() << id << QStringLiteral("【某某商城】双十一全场五折，回复TD退订");
                const QString number = QStringLiteral("13%1").arg(i * 7 + day.day(), 9, 10, QLatin1Char('0'));
                const int r = i % 100;
                // 90 delivered, 3 UNDELIV in two codes, 1 expired, 1 illegal, 5 waiting.
                QString state = QStringLiteral("成功"), stat = QStringLiteral("DELIVRD");
                int code = 0;
                if (last && r >= 90 && r < 95) {
                    state = r == 94 ? QStringLiteral("非法字符") : QStringLiteral("失败");
                    stat = r < 92   ? QStringLiteral("UNDELIV")
                           : r < 93 ? QStringLiteral("UNDELIV")
                           : r < 94 ? QStringLiteral("EXPIRED")
                                    : QStringLiteral("illegal");
                    code = r < 92 ? 13 : r < 93 ? 1 : r < 94 ? 6 : 3;
                }
                const bool reported = !(last && r >= 95);
                history << id << number << state
                        << QDateTime(day, QTime(9, 0))
                               .addSecs(i / 50)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        << QStringLiteral("客户") << QString() << 22 << day.day() << 1
                        << QStringLiteral("普通()") << (code ? QVariant(QString::number(code)) : QVariant());
                if (reported)
                    reports << number << QStringLiteral("106570010001") << code << stat << id
                            << QStringLiteral("2611051000") << QStringLiteral("2611050900");
                flush(false);
            }
            flush(true);
        });
    }
};

// Filled once per kind and shared by the cases; emptied before the application ends.
std::unique_ptr<Client> g_clients[2];

Client *client(DbKind kind, benchmark::State &state)
{
    auto &c = g_clients[int(kind)];
    if (!c) {
        c = std::make_unique<Client>();
        if (!c->open(kind, state)) {
            c.reset();
            return nullptr;
        }
    }
    return c.get();
}

// The user asks for the run's day: the counts are taken and the chart and reasons drawn.
void BM_ChartOfARun(benchmark::State &state, DbKind kind)
{
    Client *c = client(kind, state);
    if (!c)
        return;
    DeliveryChartPage page(*c->dm, *c->stats);
    page.resize(900, 480);
    page.show();
    page.setDates(RunDay, RunDay);
    for (auto _ : state) {
        page.recount();
        QApplication::processEvents();
        benchmark::DoNotOptimize(page.grab());
    }
    state.counters["numbers"] = page.counts().total();
    state.counters["delivered"] = page.counts().delivered;
    state.counters["reasons"] = page.counts().reasons.size();
}
BENCHMARK_CAPTURE(BM_ChartOfARun, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ChartOfARun, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

// "统计": the day's submits listed for the chooser, then counted.
void BM_ListAndCountTheDay(benchmark::State &state, DbKind kind)
{
    Client *c = client(kind, state);
    if (!c)
        return;
    DeliveryChartPage page(*c->dm, *c->stats);
    page.setDates(RunDay, RunDay);
    for (auto _ : state)
        page.countRange();
    state.counters["submits"] = page.runBox->count() - 1;
}
BENCHMARK_CAPTURE(BM_ListAndCountTheDay, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ListAndCountTheDay, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

// The plain program: the same count over the same file with the sqlite3 library, rows summed.
void BM_PlainSqlite3Count(benchmark::State &state)
{
    Client *c = client(DbKind::Sqlite, state);
    if (!c)
        return;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(c->dm->db().DatabasePath()).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    const char *sql =
        "select case when h.状态='成功' then case when coalesce((select 1 from 状态报告表 r where "
        "r.MSID=h.群发编号 and r.源号码=h.号码 and r.状态 in ('DELIVRD','0') limit 1),(select 1 from "
        "状态报告表 r "
        "where r.MSID=h.群发编号 and r.源号码='86'||h.号码 and r.状态 in ('DELIVRD','0') limit 1)) is null "
        "then "
        "'W' else 'D' end when h.状态='未确认' then 'U' else 'F' end, case when h.状态 in ('成功','未确认') "
        "then "
        "'' else coalesce(h.状态,'') end, case when h.状态 in ('成功','未确认') then '' else "
        "coalesce(h.报告,'') "
        "end, case when h.状态 in ('成功','未确认') then '' else coalesce((select r.状态 from 状态报告表 r "
        "where "
        "r.MSID=h.群发编号 and r.源号码=h.号码 and r.状态 not in ('DELIVRD','0') limit 1),(select r.状态 "
        "from "
        "状态报告表 r where r.MSID=h.群发编号 and r.源号码='86'||h.号码 and r.状态 not in ('DELIVRD','0') "
        "limit "
        "1),'') end, count(*) from 历史表 h where h.时间>=? and h.时间<? group by 1,2,3,4";
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    const QByteArray from = RunDay.toString(Qt::ISODate).toUtf8(),
                     to = RunDay.addDays(1).toString(Qt::ISODate).toUtf8();
    long long total = 0;
    for (auto _ : state) {
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, from.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, to.constData(), -1, SQLITE_STATIC);
        total = 0;
        while (sqlite3_step(s) == SQLITE_ROW)
            total += sqlite3_column_int64(s, 4);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.counters["numbers"] = double(total);
}
BENCHMARK(BM_PlainSqlite3Count)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchWidgetsMain(argc, argv, [](const std::function<void()> &run) {
        run();
        for (auto &c : g_clients)
            c.reset();
    });
}
