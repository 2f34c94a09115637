/*
 * Tests the blocking HttpClient against a LocalHttpServer. It covers GET with raw bytes on a
 * worker thread, HTTP error statuses versus transport failures, form posting with
 * percent-encoding, an explicit HTTP proxy with credentials, and the rule that no configured proxy
 * also means no proxy from the environment.
 */
#include "common/HttpClient.h"
#include "LocalHttpServer.h"
#include <gtest/gtest.h>
#include <thread>

namespace {

// Binds a socket to port 0 on loopback, so the kernel picks a free port, reads that port back and
// closes the socket. Nothing listens there afterwards, so connecting to it is refused.
quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

// The body must come back byte for byte, including the NUL byte, with no text decoding. A 404
// counts as completed but not ok.
TEST(HttpClient, GetReturnsStatusAndRawBytesOnAnyThread)
{
    LocalHttpServer server;
    const QByteArray gbk("\xc4\xe3\xba\xc3\x00\x01", 6); // GBK text plus bytes that are not text
    server.route("/page", {200, gbk});
    server.route("/gone", {404, "missing"});

    HttpResponse fromWorker;
    std::thread worker([&] { fromWorker = HttpClient::get(server.base() + "/page"); });
    worker.join();
    EXPECT_TRUE(fromWorker.ok());
    EXPECT_EQ(fromWorker.status, 200);
    EXPECT_EQ(fromWorker.body, gbk);

    const HttpResponse gone = HttpClient::get(server.base() + "/gone");
    EXPECT_TRUE(gone.completed()); // an answer arrived, it just is not a page
    EXPECT_FALSE(gone.ok());
    EXPECT_EQ(gone.status, 404);
}

// Each failure happens below HTTP: the connection is refused, the reply does not arrive within the
// 500 ms timeout, or the URL cannot be parsed. All of them give completed() false, status 0, an
// empty body and a non-empty errorText.
TEST(HttpClient, TransportFailuresCarryAnErrorText)
{
    LocalHttpServer server;
    server.route("/slow", {200, "", true});
    struct Case {
        const char *name;
        QString url;
    };
    const Case cases[] = {
        {"refused", QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())},
        {"no answer before the timeout", server.base() + "/slow"},
        {"bad address", QStringLiteral("http://[::zz]/")},
    };
    for (const Case &c : cases) {
        HttpOptions o;
        o.timeoutMs = 500;
        const HttpResponse r = HttpClient::get(c.url, o);
        EXPECT_FALSE(r.completed()) << c.name;
        EXPECT_FALSE(r.errorText.isEmpty()) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_TRUE(r.body.isEmpty()) << c.name;
    }
}

// Each value is percent-encoded as bytes in field order. A space becomes %20 rather than +, & and
// = are escaped, and non-UTF-8 bytes pass through as %C4%E3 without re-encoding.
TEST(HttpClient, PostFormSendsEncodedFieldsAsGiven)
{
    LocalHttpServer server;
    server.route("/form", {200, "成功"});
    const HttpClient::Form form = {{"name", "a b&c=d"}, {"corp", QByteArray("\xc4\xe3", 2)}};
    const HttpResponse r = HttpClient::postForm(server.base() + "/form", form);
    ASSERT_TRUE(r.ok()) << r.errorText.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.body), QStringLiteral("成功"));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "name=a%20b%26c%3Dd&corp=%C4%E3");
    EXPECT_TRUE(reqs[0].head.toLower().contains("content-type: application/x-www-form-urlencoded"));
}

// Through an HTTP proxy, the request line carries the absolute URL. The .invalid host is a
// reserved name that never resolves, so the reply can only come from the proxy.
TEST(HttpClient, HttpProxyReceivesTheFullUrlAndCredentials)
{
    LocalHttpServer proxy;
    proxy.route("/faq.html", {200, "via proxy"});
    HttpOptions o;
    o.proxy = {HttpProxyKind::Http, QStringLiteral("127.0.0.1"), proxy.port(), QStringLiteral("usr"),
               QStringLiteral("pw")};
    const HttpResponse r = HttpClient::get(QStringLiteral("http://provider.invalid/faq.html"), o);
    ASSERT_TRUE(r.ok()) << r.errorText.toStdString();
    EXPECT_EQ(r.body, "via proxy");
    const auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "http://provider.invalid/faq.html");
    // "usr:pw" in Base64.
    EXPECT_TRUE(reqs[0].head.contains("Proxy-Authorization: Basic dXNyOnB3")) << reqs[0].head.toStdString();
}

// http_proxy points at a refused port, so the request only succeeds if the client ignores the
// environment when no proxy is configured.
TEST(HttpClient, NoProxyMeansNoEnvironmentProxyEither)
{
    LocalHttpServer server;
    server.route("/x", {200, "direct"});
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()).toUtf8());
    const HttpResponse r = HttpClient::get(server.base() + "/x");
    qunsetenv("http_proxy");
    EXPECT_TRUE(r.ok()) << r.errorText.toStdString();
}
