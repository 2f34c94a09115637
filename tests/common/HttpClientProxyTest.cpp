/*
 * Runs HttpClient::get through each supported proxy kind to a LocalHttpServer on loopback. For
 * every case, CaseProxy starts a matching proxy that forwards to the server's port. A case is
 * skipped when its proxy cannot run on this machine. Each passing case must show evidence that it
 * really went through the proxy. Each case with wrong credentials must fail without any request
 * reaching the server.
 */
#include "FakeGateway.h"
#include "LocalHttpServer.h"
#include "ProxyServers.h"
#include "common/HttpClient.h"
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

const char *const kHttpUser = CaseProxy::kHttpUser;
const char *const kHttpPassword = CaseProxy::kHttpPassword;

using Server = ProxyServerKind;

// urlHost is "localhost" only for SOCKS4a, so that the hostname is handed to the proxy and the
// check below can see it arrive there.
struct GetCase {
    const char *name;
    HttpProxyKind kind;
    Server server;
    const char *urlHost;
    const char *user;
    const char *password;
    bool ok;
};

const GetCase kGetCases[] = {
    {"Socks5", HttpProxyKind::Socks5, Server::Dante, "127.0.0.1", "", "", true},
    {"Socks5UserPassword", HttpProxyKind::Socks5, Server::DanteUser, "127.0.0.1", DanteServer::kUser,
     DanteServer::kPassword, true},
    {"Socks5WrongPassword", HttpProxyKind::Socks5, Server::DanteUser, "127.0.0.1", DanteServer::kUser,
     "wrong", false},
    {"Socks4", HttpProxyKind::Socks4, Server::Dante, "127.0.0.1", "", "", true},
    {"Socks4A", HttpProxyKind::Socks4a, Server::Socks4a, "localhost", "", "", true},
    {"Http", HttpProxyKind::Http, Server::Tinyproxy, "127.0.0.1", "", "", true},
    {"HttpCredentials", HttpProxyKind::Http, Server::TinyproxyAuth, "127.0.0.1", kHttpUser, kHttpPassword,
     true},
    {"HttpWrongCredentials", HttpProxyKind::Http, Server::TinyproxyAuth, "127.0.0.1", kHttpUser, "wrong",
     false},
};

// Lets gtest show a parameter by its name instead of by its raw bytes.
void PrintTo(const GetCase &c, std::ostream *os)
{
    *os << c.name;
}

// Sets an environment variable for the fixture's life.
class ScopedEnv {
public:
    // m_old is null when the variable was unset, so the destructor can tell "unset" from "set to
    // empty" and restore exactly the earlier state.
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_old.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_old);
    }

private:
    const char *m_name;
    QByteArray m_old;
};

// Members are built in declaration order, so the bypass variables are set before the server and
// proxy start. Teardown runs in reverse, stopping the proxy before the environment is restored.
class HttpClientProxyTest : public ::testing::TestWithParam<GetCase> {
protected:
    // A machine's own bypass list must not take the user's chosen proxy out of the path.
    ScopedEnv noProxy{"no_proxy", "127.0.0.1,localhost"};
    ScopedEnv noProxyUpper{"NO_PROXY", "127.0.0.1,localhost"};
    LocalHttpServer server;
    CaseProxy proxy;

    // Uses EXPECT because gtest's ASSERT cannot return from a function that yields a value. The
    // caller checks HasFailure() right after.
    quint16 startProxy(Server s)
    {
        const quint16 port = proxy.start(s, server.port());
        EXPECT_EQ(proxy.error().toStdString(), "");
        return port;
    }
};

} // namespace

TEST_P(HttpClientProxyTest, GetGoesThroughTheProxy)
{
    const GetCase &c = GetParam();
    // An empty reason means the proxy for this case can run here.
    const QString why = CaseProxy::unavailable(c.server);
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const quint16 proxyPort = startProxy(c.server);
    ASSERT_FALSE(HasFailure());
    server.route("/words", {200, "a\tb"});
    HttpOptions o;
    o.timeoutMs = 5000;
    o.proxy = {c.kind, "127.0.0.1", proxyPort, c.user, c.password};
    const QString url = QStringLiteral("http://%1:%2/words").arg(c.urlHost).arg(server.port());

    // The double answers on this thread's event loop while the blocking call runs on a worker.
    HttpResponse r;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        r = HttpClient::get(url, o);
        done = true;
    });
    // The wait allows 15 s, well above the client's 5 s timeout. join comes before the ASSERT, so
    // the thread is never destroyed while still joinable.
    const bool finished = waitUntil([&] { return done.load(); }, 15000);
    worker.join();
    ASSERT_TRUE(finished);

    // A refused login must stop at the proxy: the server sees nothing.
    if (!c.ok) {
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.body, "a\tb");
        EXPECT_TRUE(server.requests().empty());
        return;
    }
    ASSERT_TRUE(r.ok()) << r.errorText.toStdString() << " status " << r.status;
    EXPECT_EQ(r.body, "a\tb");
    ASSERT_EQ(server.requests().size(), 1u);
    // Evidence that the request really passed the proxy.
    switch (c.server) {
    case Server::Dante:
    case Server::DanteUser: {
        // Dante logs the destination as address and port joined by a dot. The log is polled
        // because it may be written after the reply has arrived.
        const QByteArray to = " 127.0.0.1." + QByteArray::number(server.port());
        EXPECT_TRUE(waitUntil([&] { return proxy.process()->log().contains(to); }))
            << proxy.process()->log().toStdString();
        break;
    }
    case Server::Tinyproxy:
    case Server::TinyproxyAuth:
        // The head forwarded by tinyproxy carries its own marker, which a direct request would
        // lack.
        EXPECT_TRUE(server.requests()[0].head.contains("(tinyproxy/"))
            << server.requests()[0].head.toStdString();
        break;
    case Server::Socks4a:
        ASSERT_EQ(proxy.socks4a()->requests().size(), 1u);
        EXPECT_EQ(proxy.socks4a()->requests()[0].host, "localhost");
        EXPECT_EQ(proxy.socks4a()->requests()[0].port, server.port());
        break;
    // The switch names every enum value. Direct is listed only to fail if a case ever uses it.
    case Server::Direct:
        ADD_FAILURE() << "every case here must run through a proxy";
        break;
    }
}

// Each instance is named after its case, for example
// Kinds/HttpClientProxyTest.GetGoesThroughTheProxy/Socks5.
INSTANTIATE_TEST_SUITE_P(Kinds, HttpClientProxyTest, ::testing::ValuesIn(kGetCases),
                         [](const auto &info) { return std::string(info.param.name); });
