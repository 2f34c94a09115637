#include "SimulatorE2E.h"
#include "gateway/GSMIAPUnt.h"
#include "settings/SettingsLogic.h"

using namespace E2E;

namespace {

QJsonObject demoAccount(Provider &provider)
{
    QJsonObject accounts;
    provider.call([&] { accounts = provider.sim()->accountsJson(); });
    return accounts["demo"].toObject();
}

} // namespace

// The gateway's forwarding follows the mode chosen in the settings: set when confirmed in server
// mode (again at every confirmation), cleared by one request when switching back to the client.
TEST(SettingsE2E, ServerForwardingIsSetAndClearedAtTheGateway)
{
    Provider provider(config(0));
    Client c(provider.port());
    c.login();
    ASSERT_TRUE(waitUntil([&] { return c.ctl->SMSConnected(); }, 10000));

    SettingsLogic logic(*c.dm);
    QStringList requests;
    QObject::connect(&logic, &SettingsLogic::serverReplyRequested, &c.dm->sms(), &TSMSSOCKET::SetServerReply);
    QObject::connect(&logic, &SettingsLogic::serverReplyRequested, &logic,
                     [&](const QString &m, const QString &t) { requests << m + "|" + t; });
    int bulletins = 0;
    QObject::connect(&c.dm->sms(), &TSMSSOCKET::actionNotify, &logic, [&](quint32 command, quint32) {
        if (command == Gateway::Cmd::Affiche)
            ++bulletins;
    });
    // Control requests go one at a time: once a later one is answered, the earlier ones were handled.
    // (The session start asks for the bulletin too; its answer may be the first one counted.)
    auto settle = [&] {
        for (int round = 0; round < 2; ++round) {
            const int seen = bulletins;
            c.dm->sms().QueryAffiche();
            if (!waitUntil([&] { return bulletins > seen; }, 10000))
                return false;
        }
        return true;
    };
    auto gatewayHas = [&](const QString &forward, const QString &text) {
        return waitUntil(
            [&] {
                const QJsonObject a = demoAccount(provider);
                return a["replyForward"].toString() == forward && a["replyText"].toString() == text;
            },
            10000);
    };

    SettingsValues v = logic.load();
    v.serverReply = true;
    v.forward = true;
    v.forwardNumber = "013912345678";
    v.autoReply = true;
    v.replyText = "稍后联系您";
    ASSERT_TRUE(logic.confirm(v));
    EXPECT_TRUE(gatewayHas("13912345678", "稍后联系您"));

    // Staying in server mode sends the current number and text again.
    v = logic.load();
    v.replyText = "今天休息";
    ASSERT_TRUE(logic.confirm(v));
    EXPECT_TRUE(gatewayHas("13912345678", "今天休息"));

    // Back to the client: one request with two empty texts clears the gateway's forwarding.
    v = logic.load();
    v.serverReply = false;
    ASSERT_TRUE(logic.confirm(v));
    EXPECT_TRUE(gatewayHas("", ""));
    EXPECT_EQ(requests, (QStringList{"13912345678|稍后联系您", "13912345678|今天休息", "|"}));

    // In client mode a confirmation leaves the gateway's setting as it is.
    c.dm->sms().SetServerReply("13800000000", "别处设置的");
    ASSERT_TRUE(gatewayHas("13800000000", "别处设置的"));
    v = logic.load();
    ASSERT_TRUE(logic.confirm(v));
    ASSERT_TRUE(settle());
    EXPECT_EQ(demoAccount(provider)["replyForward"].toString(), "13800000000");
    EXPECT_EQ(c.dm->ReadSetting("ReplySetup"), "c");
    EXPECT_EQ(requests.size(), 3);
}
