#include "SimConfig.h"
#include "SimulatorE2E.h"
#include "account/AccountForms.h"
#include "app/MainAccountSession.h"
#include "common/ProviderConfig.h"

using namespace E2E;

namespace {

quint16 webPort(Provider &provider)
{
    quint16 p = 0;
    provider.call([&] { p = provider.sim()->webPort(); });
    return p;
}

// A second client that only tries to log in.
bool logsIn(quint16 port, const QString &account, const QString &password, QString *result)
{
    Client c(port);
    c.ctl->DoLogin(QStringLiteral("服务器1"), QString(), QStringLiteral("0"), QStringLiteral("不使用代理"),
                   false, password, account, QString(), QString());
    waitUntil([&] { return c.ctl->SMSConnected() || !c.view.results.empty(); }, 10000);
    if (!c.view.results.empty())
        *result = c.view.results.back();
    return c.ctl->SMSConnected();
}

} // namespace

TEST(AccountE2E, ChangedPasswordIsTheOnlyOneTheNextLoginTakes)
{
    Provider provider(config(0));
    Client c(provider.port());
    c.login();
    ASSERT_TRUE(waitUntil([&] { return c.ctl->SMSConnected(); }, 10000));
    MainAccountSession session(*c.ctl);

    // A wrong old password never reaches the gateway.
    EXPECT_EQ(PasswordChange::confirm(session, c.prompter, "demo12", "fresh77", "fresh77"),
              PasswordChange::Field::OldPassword);
    EXPECT_EQ(PasswordChange::confirm(session, c.prompter, " demo123 ", " fresh77", "fresh77 "),
              PasswordChange::Field::None);
    ASSERT_TRUE(waitUntil([&] { return c.prompter.texts().contains("密码修改成功"); }, 10000));
    EXPECT_EQ(c.prompter.texts().front(), "旧密码错误!!!");
    EXPECT_EQ(c.ctl->keptPassword(), "fresh77");

    QString result;
    EXPECT_FALSE(logsIn(provider.port(), "demo", "demo123", &result));
    EXPECT_EQ(result, "登录失败: 无效的密码");
    EXPECT_TRUE(logsIn(provider.port(), "demo", "fresh77", &result));
}

TEST(AccountE2E, PrepaidCardOfTheShippedConfigRaisesTheBalance)
{
    QString error;
    const auto shipped = Sim::Config::load(VELARO_SOURCE_DIR "/provider/velaro-provider.conf", &error);
    ASSERT_TRUE(shipped) << error.toStdString();
    ASSERT_FALSE(shipped->cards.isEmpty());
    const Sim::CardSeed card = shipped->cards.front();

    Sim::Config cfg = config(0);
    cfg.cards = shipped->cards;
    Provider provider(cfg);
    Client c(provider.port());
    c.login();
    ASSERT_TRUE(waitUntil([&] { return c.ctl->SMSConnected(); }, 10000));
    MainAccountSession session(*c.ctl);

    EXPECT_EQ(Recharge::confirm(session, c.prompter, card.number, ""), Recharge::Field::CardPassword);
    EXPECT_EQ(c.prompter.texts(), QStringList{"充值卡密码未输入"});
    EXPECT_EQ(Recharge::confirm(session, c.prompter, " " + card.number + " ", card.password + " "),
              Recharge::Field::None);
    const QString expected = QStringLiteral("账户余额：%1条").arg(100000 + card.points);
    ASSERT_TRUE(waitUntil([&] { return c.view.balanceLabel == expected; }, 10000))
        << c.view.balanceLabel.toStdString();
    EXPECT_EQ(c.dm->sms().session().Balance, 100000 + card.points);
}

TEST(AccountE2E, SignedUpAccountLogsIn)
{
    Provider provider(config(0));
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/wdkh/AutoRegUser_action.asp").arg(webPort(provider));
    SignUpForm f;
    f.account = "shop88";
    f.password = f.confirmation = "s3cret&x";
    f.fullName = "郑州维拉罗商贸有限公司";
    f.shortName = "维拉罗";
    f.email = "boss@shop88.cn";
    f.province = "河南";
    f.city = SignUp::cities("河南").front();
    ASSERT_FALSE(SignUp::check(f));

    const SignUp::Answer made = SignUp::interpret(SignUp::post(url, f, "某代理", HttpOptions()));
    EXPECT_FALSE(made.failed);
    EXPECT_TRUE(made.succeeded) << made.text.toStdString();
    EXPECT_TRUE(made.text.contains("shop88"));

    // The same name again is refused by the page: the dialog would stay open.
    const SignUp::Answer again = SignUp::interpret(SignUp::post(url, f, "某代理", HttpOptions()));
    EXPECT_FALSE(again.failed);
    EXPECT_FALSE(again.succeeded);
    EXPECT_TRUE(again.text.startsWith("注册失败")) << again.text.toStdString();

    QString result;
    EXPECT_TRUE(logsIn(provider.port(), "shop88", "s3cret&x", &result)) << result.toStdString();
}
