#include "SimulatorE2E.h"
#include "common/VelaroError.h"
#include "sending/SendPipeline.h"
#include <QJsonArray>
#include <QJsonObject>

using namespace E2E;

namespace {

// A logged-in client with its send pipeline against the simulator.
struct Campaign {
    Provider provider;
    std::unique_ptr<Client> c;
    std::unique_ptr<SendPipeline> pipe;

    explicit Campaign(Sim::Config cfg) : provider(std::move(cfg))
    {
        c = std::make_unique<Client>(provider.port());
        pipe = std::make_unique<SendPipeline>(*c->dm, *c->ctl);
        QObject::disconnect(c->ctl.get(), &MainController::filterWordsDownloadRequested, nullptr, nullptr);
        c->login();
        EXPECT_TRUE(waitUntil([&] { return c->ctl->SMSConnected(); }, 10000));
    }
    // One text to count numbers, to the end of the run.
    void send(int count)
    {
        for (int i = 0; i < count; ++i)
            pipe->list.AddToSendList(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')));
        pipe->queue.confirmSend = [] { return true; };
        EXPECT_TRUE(pipe->queue.sendClicked(QStringLiteral("回执测试"), QStringLiteral("普通"), QString(), false));
        EXPECT_TRUE(waitUntil([&] { return !pipe->dispatch.SendingInProgress; }, 30000));
    }
    int count(const QString &what) { return c->dm->db().scalar("select count(*) from " + what).toInt(); }
    // Reports of the account by their state at the gateway.
    std::map<QString, int> reportStates()
    {
        QJsonArray submits;
        provider.call([&] { submits = provider.sim()->submitsJson("demo"); });
        std::map<QString, int> out;
        for (const auto &s : submits)
            for (const auto &n : s.toObject()["numbers"].toArray())
                ++out[n.toObject()["report"].toString()];
        return out;
    }
};

} // namespace

TEST(ReportE2E, ReportsWaitingAtLoginAreAllStoredEvenWhenTheyComeBeforeTheDatabaseIsOpen)
{
    Sim::Config cfg = config(0);
    cfg.reportDelayMs = 3000; // due only after the first session has ended
    cfg.failRules = {Sim::FailRule{QRegularExpression("^13900000007$"), "UNDELIV", 6}};
    constexpr int n = 300;
    Campaign k(cfg);
    k.send(n);
    k.c->ctl->offlineClicked();
    k.c->dm->db().closeMain(); // as at a fresh start: no customer database is open before the session
    ASSERT_TRUE(waitUntil([&] { return k.reportStates()["pending"] == n; }, 20000));

    // The window is slow to start the session: every report reaches it before the database opens.
    int handed = 0;
    QObject reportContext;
    QObject::connect(&k.c->dm->sms(), &TSMSSOCKET::reportReceived, &reportContext,
                     [&](const Gateway::TMessage_Report &) { ++handed; });
    auto errorsShown = [&] { return int(k.c->prompter.texts(ScriptedPrompter::Kind::Information).size()); };
    const int shownBefore = errorsShown();
    QObject::connect(k.c->ctl.get(), &MainController::sessionStarting, &reportContext,
                     [&] { waitUntil([&] { return handed + errorsShown() - shownBefore >= n; }, 20000); });
    k.c->login();
    ASSERT_TRUE(waitUntil([&] { return k.c->ctl->SMSConnected(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return k.count("状态报告表") == n; }, 20000)) << k.count("状态报告表");
    EXPECT_EQ(k.count("历史表 where 状态='失败' and 报告='6' and 号码='13900000007'"), 1);
    EXPECT_EQ(k.count("历史表 where 状态='成功'"), n - 1);
    EXPECT_TRUE(waitUntil([&] { return k.reportStates()["acked"] == n; }, 20000));
    EXPECT_EQ(errorsShown(), shownBefore) << k.c->prompter.texts().join("|").toStdString();
    QObject::disconnect(&k.c->dm->sms(), nullptr, &reportContext, nullptr);
}

TEST(ReportE2E, AReportWhoseStoreFailsComesAgainAndIsStoredThen)
{
    Sim::Config cfg = config(0);
    cfg.ackTimeoutMs = 300;
    const QString victim = QStringLiteral("13900000003");
    bool failing = true;
    int attempts = 0;
    Campaign k(cfg);
    auto store = k.c->ctl->storeReports;
    k.c->ctl->storeReports = [&](const std::vector<Gateway::TMessage_Report> &reports) {
        for (const Gateway::TMessage_Report &r : reports)
            if (failing && r.SrcNo == victim) {
                ++attempts;
                throw VelaroError(QStringLiteral("磁盘已满"));
            }
        store(reports);
    };
    k.send(20);
    ASSERT_TRUE(waitUntil([&] { return attempts > 0 && k.count("状态报告表") == 19; }, 20000));
    failing = false;
    // Not acknowledged, it comes again from the gateway and is stored this time.
    ASSERT_TRUE(waitUntil([&] { return k.count("状态报告表 where 源号码='" + victim + "'") == 1; }, 20000));
    EXPECT_EQ(k.count("状态报告表"), 20);
    EXPECT_TRUE(waitUntil([&] { return k.reportStates()["acked"] == 20; }, 20000));
}
