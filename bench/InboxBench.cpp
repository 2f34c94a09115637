// Received messages at burst size: 10,000 Delivers released by the provider simulator while the
// client is logged in, timed until every one is stored and acknowledged; beside it a plain
// program doing the same inserts in one transaction on the same kind of database.
#include "BenchMain.h"
#include "BenchSim.h"
#include "Simulator.h"
#include "app/MainController.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "contacts/ContactBook.h"
#include "inbox/Inbox.h"
#include "sending/SendPipeline.h"
#include "store/dm.h"
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int Messages = 10000;

QString sender(int i)
{
    return QStringLiteral("8613%1").arg(i % 3000, 9, 10, QLatin1Char('0'));
}
QString text(int i)
{
    return QStringLiteral("收到，谢谢。第%1条回复").arg(i);
}

struct Client {
    QTemporaryDir home;
    ScriptedPrompter prompter;
    SystemClock clock;
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<MainController> ctl;
    std::unique_ptr<SendPipeline> pipe;
    std::unique_ptr<ContactBook> book;
    std::unique_ptr<Inbox> inbox;

    Client()
    {
        qputenv("VELARO_HOME", QFile::encodeName(home.path()));
        dm = std::make_unique<TDataM>(prompter, clock);
        ctl = std::make_unique<MainController>(*dm);
        pipe = std::make_unique<SendPipeline>(*dm, *ctl);
        book = std::make_unique<ContactBook>(*dm);
        inbox = std::make_unique<Inbox>(*dm);
        inbox->lookupContact = [this](const QString &n) {
            const ContactBook::Found f = book->LookupContactByNumber(n);
            return Inbox::Sender{f.folderName, f.name};
        };
        inbox->queueMessage = [this](const QString &n, const QString &t) {
            pipe->queue.QueueSingleMessage(n, t);
        };
        inbox->dispatchRunning = [this] { return pipe->dispatch.SendingInProgress; };
        inbox->startDispatch = [this] { pipe->dispatch.startRun(); };
        ctl->attachInbox(*inbox);
    }
    ~Client()
    {
        inbox.reset();
        pipe.reset();
    }
    qint64 stored() { return dm->db().scalar(QStringLiteral("select count(*) from 收信表")).toLongLong(); }
    // A contact book of 1,000 so that a tenth of the senders are known.
    void fillContacts()
    {
        AccountDatabase &db = dm->db();
        db.inTransaction([&] {
            db.ExecSql(QStringLiteral(
                "insert into 类别表(编码,名称,父级,次序,全名) values('05','客户','0',1,'客户')"));
            for (int i = 0; i < 1000; ++i)
                db.execBound(QStringLiteral("insert into 用户表(类别,手机,姓名) values('05',?,?)"),
                             {sender(i * 3).mid(2), QStringLiteral("客户%1").arg(i)});
        });
    }
};

bool login(Client &c, const SimGateway &gw, benchmark::State &state)
{
    QFile ini(c.home.filePath("provider.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\n").arg(gw.port).toUtf8());
    ini.close();
    QObject::disconnect(c.ctl.get(), &MainController::filterWordsDownloadRequested, nullptr, nullptr);
    c.ctl->DoLogin(QStringLiteral("服务器1"), {}, QStringLiteral("0"), QStringLiteral("不使用代理"), false,
                   QStringLiteral("demo123"), QStringLiteral("demo"), {}, {});
    if (waitUntil([&] { return c.ctl->SMSConnected() && c.ctl->databaseOpen(); }, 20000))
        return true;
    state.SkipWithError("login failed");
    return false;
}

// From the injection of the burst until every Deliver is stored and acknowledged.
void BM_DeliverBurst(benchmark::State &state)
{
    SimGateway gw(campaignSimConfig(0));
    Client c;
    if (!login(c, gw, state))
        return;
    c.fillContacts();
    qint64 target = 0;
    for (auto _ : state) {
        // Injected in one go on the gateway's thread: nothing leaves before the last is in.
        QMetaObject::invokeMethod(
            gw.sim,
            [&] {
                QString error;
                for (int i = 0; i < Messages; ++i)
                    gw.sim->injectDeliver(QStringLiteral("demo"), sender(i), text(i), &error, QString());
            },
            Qt::BlockingQueuedConnection);
        target += Messages;
        if (!waitUntil([&] { return gw.stat("deliversAcked") >= target && c.stored() >= target; }, 120000,
                       5)) {
            state.SkipWithError("the burst was not stored and acknowledged in time");
            break;
        }
    }
    state.counters["stored"] = double(c.stored());
    state.counters["delivers_per_s"] =
        benchmark::Counter(double(Messages) * double(state.iterations()), benchmark::Counter::kIsRate);
    c.ctl->FormClose();
}
BENCHMARK(BM_DeliverBurst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same rows inserted by a plain program in one transaction: a prepared insert, no look-up.
void BM_PlainInboxInserts(benchmark::State &state)
{
    Client c;
    c.dm->db().OpenAccountDatabase("10001");
    c.dm->schema().UpgradeDatabase();
    AccountDatabase &db = c.dm->db();
    for (auto _ : state) {
        db.inTransaction([&] {
            QSqlQuery q = db.newQuery();
            q.prepare(
                QStringLiteral("insert into 收信表(源号码,内容,目的号码,标记,创建时间) values (?,?,?,0,?)"));
            const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            for (int i = 0; i < Messages; ++i) {
                q.addBindValue(sender(i).mid(2));
                q.addBindValue(text(i));
                q.addBindValue(QStringLiteral("106570010001"));
                q.addBindValue(now);
                q.exec();
            }
        });
    }
    state.counters["stored"] = double(c.stored());
    state.counters["delivers_per_s"] =
        benchmark::Counter(double(Messages) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainInboxInserts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv);
}
