/*
 * Integration tests that log in through each supported proxy kind to a fake gateway and check the
 * outcome on both sides. A parameterized suite runs one LoginCase per proxy kind and server, and
 * skips servers that CaseProxy reports as unavailable. Each test starts the proxy in front of
 * FakeGateway, points a TSMSSOCKET at it, and reads the notices that Recorder collects. Failing
 * cases expect a single (1, status) notice and no gateway connection; succeeding cases check the
 * login packet, the answer and the traffic after the handshake. A separate test points each proxy
 * kind at a closed port and then retries the same socket directly.
 */
#include "FakeGateway.h"
#include "GatewayTestSupport.h"
#include "ProxyServers.h"
#include "TempHome.h"
#include "gateway/SMSSOCKET.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace Gateway;

namespace {

const char *const kHttpUser = CaseProxy::kHttpUser;
const char *const kHttpPassword = CaseProxy::kHttpPassword;

GatewayTimings fastTimings() { return testTimings(3000, 5000); }

using Server = ProxyServerKind;

struct LoginCase {
    const char *name;
    int kind;
    Server server;
    const char *targetHost;
    const char *user;
    const char *password;
    quint32 failure = 0;               // 0: the login goes through; else the status of (1, status)
    const char *failureText = nullptr; // LastErrorText expected with SMS_ERR_TEXT
};

// targetHost is the address the socket asks the proxy to reach. In this suite the proxy itself
// listens at 127.0.0.1.
const LoginCase kLoginCases[] = {
    {"Direct", ProxyNone, Server::Direct, "127.0.0.1", "", ""},
    {"Socks4", ProxySocks4, Server::Dante, "127.0.0.1", "", ""},
    // SOCKS4 carries an address: the client resolves the name itself.
    {"Socks4HostName", ProxySocks4, Server::Dante, "localhost", "", ""},
    {"Socks4UnknownHost", ProxySocks4, Server::Dante, "no-such-host.invalid", "", "", WSocket::socksHostNotFound},
    {"Socks4A", ProxySocks4A, Server::Socks4a, "localhost", "alice", ""},
    {"Socks5", ProxySocks5, Server::Dante, "127.0.0.1", "", ""},
    {"Socks5HostName", ProxySocks5, Server::Dante, "localhost", "", ""},
    {"Socks5UserPassword", ProxySocks5, Server::DanteUser, "127.0.0.1", DanteServer::kUser,
     DanteServer::kPassword},
    {"Socks5WrongPassword", ProxySocks5, Server::DanteUser, "127.0.0.1", DanteServer::kUser, "wrong",
     WSocket::socksAuthenticationFailed},
    {"Socks5NoUserWhereDemanded", ProxySocks5, Server::DanteUser, "127.0.0.1", "", "",
     WSocket::socksAuthMethodError},
    {"HttpConnect", ProxyHttp, Server::Tinyproxy, "127.0.0.1", "", ""},
    {"HttpConnectCredentials", ProxyHttp, Server::TinyproxyAuth, "127.0.0.1", kHttpUser, kHttpPassword},
    {"HttpConnectWrongCredentials", ProxyHttp, Server::TinyproxyAuth, "127.0.0.1", kHttpUser, "wrong",
     SMS_ERR_TEXT, "http代理连接目标服务器失败,原因未知"},
};

// gtest prints a parameter through this overload, so failure output shows the case name rather
// than the raw struct bytes.
void PrintTo(const LoginCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProxyLoginTest : public ::testing::TestWithParam<LoginCase> {
protected:
    TempHome home;
    FakeGateway gw;
    Recorder rec;
    CaseProxy proxy;

    // Starts the case's proxy; returns its port (empty for a direct connection).
    QString startProxy(Server s)
    {
        // The gateway's port is passed as the destination the proxy forwards to. A returned port
        // of 0 means there is no proxy, as for a direct case.
        const quint16 port = proxy.start(s, gw.port().toUShort());
        EXPECT_EQ(proxy.error().toStdString(), "");
        return port ? QString::number(port) : QString();
    }
};

} // namespace

TEST_P(ProxyLoginTest, LogsInThroughTheProxy)
{
    const LoginCase &c = GetParam();
    // A non-empty reason means this case's proxy server cannot run here, so the case is skipped
    // rather than failed.
    const QString why = CaseProxy::unavailable(c.server);
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString proxyPort = startProxy(c.server);
    // startProxy reports errors with EXPECT, which does not end the test, so this check stops it
    // early.
    ASSERT_FALSE(HasFailure());
    TSMSSOCKET sock(fastTimings());
    const TProxyInfo info{1, "127.0.0.1", proxyPort, c.user, c.password};
    // The recorder is attached before connecting so that the first notice is not missed.
    rec.attach(sock);
    sock.SetConnection(c.targetHost, gw.port(), 1, info, c.kind);
    sock.Login("abc", "pw");

    if (c.failure != 0) {
        // Once the proxy has closed the connection, exactly this one notice was given.
        ASSERT_TRUE(waitUntil([&] { return !rec.actions.empty() && sock.isClosed(); }));
        EXPECT_EQ(rec.actions, (std::vector<std::pair<quint32, quint32>>{{1u, c.failure}}));
        if (c.failureText) {
            EXPECT_EQ(LastErrorText().toStdString(), c.failureText);
        }
        // The login result names the proxy's fault in words.
        EXPECT_FALSE(GetStatusText(c.failure).startsWith(QStringLiteral("未知错误代码")))
            << GetStatusText(c.failure).toStdString();
        // Zero gateway connections shows that the proxy refused before opening a tunnel.
        EXPECT_EQ(gw.connections(), 0);
        EXPECT_FALSE(sock.isLoggedIn());
        return;
    }
    const auto login = gw.nextPacket();
    ASSERT_TRUE(login);
    EXPECT_EQ(FakeGateway::cmdOf(*login), 1u);
    EXPECT_EQ(login->size(), 59);
    // Through a proxy, the gateway sees the connection coming from the proxy's outgoing address
    // rather than from localhost.
    EXPECT_EQ(gw.conn()->peerAddress(),
              c.server == Server::Direct ? QHostAddress(QHostAddress::LocalHost) : kProxyOutgoingAddress);
    gw.send(FakeGateway::loginResp(0));
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(1, 0); }));
    EXPECT_EQ(sock.session().CustomerNo, "10086");
    EXPECT_EQ(sock.SmsStatus(), ssAfterLogin);
    // The tunnel keeps carrying packets both ways after the handshake.
    gw.send(FakeGateway::header(16, 9, 0, 77));
    const auto echo = gw.nextPacket();
    ASSERT_TRUE(echo);
    EXPECT_EQ(FakeGateway::cmdOf(*echo), 0x80000009u);
    EXPECT_EQ(FakeGateway::seqOf(*echo), 77u);

    if (c.server == Server::Socks4a) {
        ASSERT_EQ(proxy.socks4a()->requests().size(), 1u);
        const auto &r = proxy.socks4a()->requests().front();
        EXPECT_EQ(r.version, 4);
        EXPECT_EQ(r.command, 1);
        EXPECT_EQ(r.port, gw.port().toUShort());
        // SOCKS4A marks a request that carries a host name with an address of the form 0.0.0.x,
        // where x is nonzero. Read as a number, that address lies between 1 and 255.
        EXPECT_TRUE(r.address > 0 && r.address < 256) << r.address;
        EXPECT_EQ(r.user, "alice");
        EXPECT_EQ(r.host, "localhost");
    }
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Kinds, ProxyLoginTest, ::testing::ValuesIn(kLoginCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProxyUnreachable, LoginFailsWithTheSocketCodeAndCanBeRetried)
{
    TempHome home;
    FakeGateway gw;
    // Each iteration uses a new socket and recorder against the same gateway, so the connection
    // count is compared with its value before the iteration.
    for (const int kind : {int(ProxySocks4), int(ProxySocks4A), int(ProxySocks5), int(ProxyHttp)}) {
        SCOPED_TRACE(kind);
        Recorder rec;
        const int before = gw.connections();
        TSMSSOCKET sock(fastTimings());
        // No proxy listens on this port, so the connection to the proxy itself fails.
        const TProxyInfo info{1, "127.0.0.1", QString::number(closedLoopbackPort()), "u", "p"};
        rec.attach(sock);
        sock.SetConnection("127.0.0.1", gw.port(), 1, info, kind);
        sock.Login("abc", "pw");
        ASSERT_TRUE(waitUntil([&] { return !rec.actions.empty(); }));
        // The first notice is expected to be action 1 with the socket code 10061.
        EXPECT_EQ(rec.actions.front(), std::make_pair(1u, 10061u));
        EXPECT_TRUE(sock.isClosed());
        EXPECT_EQ(gw.connections(), before);
        // The same component then logs in without the proxy.
        sock.SetConnection("127.0.0.1", gw.port(), 1, TProxyInfo(), ProxyNone);
        sock.Login("abc", "pw");
        const auto login = gw.nextPacket();
        ASSERT_TRUE(login);
        EXPECT_EQ(FakeGateway::cmdOf(*login), 1u);
        gw.send(FakeGateway::loginResp(0));
        ASSERT_TRUE(waitUntil([&] { return rec.hasAction(1, 0); }));
        sock.Logout();
        gw.drain();
    }
}
