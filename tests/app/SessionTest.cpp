/*
 * Drives MainController end to end against the scripted gateway double from GatewaySessionTest.
 * Each test logs in through DoLogin and has the fake gateway answer the packets the client sends.
 * It then checks three things: the texts and flags FakeMainView recorded, the settings the data
 * module stored, and the notices the prompter showed. The fixture writes a provider.ini that
 * points the first host at the fake gateway's port, lets the base SetUp build the data module, and
 * then builds the controller over it. Tests that loop over cases call TearDown, drain the gateway
 * and call SetUp again, so each case starts with a fresh controller and connection.
 */
#include "FakeMainView.h"
#include "GatewaySessionTest.h"
#include "app/MainController.h"
#include "common/VelaroError.h"
#include "gateway/Md5.h"
#include <QFile>
#include <gtest/gtest.h>

using namespace Gateway;

namespace {

// The two values handed to testTimings set the session timings for every test of this suite.
GatewayTimings fast() { return testTimings(1500, 2000); }

// A data module, controller and view against the scripted gateway double.
class SessionTest : public GatewaySessionTest {
protected:
    SessionTest() : GatewaySessionTest(fast()) {}
    // Created in SetUp only after the base class has built the data module, because the controller
    // is constructed over *dm.
    std::unique_ptr<MainController> ctl;
    FakeMainView view;

    void SetUp() override
    {
        // Written before the base SetUp builds the data module, so host A of the provider file
        // names the local fake gateway and its listening port.
        home.write("provider.ini", QStringLiteral("[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\n")
                                       .arg(gw.port())
                                       .toUtf8());
        GatewaySessionTest::SetUp();
        ctl = std::make_unique<MainController>(*dm);
        ctl->setView(&view);
        // Shortens the wait before a minimised window logs in again, so
        // MinimisedWindowLogsInAgainWithoutCountdown sees the Login packet quickly.
        ctl->minimisedReloginDelayMs = 10;
    }
    void TearDown() override
    {
        // The controller was built over the data module, so it is destroyed before the base
        // TearDown.
        ctl.reset();
        GatewaySessionTest::TearDown();
    }
    bool login(const QString &password = "pw")
    {
        // Starts a login to the first server, without a proxy and with remember set, as account
        // demo. The return value only says whether the request was started; the gateway's answer
        // comes later through acceptLogin.
        return ctl->DoLogin("服务器1", "", "0", "不使用代理", true, password, "demo", "", "");
    }
    // Answers the next Login with success and the session's first request (the bulletin).
    void acceptLogin(const QByteArray &bulletin = "\xbb\xb6\xd3\xad") // 欢迎
    {
        // The first packet must be the Login command. The answer carries customer number 10086, a
        // balance of 500 and segment lengths 70 and 45, which the first test then finds in the
        // view and the data module.
        auto p = gw.nextPacket();
        ASSERT_TRUE(p);
        ASSERT_EQ(FakeGateway::cmdOf(*p), 1u);
        gw.send(FakeGateway::loginResp(0, "10086", "\xb2\xe2\xca\xd4", 500, 70, 45));
        // After a successful login the client must ask for the bulletin before anything else. The
        // wait ends only once the view shows the bulletin text.
        auto a = gw.nextPacket();
        ASSERT_TRUE(a);
        ASSERT_EQ(FakeGateway::cmdOf(*a), 13u);
        gw.send(FakeGateway::afficheResp(bulletin));
        ASSERT_TRUE(waitUntil([&] { return !view.bulletin.isEmpty(); }));
    }
};

} // namespace

TEST_F(SessionTest, SuccessfulLoginStartsTheSession)
{
    // DoLogin returns while the login is still under way, and the view already shows the waiting
    // text.
    ASSERT_TRUE(login());
    EXPECT_EQ(view.connection, "请稍候，正在登录中...");
    acceptLogin();
    EXPECT_TRUE(ctl->SMSConnected());
    EXPECT_FALSE(ctl->ManualLogout);
    EXPECT_EQ(view.userName, "用户名称:测试");
    EXPECT_EQ(view.loginName, "登陆账号:demo");
    EXPECT_EQ(view.customerNo, "客户编号:10086");
    EXPECT_EQ(view.balance, "账号余额:500条");
    EXPECT_EQ(view.connection, "连接状态:连接");
    EXPECT_EQ(view.connectionColor, MainView::PaneColor::Green);
    EXPECT_EQ(view.result, "登录成功");
    EXPECT_TRUE(view.workingAreas);
    EXPECT_EQ(view.bulletin, "欢迎");
    EXPECT_EQ(view.heading, "提醒内容(移动联通不能大于70个字符,小灵通则应再减去25个字符)");
    EXPECT_TRUE(dm->sms().SendEnabled());
    EXPECT_EQ(dm->SegLenMobile, 70);
    EXPECT_EQ(dm->SegLenOther, 45);
    EXPECT_TRUE(ctl->databaseOpen());
    // The session's database is created under a folder named after the customer number from the
    // login answer.
    EXPECT_TRUE(QFile::exists(home.file("10086/tvgp_sms.mdb")));
    // The login stored what the dialog will offer next time.
    EXPECT_EQ(dm->ReadSetting("host"), "服务器1");
    EXPECT_EQ(dm->ReadSetting("userlist"), "demo,");
    // With remember set, the password is stored Base64-encoded.
    EXPECT_EQ(dm->ReadSetting("pass"), QString::fromLatin1(QByteArray("pw").toBase64()));
    EXPECT_EQ(dm->ReadSetting("qyproxy"), "0");

    // Logging out by hand: logged-out display, bulletin emptied, no countdown.
    ctl->offlineClicked();
    EXPECT_FALSE(ctl->SMSConnected());
    EXPECT_EQ(view.connection, "连接状态:断开");
    EXPECT_EQ(view.connectionColor, MainView::PaneColor::Red);
    EXPECT_EQ(view.balance, "账号余额:0 条");
    EXPECT_EQ(view.bulletin, "");
    EXPECT_FALSE(view.workingAreas);
    // The condition never holds, so this only spends 100 ms on the event loop; a countdown, had
    // one been started, would be counted in that time.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(view.countdowns, 0);
}

TEST_F(SessionTest, UserListGrowsOncePerAccount)
{
    // Logging in with an account already in the list does not add it again. With remember false,
    // no password of either kind is stored. Each Login only has to reach the gateway; none is
    // answered.
    for (const char *account : {"demo", "demo2", "demo", "demo2"}) {
        ctl->DoLogin("服务器1", "", "0", "不使用代理", false, "pw", account, "", "");
        ASSERT_TRUE(gw.nextPacket());
    }
    EXPECT_EQ(dm->ReadSetting("userlist"), "demo,demo2,");
    EXPECT_EQ(dm->ReadSetting("mmpass"), "");
    EXPECT_EQ(dm->ReadSetting("pass"), "");
}

TEST_F(SessionTest, PasswordIsOnDiskOnlyWhenRememberedOrNeededForAutomaticLogin)
{
    const QString stored = QString::fromLatin1(QByteArray("pw").toBase64());
    struct Case {
        bool remember;
        const char *autologin;
        QString pass;
    };
    // Neither remember nor automatic login leaves no password. Remember stores it. Autologin set
    // to 1 stores it even without remember. Autologin set to 0 counts as off.
    const Case cases[] = {
        {false, "", ""},
        {true, "", stored},
        {false, "1", stored},
        {false, "0", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.autologin) + (c.remember ? " remembered" : ""));
        dm->WriteSetting("pass", "b2xk"); // an earlier remembered password goes too
        dm->WriteSetting("autologin", c.autologin);
        ASSERT_TRUE(ctl->DoLogin("服务器1", "", "0", "不使用代理", c.remember, "pw", "demo", "", ""));
        ASSERT_TRUE(gw.nextPacket());
        EXPECT_EQ(dm->ReadSetting("pass"), c.pass);
        EXPECT_EQ(ctl->keptPassword(), "pw"); // the re-login after a lost connection still has it
    }

    // An accepted password change follows the same rule.
    ASSERT_TRUE(ctl->DoLogin("服务器1", "", "0", "不使用代理", false, "pw", "demo", "", ""));
    acceptLogin();
    ctl->changePassword("new");
    ASSERT_TRUE(gw.nextPacket());
    // The gateway's reply to the change, built from a bare header, makes the controller show the
    // success notice.
    gw.send(FakeGateway::header(16, 0x8000000A, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return prompter.texts().contains("密码修改成功"); }));
    // Neither remember nor autologin is set here, so the new password stays off disk while the
    // controller keeps it for a later re-login.
    EXPECT_EQ(dm->ReadSetting("pass"), "");
    EXPECT_EQ(ctl->keptPassword(), "new");
}

TEST_F(SessionTest, ServerTextWithoutPortIsRefused)
{
    // Server text that is neither a configured server nor of the host:port form is refused before
    // any connection is made, with a single notice naming the expected form.
    EXPECT_FALSE(ctl->DoLogin("gateway.example", "", "0", "不使用代理", false, "pw", "demo", "", ""));
    ASSERT_EQ(prompter.texts().size(), 1);
    EXPECT_TRUE(prompter.texts()[0].contains("主机:端口"));
    EXPECT_EQ(gw.connections(), 0);
}

TEST_F(SessionTest, LostConnectionLogsInAgainAfterTheCountdownWithTheNewPassword)
{
    ASSERT_TRUE(login("old"));
    acceptLogin();
    // A password change accepted by the gateway becomes the kept password.
    ctl->changePassword("new");
    auto cp = gw.nextPacket();
    ASSERT_TRUE(cp);
    ASSERT_EQ(FakeGateway::cmdOf(*cp), 10u);
    gw.send(FakeGateway::header(16, 0x8000000A, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return prompter.texts().contains("密码修改成功"); }));
    EXPECT_EQ(prompter.shown().back().title, "信息(点击右键直接关闭)");
    EXPECT_EQ(dm->ReadSetting("pass"), QString::fromLatin1(QByteArray("new").toBase64()));

    // The view answers the next countdown with true, so the controller goes on to log in again.
    // Closing the gateway connection is what starts that countdown.
    view.countdownAnswers = {true};
    gw.close();
    ASSERT_TRUE(waitUntil([&] { return view.countdowns == 1; }));
    EXPECT_EQ(view.connection.left(5), "请稍候，正");
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    ASSERT_EQ(FakeGateway::cmdOf(*p), 1u);
    // The authenticator of the re-login is the one for the new password.
    EXPECT_EQ(p->mid(17 + 4, 24), LoginAuthenticator("demo", "new")); // after "demo" and its zero byte
    gw.send(FakeGateway::loginResp(0));
    ASSERT_TRUE(waitUntil([&] { return ctl->SMSConnected(); }));
}

TEST_F(SessionTest, WrongPasswordRetriesUntilTheCountdownIsCancelled)
{
    ASSERT_TRUE(login());
    acceptLogin();
    view.countdownAnswers = {true, true}; // two retries, then cancel
    gw.close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto p = gw.nextPacket();
        ASSERT_TRUE(p);
        ASSERT_EQ(FakeGateway::cmdOf(*p), 1u);
        // Each re-login is refused with a status the view reports as an invalid password, and
        // every refusal brings a new countdown.
        gw.send(FakeGateway::loginResp(0x1002));
        ASSERT_TRUE(waitUntil([&] { return view.results.count("登录失败: 无效的密码") == attempt + 1; }));
    }
    // Two countdowns are answered and the third is cancelled, so no further Login arrives within
    // 200 ms and the session stays down.
    ASSERT_TRUE(waitUntil([&] { return view.countdowns == 3; }));
    EXPECT_FALSE(gw.nextPacket(200).has_value());
    EXPECT_FALSE(ctl->SMSConnected());
}

TEST_F(SessionTest, MinimisedWindowLogsInAgainWithoutCountdown)
{
    ASSERT_TRUE(login());
    acceptLogin();
    // A minimised window skips the countdown and logs in again after minimisedReloginDelayMs.
    view.minimized = true;
    gw.close();
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    EXPECT_EQ(FakeGateway::cmdOf(*p), 1u);
    EXPECT_EQ(view.countdowns, 0);
}

TEST_F(SessionTest, AutoReconnectSwitchedOffStaysLoggedOut)
{
    ASSERT_TRUE(login());
    acceptLogin();
    // With AutoReConnected set to 0, the lost connection brings neither a countdown nor a second
    // connection, so the gateway sees only the first.
    dm->WriteSetting("AutoReConnected", "0");
    gw.close();
    ASSERT_TRUE(waitUntil([&] { return !ctl->SMSConnected(); }));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(view.countdowns, 0);
    EXPECT_EQ(gw.connections(), 1);
}

TEST_F(SessionTest, RechargeResults)
{
    ASSERT_TRUE(login());
    acceptLogin();
    struct Case {
        quint32 status;
        quint32 balance;
        const char *notice;
        const char *label;
    } cases[] = {
        {2, 0, "充值卡密码无效", "账户余额：500条"},
        {1, 0, "充值卡号无效", "账户余额：500条"},
        {9, 0, "未知的错误充值结果代码: 9", "账户余额：500条"},
        {0, 1500, nullptr, "账户余额：1500条"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Both are cleared so that the wait below ends only on this case's balance label and
        // notices.
        prompter.clear();
        view.balanceLabel.clear();
        dm->sms().AddPoint("card", "pw");
        ASSERT_TRUE(gw.nextPacket());
        gw.send(FakeGateway::addPointResp(c.status, c.balance));
        ASSERT_TRUE(waitUntil([&] { return !view.balanceLabel.isEmpty(); }));
        EXPECT_EQ(view.balanceLabel, c.label);
        EXPECT_EQ(prompter.texts(), c.notice ? QStringList{c.notice} : QStringList{});
    }
}

TEST_F(SessionTest, StartUpGate)
{
    // Without automatic login the dialog decides.
    view.loginDialog = [] { return false; };
    // Without autologin, runLoginGate shows the dialog once and returns the dialog's answer.
    EXPECT_FALSE(ctl->runLoginGate());
    EXPECT_EQ(view.loginDialogs, 1);
    // With it, the stored values log in and the gate returns at once.
    dm->WriteSetting("autologin", "1");
    dm->WriteSetting("user", "demo");
    dm->WriteSetting("host", "服务器1");
    dm->WriteSetting("pass", QString::fromLatin1(QByteArray("pw").toBase64()));
    dm->WriteSetting("sr", "2026-12-10");
    dm->WriteSetting("jr", "2026-12-11");
    // With autologin, the gate needs no dialog. It turns autofileter on, empties sr, leaves jr,
    // and sends a Login built from the stored user and decoded password.
    EXPECT_TRUE(ctl->runLoginGate());
    EXPECT_EQ(view.loginDialogs, 1);
    EXPECT_EQ(dm->ReadSetting("autofileter"), "1");
    EXPECT_EQ(dm->ReadSetting("sr"), "");
    EXPECT_EQ(dm->ReadSetting("jr"), "2026-12-11");
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    // Offset 21 is the 17 + 4 of the re-login test: the authenticator after the account name and
    // its zero byte.
    EXPECT_EQ(p->mid(21, 24), LoginAuthenticator("demo", "pw"));
}

TEST_F(SessionTest, ADatabaseThatDoesNotOpenIsExplainedWhenTheSessionStarts)
{
    // Plain text in place of customer 555's database, so opening it fails with the message the
    // second case expects.
    home.write("555/tvgp_sms.mdb", "this is not a database at all, just some text bytes.........");
    struct Case {
        QByteArray customer;
        QByteArray dbconfig;
        QString text;
    };
    // Three causes: a DBType in DBConfig.ini that is neither 0 nor 1, a file that is not a
    // database, and a customer number with a path step. In each case the session still connects,
    // the database stays closed and exactly one information notice explains why.
    const Case cases[] = {
        {"10086", "[10086]\nDBType=5\n",
         "数据库配置文件 DBConfig.ini 中 [10086] 的 DBType 值“5”无效，应为 0 或 1。"},
        {"555", "", "无法打开数据库文件 " + home.file("555/tvgp_sms.mdb") + "：file is not a database"},
        {"../x", "", "客户编号“../x”无效，无法打开数据库。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.customer.toStdString());
        // Rebuilding the fixture per case gives a fresh controller, prompter and packet queue, so
        // notices and packets from earlier cases do not carry over.
        TearDown();
        gw.drain();
        prompter.clear();
        SetUp();
        // Written after SetUp and before the login, so the file is in place when the session opens
        // its database.
        home.write("DBConfig.ini", c.dbconfig);
        ASSERT_TRUE(login());
        auto p = gw.nextPacket();
        ASSERT_TRUE(p);
        ASSERT_EQ(FakeGateway::cmdOf(*p), 1u);
        gw.send(FakeGateway::loginResp(0, c.customer, "\xb2\xe2\xca\xd4", 500, 70, 45));
        ASSERT_TRUE(waitUntil([&] { return ctl->SMSConnected(); }));
        EXPECT_FALSE(ctl->databaseOpen());
        EXPECT_EQ(prompter.texts(ScriptedPrompter::Kind::Information), QStringList{c.text});
    }
}

TEST_F(SessionTest, SessionStartStepsRunInOrderAndAFailingStepSkipsNoneAfterIt)
{
    struct Case {
        const char *name;
        QString autoWords; // the automatic word download setting
        bool minimised;
        QString failing; // the step whose receiver throws
        QStringList steps;
    };
    // The expected order is sessionStarting, the column rebuild, the word download only when
    // autofileter is 1, and then resumeOffered with the minimised flag. A receiver that throws
    // still lets every later step run.
    const Case cases[] = {
        {"all steps", "1", false, "", {"start", "columns", "words", "resume:0"}},
        {"no word download, minimised", "0", true, "", {"start", "columns", "resume:1"}},
        {"columns fail", "1", false, "columns", {"start", "columns", "words", "resume:0"}},
        {"word download fails", "1", true, "words", {"start", "columns", "words", "resume:1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        gw.drain();
        prompter.clear();
        SetUp();
        dm->WriteSetting("autofileter", c.autoWords);
        view.minimized = c.minimised;
        QStringList steps;
        // Records each step as it is signalled, and throws a VelaroError from the receiver named
        // in failing, so the controller has to carry on past the error.
        auto record = [&](const QString &step) {
            steps << step;
            if (step == c.failing)
                throw VelaroError(QStringLiteral("步骤失败"));
        };
        // The controller is the context object of each connection, so the receivers go away with
        // it in the next case's TearDown.
        QObject::connect(ctl.get(), &MainController::sessionStarting, ctl.get(), [&] { record("start"); });
        QObject::connect(ctl.get(), &MainController::customColumnsRebuildRequested, ctl.get(),
                         [&] { record("columns"); });
        QObject::connect(ctl.get(), &MainController::filterWordsDownloadRequested, ctl.get(),
                         [&] { record("words"); });
        QObject::connect(ctl.get(), &MainController::resumeOffered, ctl.get(),
                         [&](bool minimised) { record(QStringLiteral("resume:%1").arg(int(minimised))); });
        ASSERT_TRUE(login());
        // The bulletin is asked for between the steps; a failing step must not skip it either.
        acceptLogin();
        EXPECT_TRUE(ctl->databaseOpen());
        EXPECT_EQ(steps.join(" ").toStdString(), c.steps.join(" ").toStdString());
    }
}

TEST_F(SessionTest, TwoSecondTickRefreshesCountersAndEveryTwentyMinutesTheBulletin)
{
    int refreshes = 0;
    QObject::connect(ctl.get(), &MainController::countsRefreshRequested, [&] { ++refreshes; });
    // Before any session: no database, nothing to count; the tick itself counts.
    ctl->refreshTick(false);
    EXPECT_EQ(refreshes, 0);
    ASSERT_TRUE(login());
    acceptLogin();
    // What the client has sent meanwhile, by command.
    auto sentCommands = [&] {
        std::vector<quint32> cmds;
        // Reads packets until none arrives within 300 ms, and returns their commands in the order
        // sent.
        while (auto p = gw.nextPacket(300))
            cmds.push_back(FakeGateway::cmdOf(*p));
        return cmds;
    };
    sentCommands(); // the session start's own requests
    // Ticks while a run is sending are neither used nor counted.
    for (int i = 0; i < 2 * MainController::BulletinTicks; ++i)
        ctl->refreshTick(true);
    EXPECT_EQ(refreshes, 0);
    // These BulletinTicks - 2 counted ticks each request a refresh, and none of them may send the
    // bulletin request. The single tick after them does.
    for (int i = 2; i < MainController::BulletinTicks; ++i)
        ctl->refreshTick(false);
    EXPECT_EQ(refreshes, MainController::BulletinTicks - 2);
    const auto before = sentCommands();
    EXPECT_EQ(std::count(before.begin(), before.end(), 13u), 0)
        << "no bulletin request before the 600th tick";
    ctl->refreshTick(false);
    const auto after = sentCommands();
    EXPECT_EQ(std::count(after.begin(), after.end(), 13u), 1);
}
