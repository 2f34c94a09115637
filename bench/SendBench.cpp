// The send pipeline at campaign size, on the desktop file and on a PostgreSQL server: queueing
// 100,000 numbers with a two-part text, and dispatching them end to end against the provider
// simulator (every Submit answered and its history written).
#include "BenchMain.h"
#include "BenchServer.h"
#include "BenchSim.h"
#include "Simulator.h"
#include "app/MainController.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "sending/ContentRules.h"
#include "sending/SendPipeline.h"
#include "store/dm.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

constexpr int Numbers = 100000;

struct Client {
    QTemporaryDir home;
    ScriptedPrompter prompter;
    SystemClock clock;
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<MainController> ctl;
    std::unique_ptr<SendPipeline> pipe;

    Client()
    {
        qputenv("VELARO_HOME", QFile::encodeName(home.path()));
        dm = std::make_unique<TDataM>(prompter, clock);
        ctl = std::make_unique<MainController>(*dm);
        pipe = std::make_unique<SendPipeline>(*dm, *ctl);
        dm->SegLenMobile = 70;
        dm->SegLenOther = 60;
    }
    // The customer's database of that kind is used from the next open; false when the benchmark
    // is skipped.
    bool useKind(DbKind kind, benchmark::State &state)
    {
        return kind == DbKind::Sqlite || useServerDatabase(home.path(), QStringLiteral("10001"), state);
    }
    void fillSendList(const QStringList &numbers)
    {
        auto &db = dm->db();
        db.ExecSql("delete from 发送缓存表");
        db.inTransaction([&] {
            QSqlQuery q = db.newQuery();
            q.prepare("insert into 发送缓存表(号码,姓名,组别,内容,字数,等级) values(?,'','',1,0,0)");
            for (const QString &n : numbers) {
                q.addBindValue(n);
                q.exec();
            }
        });
        pipe->list.ReloadSendList();
    }
    void fillSendList()
    {
        QStringList numbers;
        for (int i = 0; i < Numbers; ++i)
            numbers << QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0'));
        fillSendList(numbers);
    }
};

void BM_QueueSendList(benchmark::State &state, DbKind kind)
{
    Client c;
    if (!c.useKind(kind, state))
        return;
    c.dm->db().OpenAccountDatabase("10001");
    c.dm->schema().UpgradeDatabase();
    c.fillSendList();
    const QString text = QString(100, QChar(u'促'));
    for (auto _ : state) {
        state.PauseTiming();
        c.pipe->queue.ClearQueue();
        c.pipe->queue.SaveComposition(QString(), text, QStringLiteral("普通"), QString());
        if (kind == DbKind::Postgres)
            resetServerStatements(QStringLiteral("10001"));
        state.ResumeTiming();
        c.pipe->queue.QueueSendList(false);
    }
    if (kind == DbKind::Postgres)
        printServerStatements("BM_QueueSendList", QStringLiteral("10001"));
    state.counters["queue_rows"] = c.pipe->dispatch.QueueCount();
}
BENCHMARK_CAPTURE(BM_QueueSendList, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_QueueSendList, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The same queueing with a stop list of 10,000 numbers: none of them listed (every listed number
// is looked up, none left out) or all of them listed (10,000 of the 100,000 left out), beside the
// same run without a stop list. The send list is filled again before each run, untimed.
enum class StopListed { None, NoneListed, TenThousandListed };
void BM_QueueSendListStopList(benchmark::State &state, DbKind kind, StopListed mode)
{
    Client c;
    if (!c.useKind(kind, state))
        return;
    c.dm->db().OpenAccountDatabase("10001");
    c.dm->schema().UpgradeDatabase();
    QStringList listed;
    for (int i = 0; i < Numbers; ++i)
        listed << QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0'));
    if (mode != StopListed::None) {
        auto &db = c.dm->db();
        db.ExecSql("delete from 退订表");
        db.inTransaction([&] {
            QSqlQuery q = db.newQuery();
            q.prepare("insert into 退订表(号码,加入时间) values(?,'2026-01-01 00:00:00')");
            for (int i = 0; i < 10000; ++i) {
                // Every tenth listed number, or numbers of another prefix.
                q.addBindValue(mode == StopListed::TenThousandListed
                                   ? listed[i * 10]
                                   : QStringLiteral("139%1").arg(i * 10, 8, 10, QLatin1Char('0')));
                q.exec();
            }
        });
    }
    const QString text = QString(100, QChar(u'促'));
    for (auto _ : state) {
        state.PauseTiming();
        c.pipe->queue.ClearQueue();
        c.fillSendList(listed);
        c.pipe->queue.SaveComposition(QString(), text, QStringLiteral("普通"), QString());
        state.ResumeTiming();
        c.pipe->queue.QueueSendList(false);
    }
    state.counters["queue_rows"] = c.pipe->dispatch.QueueCount();
}
BENCHMARK_CAPTURE(BM_QueueSendListStopList, sqlite_without, DbKind::Sqlite, StopListed::None)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_QueueSendListStopList, sqlite_10000_unlisted, DbKind::Sqlite, StopListed::NoneListed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_QueueSendListStopList, sqlite_10000_listed, DbKind::Sqlite,
                  StopListed::TenThousandListed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_QueueSendListStopList, postgres_without, DbKind::Postgres, StopListed::None)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_QueueSendListStopList, postgres_10000_unlisted, DbKind::Postgres, StopListed::NoneListed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_QueueSendListStopList, postgres_10000_listed, DbKind::Postgres,
                  StopListed::TenThousandListed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// One keystroke in the compose box with 100,000 recipients listed: the counters of the
// group's caption and the saved composition.
void BM_ComposeKeystroke(benchmark::State &state)
{
    Client c;
    c.dm->db().OpenAccountDatabase("10001");
    c.dm->schema().UpgradeDatabase();
    c.fillSendList();
    const QStringList entries = InsertFieldEntries(*c.dm);
    const SplitSettings settings = SplitSettings::of(*c.dm);
    QString text = QStringLiteral("尊敬的客户您好，");
    int i = 0;
    for (auto _ : state) {
        text += QChar(u'一' + (i++ % 200));
        const QString filtered = FilterLineBreaks(*c.dm, text);
        benchmark::DoNotOptimize(CounterCaption(filtered, entries, settings, false));
        c.pipe->queue.saveCompositionText(filtered);
    }
    state.counters["recipients"] = c.pipe->list.numbers().count();
}
BENCHMARK(BM_ComposeKeystroke)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

// The campaign simulator with a share of failed reports, the same ones every run.
Sim::Config reportsConfig(int reportDelayMs, double failShare = 0.0)
{
    Sim::Config cfg = campaignSimConfig(reportDelayMs);
    cfg.reportFailShare = failShare;
    cfg.seed = 7;
    return cfg;
}

bool login(Client &c, const SimGateway &gw, benchmark::State &state)
{
    QFile ini(c.home.filePath("provider.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\n").arg(gw.port).toUtf8());
    ini.close();
    QObject::disconnect(c.ctl.get(), &MainController::filterWordsDownloadRequested, nullptr, nullptr);
    c.ctl->DoLogin(QStringLiteral("服务器1"), {}, QStringLiteral("0"), QStringLiteral("不使用代理"), false,
                   QStringLiteral("demo123"), QStringLiteral("demo"), {}, {});
    if (waitUntil([&] { return c.ctl->SMSConnected(); }, 20000))
        return true;
    state.SkipWithError(
        qPrintable(QStringLiteral("login failed on port %1: %2").arg(gw.port).arg(Gateway::LastErrorText())));
    return false;
}

void queueCampaign(Client &c, const QStringList &numbers)
{
    c.fillSendList(numbers);
    c.pipe->queue.ClearQueue();
    c.pipe->queue.SaveComposition(QString(), QStringLiteral("端到端性能测试"), QStringLiteral("普通"),
                                  QString());
    c.pipe->queue.QueueSendList(false);
}

qint64 storedReports(Client &c)
{
    return c.dm->db().scalar(QStringLiteral("select count(*) from 状态报告表")).toLongLong();
}

// A campaign as the gateway sees it: a customer list in its own order, every Submit's
// reports arriving 500 ms after it (2% of them failures). Done when every Submit is
// answered and every report is stored and acknowledged.
void BM_DispatchEndToEnd(benchmark::State &state, DbKind kind)
{
    SimGateway gw(reportsConfig(500, 0.02));
    Client c;
    if (!c.useKind(kind, state) || !login(c, gw, state))
        return;
    const QStringList numbers = customerList(Numbers);
    Dispatch &d = c.pipe->dispatch;
    double answeredMs = 0, lastReportMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        queueCampaign(c, numbers);
        const qint64 reportsBefore = storedReports(c);
        const qint64 ackedBefore = gw.stat("reportsAcked");
        if (kind == DbKind::Postgres)
            resetServerStatements(QStringLiteral("10001"));
        state.ResumeTiming();
        QElapsedTimer run;
        run.start();
        d.startRun();
        waitUntil([&] { return !d.SendingInProgress; }, 600000);
        answeredMs = double(run.nsecsElapsed()) / 1e6;
        // Acknowledged comes after stored: counting the stored rows (a table scan on the server)
        // waits until the acknowledgements are all in.
        waitUntil(
            [&] {
                return gw.stat("reportsAcked") - ackedBefore >= Numbers &&
                       storedReports(c) - reportsBefore >= Numbers;
            },
            120000, 5);
        lastReportMs = double(run.nsecsElapsed()) / 1e6;
    }
    if (kind == DbKind::Postgres)
        printServerStatements("BM_DispatchEndToEnd", QStringLiteral("10001"));
    state.counters["numbers_per_s"] =
        benchmark::Counter(double(Numbers) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["answers_done_ms"] = answeredMs;
    state.counters["last_report_after_answer_ms"] = lastReportMs - answeredMs;
    state.counters["history_rows"] = c.dm->db().scalar("select count(*) from 历史表").toInt();
    state.counters["history_failed"] =
        c.dm->db().scalar("select count(*) from 历史表 where 状态='失败'").toInt();
    c.ctl->FormClose();
}
BENCHMARK_CAPTURE(BM_DispatchEndToEnd, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DispatchEndToEnd, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The old, favourable figure: numbers already in ascending order and every report held back
// until after the run, so only the Submits and the history are measured.
void BM_DispatchSortedReportsHeldBack(benchmark::State &state)
{
    SimGateway gw(reportsConfig(3600000));
    Client c;
    if (!login(c, gw, state))
        return;
    QStringList numbers;
    for (int i = 0; i < Numbers; ++i)
        numbers << QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0'));
    Dispatch &d = c.pipe->dispatch;
    for (auto _ : state) {
        state.PauseTiming();
        queueCampaign(c, numbers);
        state.ResumeTiming();
        d.startRun();
        waitUntil([&] { return !d.SendingInProgress; }, 600000);
    }
    state.counters["numbers_per_s"] =
        benchmark::Counter(double(Numbers) * double(state.iterations()), benchmark::Counter::kIsRate);
    c.ctl->FormClose();
}
BENCHMARK(BM_DispatchSortedReportsHeldBack)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Reports arriving in a burst while connected (the gateway releasing a backlog): from the
// release until every one is stored and acknowledged.
void BM_ReportBurst(benchmark::State &state)
{
    SimGateway gw(reportsConfig(3600000, 0.02));
    Client c;
    if (!login(c, gw, state))
        return;
    Dispatch &d = c.pipe->dispatch;
    queueCampaign(c, customerList(Numbers));
    d.startRun();
    waitUntil([&] { return !d.SendingInProgress; }, 600000);
    for (auto _ : state) {
        gw.releaseScheduled();
        waitUntil([&] { return gw.stat("reportsAcked") >= Numbers && storedReports(c) >= Numbers; }, 120000,
                  5);
    }
    state.counters["reports_per_s"] = benchmark::Counter(
        double(storedReports(c)) * double(state.iterations()), benchmark::Counter::kIsRate);
    c.ctl->FormClose();
}
BENCHMARK(BM_ReportBurst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same writes by a plain program on the same database: per batch of 180 in queue order,
// copy it aside and append the send record; on the answer move it into the history and drop it
// from the queue; store its reports in one transaction. No gateway, no checks. On the server a
// queue row is addressed by its ctid, as by its rowid in the file.
void plainCampaign(benchmark::State &state, DbKind kind)
{
    Client c;
    if (!c.useKind(kind, state))
        return;
    const bool server = kind == DbKind::Postgres;
    c.dm->db().OpenAccountDatabase("10001");
    c.dm->schema().UpgradeDatabase();
    const QStringList numbers = customerList(Numbers);
    AccountDatabase &db = c.dm->db();
    for (auto _ : state) {
        state.PauseTiming();
        queueCampaign(c, numbers);
        if (server)
            resetServerStatements(QStringLiteral("10001"));
        state.ResumeTiming();
        QSqlQuery take = db.newQuery(), copy = db.newQuery(), sent = db.newQuery(), drop = db.newQuery(),
                  hist = db.newQuery(), clear = db.newQuery(), report = db.newQuery();
        take.prepare(QStringLiteral("select %1,号码,").arg(server ? "ctid" : "rowid") +
                     "姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型 from 要发缓存表 "
                     "order by 内容,号码 limit 180");
        copy.prepare("insert into 临时缓存表(号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型) "
                     "values(?,?,?,?,?,?,?,?,?,?)");
        sent.prepare("insert into 发送历史表(号码,内容,定时时间,发送时间,类型) values(?,?,'','','普通()')");
        drop.prepare(server ? "delete from 要发缓存表 where ctid=cast(? as tid)"
                            : "delete from 要发缓存表 where rowid=?");
        hist.prepare("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) "
                     "select ?,号码,'成功',?,组别,姓名,字数,内容,分割条数,类型 from 临时缓存表");
        clear.prepare("delete from 临时缓存表");
        report.prepare("insert into 状态报告表(源号码,号码,错误代码,状态,MSID,完成时间,发送时间) "
                       "values(?,'106570010001',0,'DELIVRD',?,'0812051200','0812051200')");
        qint64 msgId = 1;
        for (;;) {
            std::vector<QVariant> rows;
            QStringList batch;
            db.inTransaction([&] {
                // Read to the end before the copies: the server driver drops the rest of a
                // result when another statement runs on the connection.
                std::vector<QVariantList> taken;
                take.exec();
                while (take.next()) {
                    rows.push_back(take.value(0));
                    batch << take.value(1).toString();
                    QVariantList values;
                    for (int i = 1; i <= 10; ++i)
                        values << take.value(i);
                    taken.push_back(std::move(values));
                }
                take.finish();
                for (const QVariantList &values : taken) {
                    for (const QVariant &v : values)
                        copy.addBindValue(v);
                    copy.exec();
                }
                sent.addBindValue(batch.join(QLatin1Char(';')));
                sent.addBindValue(QStringLiteral("端到端性能测试"));
                sent.exec();
            });
            if (rows.empty())
                break;
            const QString id = QString::number(msgId++);
            db.inTransaction([&] {
                for (const QVariant &r : rows) {
                    drop.addBindValue(r);
                    drop.exec();
                }
                hist.addBindValue(id);
                hist.addBindValue(QStringLiteral("2008-12-05 12:00:00"));
                hist.exec();
                clear.exec();
            });
            db.inTransaction([&] {
                for (const QString &n : batch) {
                    report.addBindValue(n);
                    report.addBindValue(id);
                    report.exec();
                }
            });
        }
    }
    state.counters["numbers_per_s"] =
        benchmark::Counter(double(Numbers) * double(state.iterations()), benchmark::Counter::kIsRate);
    if (server)
        printServerStatements("BM_PlainServerCampaign", QStringLiteral("10001"));
    state.counters["history_rows"] = db.scalar("select count(*) from 历史表").toInt();
}
void BM_PlainSqliteCampaign(benchmark::State &state)
{
    plainCampaign(state, DbKind::Sqlite);
}
BENCHMARK(BM_PlainSqliteCampaign)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_PlainServerCampaign(benchmark::State &state)
{
    plainCampaign(state, DbKind::Postgres);
}
BENCHMARK(BM_PlainServerCampaign)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same writes on the server a batch per statement: the batch's queue rows are named by their
// ctids in one array, and its reports go in as one array of numbers. What the server does when
// the number of statements does not grow with the numbers.
void BM_PlainServerCampaignBatched(benchmark::State &state)
{
    Client c;
    if (!c.useKind(DbKind::Postgres, state))
        return;
    c.dm->db().OpenAccountDatabase("10001");
    c.dm->schema().UpgradeDatabase();
    const QStringList numbers = customerList(Numbers);
    AccountDatabase &db = c.dm->db();
    for (auto _ : state) {
        state.PauseTiming();
        queueCampaign(c, numbers);
        resetServerStatements(QStringLiteral("10001"));
        state.ResumeTiming();
        QSqlQuery take = db.newQuery(), copy = db.newQuery(), sent = db.newQuery(), drop = db.newQuery(),
                  hist = db.newQuery(), clear = db.newQuery(), report = db.newQuery();
        take.prepare("select ctid,号码 from 要发缓存表 order by 内容,号码 limit 180");
        copy.prepare("insert into 临时缓存表(号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型) "
                     "select 号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型 from 要发缓存表 "
                     "where ctid = any(cast(? as tid[]))");
        sent.prepare("insert into 发送历史表(号码,内容,定时时间,发送时间,类型) values(?,?,'','','普通()')");
        drop.prepare("delete from 要发缓存表 where ctid = any(cast(? as tid[]))");
        hist.prepare("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) "
                     "select ?,号码,'成功',?,组别,姓名,字数,内容,分割条数,类型 from 临时缓存表");
        clear.prepare("delete from 临时缓存表");
        report.prepare("insert into 状态报告表(源号码,号码,错误代码,状态,MSID,完成时间,发送时间) "
                       "select n,'106570010001',0,'DELIVRD',?,'0812051200','0812051200' "
                       "from unnest(cast(? as varchar[])) as n");
        qint64 msgId = 1;
        for (;;) {
            QStringList rows, batch;
            db.inTransaction([&] {
                take.exec();
                while (take.next()) {
                    rows << QLatin1Char('"') + take.value(0).toString() + QLatin1Char('"');
                    batch << take.value(1).toString();
                }
                take.finish();
                if (rows.isEmpty())
                    return;
                copy.addBindValue(QLatin1Char('{') + rows.join(QLatin1Char(',')) + QLatin1Char('}'));
                copy.exec();
                sent.addBindValue(batch.join(QLatin1Char(';')));
                sent.addBindValue(QStringLiteral("端到端性能测试"));
                sent.exec();
            });
            if (rows.isEmpty())
                break;
            const QString id = QString::number(msgId++);
            db.inTransaction([&] {
                drop.addBindValue(QLatin1Char('{') + rows.join(QLatin1Char(',')) + QLatin1Char('}'));
                drop.exec();
                hist.addBindValue(id);
                hist.addBindValue(QStringLiteral("2008-12-05 12:00:00"));
                hist.exec();
                clear.exec();
            });
            db.inTransaction([&] {
                report.addBindValue(id);
                report.addBindValue(QLatin1Char('{') + batch.join(QLatin1Char(',')) + QLatin1Char('}'));
                report.exec();
            });
        }
    }
    printServerStatements("BM_PlainServerCampaignBatched", QStringLiteral("10001"));
    state.counters["numbers_per_s"] =
        benchmark::Counter(double(Numbers) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["history_rows"] = db.scalar("select count(*) from 历史表").toInt();
    state.counters["report_rows"] = db.scalar("select count(*) from 状态报告表").toInt();
}
BENCHMARK(BM_PlainServerCampaignBatched)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv);
}
