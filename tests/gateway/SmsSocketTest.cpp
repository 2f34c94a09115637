/*
 * Drives a TSMSSOCKET against a FakeGateway on the local machine and checks two things: the
 * packets the socket writes, and the notices it raises, which a Recorder attached to its signals
 * captures. Tests build the socket with make(), and most then call login(), which answers the
 * Login packet and turns sending on. The cases cover login outcomes, framing of split and joined
 * packets, the one-at-a-time rules for submits and control requests, and filter lists. They also
 * cover loss of the link, keep-alive, HTTP proxies, acknowledgements a window defers, and answers
 * queued across a logout.
 */
#include "FakeGateway.h"
#include "GatewayTestSupport.h"
#include "TempHome.h"
#include "common/VelaroError.h"
#include "gateway/SMSSOCKET.h"
#include <QDir>
#include <QScopeGuard>
#include <algorithm>
#include <map>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace Gateway;

namespace {

// Default timings for make(); the cases that wait for a response time-out rely on the socket's own
// wait ending inside waitUntil.
GatewayTimings fastTimings() { return testTimings(400); }

// Only numbers and content are set, so sequenceNo keeps its default and PushOneSMS picks the next
// free number, as the end of the PushOneSMS test shows.
SmsRequest plain(const QStringList &numbers, const QString &content)
{
    SmsRequest r;
    r.numbers = numbers;
    r.content = content;
    return r;
}

// Members are destroyed in reverse order of declaration, so the socket goes first, before the
// recorder it signals and the gateway it talks to.
class SmsSocketTest : public ::testing::Test {
protected:
    // Scratch home for the socket; KeepAliveAndLogout checks that a log folder appears in it.
    TempHome home;
    FakeGateway gw;
    Recorder rec;
    // Null until make(); tests reset it to start each case with a fresh socket.
    std::unique_ptr<TSMSSOCKET> sock;

    // The recorder is attached before SetConnection and before any Login, so it captures every
    // status and action notice of the first login; sendThreads is passed on to SetConnection
    // unchanged.
    void make(GatewayTimings t = fastTimings(), int sendThreads = 1)
    {
        sock = std::make_unique<TSMSSOCKET>(t);
        rec.attach(*sock);
        sock->SetConnection("127.0.0.1", gw.port(), sendThreads, TProxyInfo(), ProxyNone);
    }
    // Logs in against the fake gateway and checks the Login packet on the way.
    void login()
    {
        // Lets a test call make() first with its own timings or thread count; otherwise defaults
        // are used.
        if (!sock)
            make();
        sock->Login("abc", "pw");
        auto p = gw.nextPacket();
        ASSERT_TRUE(p);
        ASSERT_EQ(FakeGateway::cmdOf(*p), 1u);
        // The exact length pins the layout of the Login packet for this name and password, not
        // just its command.
        ASSERT_EQ(p->size(), 59);
        gw.send(FakeGateway::loginResp(0));
        // Sending is enabled only after the successful login notice; the time-out test later shows
        // a response time-out switching it off again.
        ASSERT_TRUE(waitUntil([&] { return rec.hasAction(1, 0); }));
        sock->setSendEnabled(true);
    }
};

} // namespace

// The session fields compared here are those carried by FakeGateway::loginResp(0); the statuses
// must run from loginning to after-login with nothing in between.
TEST_F(SmsSocketTest, LoginFillsTheSession)
{
    login();
    const TSessionInfo s = sock->session();
    EXPECT_EQ(s.CustomerNo, "10086");
    EXPECT_EQ(s.UserName, "测试");
    EXPECT_EQ(s.LoginName, "abc");
    EXPECT_EQ(s.Balance, 500);
    EXPECT_EQ(s.SegLenMobile, 70);
    EXPECT_EQ(s.SegLenOther, 45);
    EXPECT_EQ(sock->SmsStatus(), ssAfterLogin);
    EXPECT_TRUE(sock->keepAliveActive());
    EXPECT_EQ(rec.statuses, (std::vector<int>{ssLoginning, ssAfterLogin}));
}

TEST_F(SmsSocketTest, LoginFailures)
{
    // Refused: the code of the socket layer, no packet.
    {
        auto s = std::make_unique<TSMSSOCKET>(fastTimings());
        Recorder r;
        // Listening and closing at once yields a port with no listener, so the connect is refused
        // and the socket layer's code is reported under command 1.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const QString closedPort = QString::number(probe.serverPort());
        probe.close();
        r.attach(*s);
        s->SetConnection("127.0.0.1", closedPort, 1, TProxyInfo(), ProxyNone);
        s->Login("abc", "pw");
        ASSERT_TRUE(waitUntil([&] { return !r.actions.empty(); }));
        EXPECT_EQ(r.actions.front(), std::make_pair(1u, 10061u));
    }
    // Wrong password: the gateway's status, nobody logged in.
    make();
    sock->Login("abc", "bad");
    ASSERT_TRUE(gw.nextPacket());
    // A non-zero status in the login answer is passed on unchanged as the action's second value,
    // and the session stays logged out.
    gw.send(FakeGateway::loginResp(0x1002));
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(1, 0x1002); }));
    EXPECT_FALSE(sock->isLoggedIn());
    // Names and passwords the packet cannot carry are refused before connecting.
    const int before = gw.connections();
    rec.actions.clear();
    // A 21-character name and a 33-character password both fail before any connection, so the
    // gateway's connection count stays at before; the first is reported as a text error with the
    // socket-exception prefix.
    sock->Login(QString(21, 'x'), "pw");
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(1, SMS_ERR_TEXT); }));
    EXPECT_TRUE(LastErrorText().startsWith("Socket异常: "));
    sock->Login("abc", QString(33, 'p'));
    EXPECT_EQ(gw.connections(), before);
    // No response at all: the login times out.
    rec.actions.clear();
    // The gateway reads this Login but never answers, so only the socket's own wait can end it.
    sock->Login("abc", "pw");
    ASSERT_TRUE(gw.nextPacket());
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(1, SMS_WAITRESP_TIMEOUT); }));
}

// Two delivers and a report arrive in three sends with pauses, so the reader must frame across
// reads and still acknowledge in arrival order.
TEST_F(SmsSocketTest, PacketsSplitAndJoinedAreFramedAndAcknowledgedInOrder)
{
    login();
    const QByteArray d1 = FakeGateway::deliver(7, "8613800000001", "10086", "\xc4\xe3\xba\xc3"); // 你好
    const QByteArray d2 = FakeGateway::deliver(8, "13900000002", "10086", "ok");
    const QByteArray rp = FakeGateway::report(9, 0x0102030405060708ull, "13800000001", "UNDELIV", 12);
    // rp.left(5) is shorter than the 16-byte header that FakeGateway::header builds, so the reader
    // has to hold a partial header; mid(5, 40) then ends inside the report's body.
    gw.send(d1 + d2 + rp.left(5));
    // A predicate that is never true turns waitUntil into a short pause during which events keep
    // running.
    waitUntil([] { return false; }, 50);
    gw.send(rp.mid(5, 40));
    waitUntil([] { return false; }, 50);
    gw.send(rp.mid(45));
    // Delivers are answered with one acknowledgement command and the report with another, each
    // echoing the sequence number of the packet it answers.
    for (quint32 seq : {7u, 8u}) {
        auto ack = gw.nextPacket();
        ASSERT_TRUE(ack);
        EXPECT_EQ(FakeGateway::cmdOf(*ack), 0x80000004u);
        EXPECT_EQ(FakeGateway::seqOf(*ack), seq);
    }
    auto ack = gw.nextPacket();
    ASSERT_TRUE(ack);
    EXPECT_EQ(FakeGateway::cmdOf(*ack), 0x8000000Bu);
    EXPECT_EQ(FakeGateway::seqOf(*ack), 9u);
    ASSERT_TRUE(waitUntil([&] { return rec.delivers.size() == 2 && rec.reports.size() == 1; }));
    // The first deliver's source number arrives with a leading 86 and is stored without it.
    EXPECT_EQ(rec.delivers[0].SrcNo, "13800000001");
    EXPECT_EQ(rec.delivers[0].Content, "你好");
    EXPECT_EQ(rec.delivers[1].SrcNo, "13900000002");
    EXPECT_EQ(rec.reports[0].MsgID, 0x0102030405060708ull);
    EXPECT_EQ(rec.reports[0].Stat, "UNDELIV");
    EXPECT_EQ(rec.reports[0].ErrCode, 12u);
}

// Each field of the request reaches its own place in the Submit, under the session's customer number.
TEST_F(SmsSocketTest, PushOneSMSFillsTheCustomerNumberAndKeepsEveryField)
{
    // Before login, PushOneSMS returns 0 and queues nothing.
    make();
    EXPECT_EQ(sock->PushOneSMS(plain({"13800000001"}, "x")), 0u); // not logged in
    EXPECT_EQ(sock->SubmitQueueCount(), 0u);
    login();
    // Every field holds a non-default value, so any field that is dropped or misplaced changes the
    // encoded bytes.
    const SmsRequest request{.numbers = {"13800000001", "0755123456"},
                             .content = "您好abc",
                             .sequenceNo = 77,
                             .msgClass = MsgClass::HandsFreeFlash,
                             .scheduleTime = "250102030405032+",
                             .validTime = "250102031849032+",
                             .partMarker = "2/3",
                             .reserve = "rsv"};
    EXPECT_EQ(sock->PushOneSMS(request), 77u);
    // The expected Submit is encoded with BuildSubmit, so comparing the hex of the two checks
    // field placement without restating the layout; CustomerNo must come from the session that
    // login filled.
    SubmitRequest expected;
    expected.Sequence_No = 77;
    expected.CustomerNo = "10086";
    expected.DestNumbers = request.numbers;
    expected.MsgClass = MsgClass::HandsFreeFlash;
    expected.ScheduleTime = "250102030405032+";
    expected.ValidTime = "250102031849032+";
    expected.Content = "您好abc";
    expected.PartMarker = "2/3";
    expected.Reserve = "rsv";
    std::optional<QByteArray> sub;
    // Skips other packets, such as a keep-alive, up to the first command 3.
    while ((sub = gw.nextPacket()) && FakeGateway::cmdOf(*sub) != 3) {
    }
    ASSERT_TRUE(sub);
    // Hex with spaces lets a failure show which bytes differ.
    EXPECT_EQ(sub->toHex(' ').toStdString(), BuildSubmit(expected)->toHex(' ').toStdString());
    // Without a sequence number the next free one is taken.
    const quint32 next = sock->PushOneSMS(plain({"13800000002"}, "x"));
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, 77u);
}

// With one send thread, a second Submit waits for the answer to the first.
TEST_F(SmsSocketTest, OneSubmitInFlightPerSendThreadAndTimeoutStopsSending)
{
    login();
    const quint32 s1 = sock->PushOneSMS(plain({"13800000001"}, "hello"));
    const quint32 s2 = sock->PushOneSMS(plain({"13800000002"}, "hello"));
    const quint32 s3 = sock->PushOneSMS(plain({"13800000003"}, "hello"));
    EXPECT_EQ(s2, s1 + 1);
    auto p1 = gw.nextPacket();
    ASSERT_TRUE(p1);
    EXPECT_EQ(FakeGateway::seqOf(*p1), s1);
    EXPECT_TRUE(gw.nothingFor(100)); // the second waits for the first answer
    // The answer's message id 42 and balance 499 reach the submit notice and the session.
    gw.send(FakeGateway::submitResp(s1, 0, 42, 499));
    ASSERT_TRUE(waitUntil([&] { return rec.submits.size() == 1; }));
    EXPECT_EQ(rec.submits[0].first.Sequence_No, s1);
    EXPECT_EQ(rec.submits[0].first.MsgID, 42u);
    EXPECT_EQ(rec.submits[0].second, 0u);
    EXPECT_EQ(sock->session().Balance, 499);
    auto p2 = gw.nextPacket();
    ASSERT_TRUE(p2);
    EXPECT_EQ(FakeGateway::seqOf(*p2), s2);
    // No answer: exactly one time-out, and the third stays queued.
    ASSERT_TRUE(waitUntil([&] { return rec.submits.size() == 2; }));
    EXPECT_EQ(rec.submits[1].second, SMS_WAITRESP_TIMEOUT);
    EXPECT_EQ(rec.submits[1].first.MsgID, 0u);
    EXPECT_FALSE(sock->SendEnabled());
    EXPECT_TRUE(gw.nothingFor(200));
    EXPECT_EQ(sock->SubmitQueueCount(), 1u);
    EXPECT_EQ(rec.submits.size(), 2u);
    // A late answer finds nobody waiting.
    gw.send(FakeGateway::submitResp(s2, 0, 43, 498));
    EXPECT_TRUE(gw.nothingFor(100));
    EXPECT_EQ(rec.submits.size(), 2u);
    // Re-enabling sending releases the queued third Submit.
    sock->setSendEnabled(true);
    auto p3 = gw.nextPacket();
    ASSERT_TRUE(p3);
    EXPECT_EQ(FakeGateway::seqOf(*p3), s3);
}

// The second ChangePassword goes out only after the first is answered, and once both are answered
// the session keeps the last password.
TEST_F(SmsSocketTest, ControlRequestsGoOneAtATime)
{
    login();
    sock->ChangePassword("new1");
    sock->ChangePassword("new2");
    auto c1 = gw.nextPacket();
    ASSERT_TRUE(c1);
    EXPECT_EQ(FakeGateway::cmdOf(*c1), 10u);
    EXPECT_TRUE(gw.nothingFor(100));
    gw.send(FakeGateway::header(16, 0x8000000A, 0, 0));
    ASSERT_TRUE(gw.nextPacket());
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(10, 0); }));
    gw.send(FakeGateway::header(16, 0x8000000A, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return std::count(rec.actions.begin(), rec.actions.end(), std::make_pair(10u, 0u)) == 2; }));
    EXPECT_EQ(sock->session().Password, "new2");

    // The first AddPoint answer's status 2 is reported as it is; the second answer's balance 1500
    // replaces the session's.
    sock->AddPoint("card", "bad");
    ASSERT_TRUE(gw.nextPacket());
    gw.send(FakeGateway::addPointResp(2, 0));
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(15, 2); }));
    sock->AddPoint("card", "good");
    ASSERT_TRUE(gw.nextPacket());
    gw.send(FakeGateway::addPointResp(0, 1500));
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(15, 0); }));
    EXPECT_EQ(sock->session().Balance, 1500);

    sock->QueryAffiche();
    auto a = gw.nextPacket();
    ASSERT_TRUE(a);
    EXPECT_EQ(FakeGateway::cmdOf(*a), 13u);
    gw.send(FakeGateway::afficheResp("\xb9\xab\xb8\xe6")); // 公告
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(13, 0); }));
    EXPECT_EQ(sock->Affiche(), "公告");

    // A request that is never answered times out, and the next one goes out.
    sock->SetServerReply("13800000000", "hi");
    sock->QueryAffiche();
    auto r = gw.nextPacket();
    ASSERT_TRUE(r);
    EXPECT_EQ(FakeGateway::cmdOf(*r), 14u);
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(14, SMS_WAITRESP_TIMEOUT); }));
    auto next = gw.nextPacket();
    ASSERT_TRUE(next);
    EXPECT_EQ(FakeGateway::cmdOf(*next), 13u);
}

// Chunks numbered 1 to 3 of 3: one filter notice after the last, with the parts joined in order.
TEST_F(SmsSocketTest, FilterChunksAfterLoginNotifyOnceAtTheEnd)
{
    login();
    gw.send(FakeGateway::filterChunk(1, 3, "a\tb") + FakeGateway::filterChunk(2, 3, "\tc"));
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(rec.hasAction(5, 0));
    gw.send(FakeGateway::filterChunk(3, 3, "\td"));
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(5, 0); }));
    EXPECT_EQ(std::count_if(rec.actions.begin(), rec.actions.end(), [](auto a) { return a.first == 5; }), 1);
    EXPECT_EQ(sock->FilterString(), "a\tb\tc\td");
    EXPECT_EQ(sock->SmsStatus(), ssDeliverFilter_Complete);
    // The control channel still works afterwards.
    sock->QueryAffiche();
    ASSERT_TRUE(gw.nextPacket());
}

// Each complete list replaces the stored one, within a session and after a new login.
TEST_F(SmsSocketTest, EachFilterListReplacesTheLastOne)
{
    login();
    gw.send(FakeGateway::filterChunk(1, 2, "a\tb") + FakeGateway::filterChunk(2, 2, "\tc"));
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(5, 0); }));
    EXPECT_EQ(sock->FilterString(), "a\tb\tc");
    // Sent again in the same session.
    gw.send(FakeGateway::filterChunk(1, 1, "d"));
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(rec.actions.begin(), rec.actions.end(), std::make_pair(5u, 0u)) == 2; }));
    EXPECT_EQ(sock->FilterString(), "d");
    // And after logging in again.
    sock->Logout();
    sock->Login("abc", "pw");
    auto p = gw.nextPacket();
    // The logout may still go out on the gateway before the new Login, so one such packet is
    // skipped.
    if (p && FakeGateway::cmdOf(*p) == 2u) // the logout of the last session
        p = gw.nextPacket();
    ASSERT_TRUE(p);
    ASSERT_EQ(FakeGateway::cmdOf(*p), 1u);
    // The login answer and a filter chunk arrive in one read; the chunk still yields the third
    // filter notice.
    gw.send(FakeGateway::loginResp(0) + FakeGateway::filterChunk(1, 1, "e\tf"));
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(rec.actions.begin(), rec.actions.end(), std::make_pair(5u, 0u)) == 3; }));
    EXPECT_EQ(sock->FilterString(), "e\tf");
}

// Each case must end the session with a logout notice (2, 0); only the malformed-data cases raise
// a socket error before it.
TEST_F(SmsSocketTest, ConnectionLostOrMalformedLogsOut)
{
    struct Case {
        const char *name;
        std::function<void(FakeGateway &)> act;
        std::optional<std::pair<quint32, quint32>> firstNotice;
    } cases[] = {
        {"orderly close", [](FakeGateway &g) { g.close(); }, std::nullopt},
        // The socket layer reports a reset by the peer like an orderly close.
        {"reset", [](FakeGateway &g) { g.reset(); }, std::nullopt},
        {"length below header", [](FakeGateway &g) { g.send(FakeGateway::header(8, 4, 0, 1)); },
         std::make_pair(ActionSocketError, SMS_ERR_TEXT)},
        {"absurd length", [](FakeGateway &g) { g.send(FakeGateway::header(0x7fffffff, 4, 0, 1)); },
         std::make_pair(ActionSocketError, SMS_ERR_TEXT)},
        {"broken login-style body", [](FakeGateway &g) { g.send(FakeGateway::packet(0x8000000D, 0, 0, "ab")); },
         std::make_pair(ActionSocketError, SMS_ERR_TEXT)},
    };
    // Resetting the socket, draining the gateway and clearing the recorder keep one case's packets
    // and notices out of the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sock.reset();
        gw.drain();
        rec.clear();
        login();
        // Puts a QueryAffiche in flight so the broken answer arrives while a request waits for it;
        // the comma runs both calls as one statement.
        if (std::string(c.name) == "broken login-style body")
            sock->QueryAffiche(), gw.nextPacket();
        c.act(gw);
        ASSERT_TRUE(waitUntil([&] { return rec.hasAction(2, 0); }));
        EXPECT_FALSE(sock->isLoggedIn());
        EXPECT_EQ(sock->SmsStatus(), ssUnLogin);
        EXPECT_FALSE(sock->SendEnabled());
        if (c.firstNotice)
            EXPECT_TRUE(rec.hasAction(c.firstNotice->first, c.firstNotice->second));
        else
            EXPECT_FALSE(std::any_of(rec.actions.begin(), rec.actions.end(),
                                     [](auto a) { return a.first == ActionSocketError; }));
    }
}

// An unknown command, an unknown command with a body and an empty packet of command 4 are dropped
// with no acknowledgement and no deliver notice; only the EnquireLink is answered, with its
// sequence 77.
TEST_F(SmsSocketTest, UnknownAndEmptyPacketsAreDroppedAndTheLinkStays)
{
    login();
    gw.send(FakeGateway::header(16, 0x12345, 0, 1) + FakeGateway::packet(0x77, 0, 2, "junk") +
            FakeGateway::header(16, 4, 0, 3) + FakeGateway::header(16, 9, 0, 77));
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    EXPECT_EQ(FakeGateway::cmdOf(*p), 0x80000009u); // only the EnquireLink is answered
    EXPECT_EQ(FakeGateway::seqOf(*p), 77u);
    EXPECT_TRUE(gw.nothingFor(50));
    EXPECT_TRUE(sock->isLoggedIn());
    EXPECT_TRUE(rec.delivers.empty());
}

// With a keep-alive of 50, EnquireLinks start soon after login, numbered from 1, and answering the
// first lets the second follow as 2.
TEST_F(SmsSocketTest, KeepAliveAndLogout)
{
    GatewayTimings t = fastTimings();
    t.keepAliveMs = 50;
    make(t);
    login();
    auto e = gw.nextPacket();
    ASSERT_TRUE(e);
    EXPECT_EQ(FakeGateway::cmdOf(*e), 9u);
    EXPECT_EQ(FakeGateway::seqOf(*e), 1u);
    gw.send(FakeGateway::header(16, 0x80000009, 0, 1));
    auto e2 = gw.nextPacket();
    ASSERT_TRUE(e2);
    EXPECT_EQ(FakeGateway::seqOf(*e2), 2u);

    // Logging out while a Submit is in flight frees it; its late answer is dropped.
    const quint32 seq = sock->PushOneSMS(plain({"13800000001"}, "x"));
    std::optional<QByteArray> sub;
    while ((sub = gw.nextPacket()) && FakeGateway::cmdOf(*sub) != 3) {
    }
    ASSERT_TRUE(sub);
    // The logout notice and the end of keep-alive are checked without waiting, so Logout does both
    // before it returns.
    sock->Logout();
    EXPECT_TRUE(rec.hasAction(2, 0));
    EXPECT_FALSE(sock->keepAliveActive());
    EXPECT_TRUE(QDir(home.file("log")).exists());
    // The pause gives a time-out notice for the freed Submit room to appear, had one been raised.
    waitUntil([] { return false; }, 600);
    EXPECT_TRUE(rec.submits.empty()) << "no notice for a packet a logout freed";
    (void)seq;
}

// The active count follows setSendThreadCount both down, to 1, and up, to 2 and 4.
TEST_F(SmsSocketTest, SendThreadCountKeepsThreadsAndActivatesTheFirst)
{
    make(fastTimings(), 3);
    EXPECT_EQ(sock->SendThreadActiveCount(), 3);
    sock->setSendThreadCount(1);
    EXPECT_EQ(sock->SendThreadActiveCount(), 1);
    EXPECT_EQ(sock->SendThreadCount(), 1);
    sock->setSendThreadCount(2);
    EXPECT_EQ(sock->SendThreadActiveCount(), 2);
    sock->setSendThreadCount(4);
    EXPECT_EQ(sock->SendThreadActiveCount(), 4);
}

// After the first acknowledgement, the socket is destroyed while its receive thread waits on a
// main thread the test never lets run; returning from reset is the pass condition.
TEST_F(SmsSocketTest, DestroyingWhileAWorkerWaitsForTheMainThreadDoesNotHang)
{
    login();
    gw.send(FakeGateway::deliver(1, "13800000001", "10086", "a") + FakeGateway::deliver(2, "13800000002", "10086", "b"));
    ASSERT_TRUE(gw.nextPacket());
    // The receive thread is now blocked delivering to a main thread that does not run.
    sock.reset();
    SUCCEED();
}

// A 200 answer from HTTP/1.0 or 1.1 lets the Login follow, while a 407 or a status line not
// starting with HTTP fails with the same text. A user that is blank after trimming gets a Host
// header and no credentials; any other gets Basic user:password in base64 and no Host.
TEST_F(SmsSocketTest, HttpProxyConnectExchange)
{
    struct Case {
        const char *user;
        QByteArray reply;
        bool loginFollows;
    } cases[] = {
        {"", "HTTP/1.0 200 Connection established\r\n\r\n", true},
        {"   ", "HTTP/1.1 200 OK\r\nProxy-agent: x\r\n\r\n", true},
        {"bob", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false},
        {"", "XTTP/1.0 200 fake\r\n\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        FakeGateway proxy;
        Recorder r;
        TSMSSOCKET s(fastTimings());
        TProxyInfo info;
        info.Host = "127.0.0.1";
        info.Port = proxy.port();
        info.User = c.user;
        info.Password = "secret";
        r.attach(s);
        // Only the proxy is contacted, so the gateway host need not resolve; CONNECT names host
        // and port exactly as given.
        s.SetConnection("gw.example", "6666", 1, info, ProxyKindFromName("http"));
        s.Login("abc", "pw");
        const QByteArray req = proxy.takeRaw(20);
        EXPECT_TRUE(req.startsWith("CONNECT gw.example:6666 HTTP/1.1\r\n"));
        if (QByteArray(c.user).trimmed().isEmpty()) {
            EXPECT_TRUE(req.contains("Host: gw.example:6666\r\n"));
            EXPECT_FALSE(req.contains("Proxy-Authorization"));
        } else {
            EXPECT_TRUE(req.contains("Proxy-Authorization: Basic " + QByteArray("bob:secret").toBase64()));
            EXPECT_FALSE(req.contains("Host:"));
        }
        proxy.send(c.reply);
        if (c.loginFollows) {
            auto p = proxy.nextPacket();
            ASSERT_TRUE(p);
            EXPECT_EQ(FakeGateway::cmdOf(*p), 1u);
        } else {
            ASSERT_TRUE(waitUntil([&] { return r.hasAction(1, SMS_ERR_TEXT); }));
            EXPECT_EQ(LastErrorText(), "http代理连接目标服务器失败,原因未知");
        }
    }
}

// 3000 delivers in one send: every acknowledgement in sequence order, then every notice in order,
// with content i.
TEST_F(SmsSocketTest, AFloodOfDeliversIsAcknowledgedAndHandedOverInOrder)
{
    login();
    constexpr int n = 3000;
    QByteArray flood;
    for (int i = 1; i <= n; ++i)
        flood += FakeGateway::deliver(quint32(i), "13800000001", "10086", QByteArray::number(i));
    gw.send(flood);
    for (int i = 1; i <= n; ++i) {
        auto ack = gw.nextPacket();
        ASSERT_TRUE(ack) << i;
        ASSERT_EQ(FakeGateway::seqOf(*ack), quint32(i));
    }
    // The handover of all notices gets a longer wait of 20000.
    ASSERT_TRUE(waitUntil([&] { return rec.delivers.size() == size_t(n); }, 20000));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(rec.delivers[size_t(i)].Content, QString::number(i + 1));
    EXPECT_TRUE(sock->isLoggedIn());
}

namespace {

// A window whose handling of each received record the test decides: store it, fail, or keep it
// for later (its acknowledgement taken over).
struct InboundWindow {
    // Set by attach; handle uses it to take over the acknowledgement of the record being handled.
    TSMSSOCKET *sock = nullptr;
    std::map<quint32, char> plan; // by the record's number: 'f' fails, 'k' keeps
    std::vector<InboundAck> kept;
    // Receiver of both connections, so they end with the window; the test also hangs its error
    // recording on it.
    QObject context;
    void attach(TSMSSOCKET &s)
    {
        sock = &s;
        // Reports are keyed by the last digit of the source number, delivers by their content read
        // as a number.
        QObject::connect(&s, &TSMSSOCKET::reportReceived, &context,
                         [this](const TMessage_Report &r) { handle(r.SrcNo.right(1).toUInt()); });
        QObject::connect(&s, &TSMSSOCKET::deliverReceived, &context,
                         [this](const TDeliverSM &d) { handle(d.Content.toUInt()); });
    }
    // Unplanned numbers return normally, so the socket acknowledges them itself; 'f' throws out of
    // the handler, and 'k' calls deferAcknowledgement while still inside it.
    void handle(quint32 n)
    {
        // count is checked first so operator[] never inserts an entry for an unplanned number.
        const char what = plan.count(n) ? plan[n] : 's';
        if (what == 'f')
            throw VelaroError(QStringLiteral("磁盘已满"));
        if (what == 'k')
            kept.push_back(sock->deferAcknowledgement());
    }
};

} // namespace

TEST_F(SmsSocketTest, ReceivedRecordsAreAcknowledgedOnlyOnceTheirHandlerHasTakenThem)
{
    InboundWindow win;
    make();
    win.attach(*sock);
    QStringList errors;
    QObject::connect(sock.get(), &TSMSSOCKET::handlerError, &win.context,
                     [&](const QString &e) { errors << e; });
    sock->Login("abc", "pw");
    ASSERT_TRUE(gw.nextPacket());
    gw.send(FakeGateway::loginResp(0));
    ASSERT_TRUE(waitUntil([&] { return sock->isLoggedIn(); }));

    // Reports 1 to 3 (by the last digit of the number) and messages "4", "5".
    win.plan = {{2, 'f'}, {3, 'k'}, {5, 'k'}};
    QByteArray in;
    for (quint32 i = 1; i <= 3; ++i)
        in += FakeGateway::report(i, 100 + i, "1380000000" + QByteArray::number(i), "DELIVRD", 0);
    in += FakeGateway::deliver(4, "13800000009", "10086", "4") + FakeGateway::deliver(5, "13800000009", "10086", "5");
    gw.send(in);
    auto nextAck = [&] {
        auto p = gw.nextPacket();
        return p ? std::make_pair(FakeGateway::cmdOf(*p), FakeGateway::seqOf(*p)) : std::make_pair(0u, 0u);
    };
    EXPECT_EQ(nextAck(), std::make_pair(0x8000000Bu, 1u));
    EXPECT_EQ(nextAck(), std::make_pair(0x80000004u, 4u));
    ASSERT_EQ(win.kept.size(), 2u);
    EXPECT_EQ(errors, QStringList{"磁盘已满"});

    // A kept record is acknowledged when its keeper says so; the failed one never is.
    sock->acknowledge(win.kept[1]);
    EXPECT_EQ(nextAck(), std::make_pair(0x80000004u, 5u));
    sock->acknowledge(win.kept[0]);
    EXPECT_EQ(nextAck(), std::make_pair(0x8000000Bu, 3u));

    // One kept across a new connection is not acknowledged there: the gateway sends it again.
    gw.send(FakeGateway::report(6, 106, "13800000003", "DELIVRD", 0));
    ASSERT_TRUE(waitUntil([&] { return win.kept.size() == 3; }));
    sock->Logout();
    ASSERT_EQ(FakeGateway::cmdOf(*gw.nextPacket()), 2u);
    sock->Login("abc", "pw");
    ASSERT_TRUE(gw.nextPacket());
    gw.send(FakeGateway::loginResp(0));
    ASSERT_TRUE(waitUntil([&] { return sock->isLoggedIn(); }));
    // This acknowledgement belongs to the old connection and sends nothing, so the next packet is
    // the EnquireLink answer.
    sock->acknowledge(win.kept[2]);
    gw.send(FakeGateway::header(16, 9, 0, 77)); // EnquireLink: its answer must be the next packet
    EXPECT_EQ(nextAck(), std::make_pair(0x80000009u, 77u));
}

TEST_F(SmsSocketTest, AnAnswerQueuedBeforeALogoutIsNotAppliedAfterIt)
{
    login();
    // The window logs out while it handles the bulletin; a recharge answer that came right
    // behind it on the old connection is still waiting for the action thread.
    QObject bulletinContext;
    // Logging out from inside the notice for command 13 leaves the AddPoint answer, which came in
    // the same read, queued behind it.
    QObject::connect(sock.get(), &TSMSSOCKET::actionNotify, &bulletinContext, [&](quint32 c, quint32) {
        if (c == 13)
            sock->Logout();
    });
    gw.send(FakeGateway::afficheResp("公告") + FakeGateway::addPointResp(0, 777));
    ASSERT_TRUE(waitUntil([&] { return rec.hasAction(2, 0); }));
    QObject::disconnect(sock.get(), nullptr, &bulletinContext, nullptr);
    // A new session: the action thread handles its login answer after anything queued before.
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    EXPECT_EQ(FakeGateway::cmdOf(*p), 2u); // the Logout
    sock->Login("abc", "pw");
    p = gw.nextPacket();
    ASSERT_TRUE(p);
    ASSERT_EQ(FakeGateway::cmdOf(*p), 1u);
    // The new login's balance of 500 must stand; applying the old AddPoint answer would raise
    // action 15 and set 777.
    gw.send(FakeGateway::loginResp(0, "10086", "\xb2\xe2\xca\xd4", 500));
    ASSERT_TRUE(waitUntil([&] { return std::count(rec.actions.begin(), rec.actions.end(), std::make_pair(1u, 0u)) == 2; }));
    for (const auto &a : rec.actions)
        EXPECT_NE(a.first, 15u) << "recharge answer of the old connection applied";
    EXPECT_EQ(sock->session().Balance, 500);
}

// Each case has a per-part limit below two on at least one side; the login answer is refused with
// only the text action, and the socket closes.
TEST_F(SmsSocketTest, LoginWithPartLimitsBelowTwoFails)
{
    make();
    struct Case {
        int mobile, other;
    };
    for (const Case c : {Case{1, 45}, Case{70, 0}, Case{0, 0}}) {
        rec.actions.clear();
        sock->Login("abc", "pw");
        ASSERT_TRUE(gw.nextPacket());
        gw.send(FakeGateway::loginResp(0, "10086", "u", 500, c.mobile, c.other));
        ASSERT_TRUE(waitUntil([&] { return !rec.actions.empty() && sock->isClosed(); }));
        EXPECT_EQ(rec.actions, (std::vector<std::pair<quint32, quint32>>{{1u, SMS_ERR_TEXT}}));
        EXPECT_EQ(LastErrorText(), QStringLiteral("Socket异常: 网关的登录应答中每条短信的字数上限无效（移动 %1，其他 %2）")
                                       .arg(c.mobile)
                                       .arg(c.other));
        EXPECT_FALSE(sock->isLoggedIn());
    }
}
