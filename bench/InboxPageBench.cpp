// The page "信息接收" opened on 100,000 unread messages, on the desktop file and on a server
// database: from the reload until the first screen of rows is painted. Beside it a plain
// program on the same database reading what that screen shows (the count and the first rows).
#include "BenchServer.h"
#include "BenchWidgetsMain.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "inbox/Inbox.h"
#include "inbox/ui/InboxPage.h"
#include "store/dm.h"
#include <QApplication>
#include <QFile>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

constexpr int Messages = 100000;
constexpr int ScreenRows = 40;

struct Client {
    QTemporaryDir home;
    ScriptedPrompter prompter;
    SystemClock clock;
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<Inbox> inbox;

    bool open(DbKind kind, benchmark::State &state)
    {
        dm = openBenchCustomer(kind, home.path(), prompter, clock, state);
        if (!dm)
            return false;
        inbox = std::make_unique<Inbox>(*dm);
        fill();
        return true;
    }
    // Replies of a campaign: 30,000 senders, a tenth of them contacts, over a month, in the
    // order they arrived.
    void fill()
    {
        inbox->unreadQuery(); // the row names the page reads exist before the rows
        AccountDatabase &db = dm->db();
        const QDateTime start(QDate(2026, 11, 1), QTime(8, 0));
        db.inTransaction([&] {
            QVariantList values;
            auto flush = [&] {
                if (!values.isEmpty())
                    db.insertRows(
                        QStringLiteral(
                            "insert into 收信表(源号码,内容,目的号码,标记,创建时间,姓名,类别) values "),
                        7, values);
                values.clear();
            };
            for (int i = 0; i < Messages; ++i) {
                const int who = (i * 7919) % 30000;
                const bool known = who % 10 == 0;
                values << QStringLiteral("139%1").arg(who, 8, 10, QLatin1Char('0'))
                       << QStringLiteral("收到，谢谢。请问活动截止到哪天？第%1条").arg(i)
                       << QStringLiteral("106570010001") << 0
                       << start.addSecs(i * 26).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                       << (known ? QVariant(QStringLiteral("客户%1").arg(who)) : QVariant(QString()))
                       << (known ? QVariant(QStringLiteral("老客户")) : QVariant(QString()));
                if (values.size() >= 7 * 500)
                    flush();
            }
            flush();
        });
    }
};

double heldMb(size_t before)
{
    const size_t now = mallinfo2().uordblks;
    return now > before ? double(now - before) / 1048576.0 : 0.0;
}

// The user switches to the page: it reloads and the first screen is painted.
void BM_InboxPageOpen(benchmark::State &state, DbKind kind)
{
    Client c;
    if (!c.open(kind, state))
        return;
    InboxPage page(*c.dm, *c.inbox);
    page.resize(1000, 600);
    page.show();
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page.messages->clear();
        const size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        page.reload();
        QApplication::processEvents();
        benchmark::DoNotOptimize(page.grab());
        state.PauseTiming();
        held = heldMb(before);
        state.ResumeTiming();
    }
    state.counters["rows"] = page.messages->rowCount();
    state.counters["held_mb"] = held;
}
BENCHMARK_CAPTURE(BM_InboxPageOpen, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InboxPageOpen, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The plain way: the unread count and the first screen's rows, read forward only.
void BM_PlainInboxFirstScreen(benchmark::State &state, DbKind kind)
{
    Client c;
    if (!c.open(kind, state))
        return;
    AccountDatabase &db = c.dm->db();
    const QString id = c.inbox->idColumn();
    int rows = 0;
    for (auto _ : state) {
        QSqlQuery q = db.newQuery();
        q.setForwardOnly(true);
        q.exec(QStringLiteral("select count(*) from 收信表 where 标记<>1"));
        q.next();
        benchmark::DoNotOptimize(q.value(0));
        q.exec(QStringLiteral("select %1,源号码,姓名,类别,目的号码,创建时间,内容 from 收信表 where 标记<>1 "
                              "order by %1 limit %2")
                   .arg(id)
                   .arg(ScreenRows));
        rows = 0;
        while (q.next()) {
            for (int col = 0; col < 7; ++col)
                benchmark::DoNotOptimize(q.value(col).toString());
            ++rows;
        }
    }
    state.counters["rows"] = rows;
}
BENCHMARK_CAPTURE(BM_PlainInboxFirstScreen, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainInboxFirstScreen, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchWidgetsMain(argc, argv);
}
