#include "FakeGateway.h"
#include "gateway/WSocket.h"
#include <QTcpServer>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts one connection and reads nothing until the test reads its descriptor itself.
class SilentPeer : public QTcpServer {
public:
    int fd = -1;
    ~SilentPeer() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Whatever has arrived so far, without waiting.
    QByteArray readAvailable()
    {
        QByteArray out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

protected:
    void incomingConnection(qintptr descriptor) override { fd = int(descriptor); }
};

void connectTo(SilentPeer &peer, WSocket &ws)
{
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    ws.setAddr(QStringLiteral("127.0.0.1"));
    ws.setPort(QString::number(peer.serverPort()));
    int connected = -1;
    QObject context; // the recording ends with this function
    QObject::connect(&ws, &WSocket::sessionConnected, &context, [&](int e) { connected = e; });
    ws.Connect();
    ASSERT_TRUE(waitUntil([&] { return connected == 0 && peer.fd >= 0; }));
}

QByteArray pattern(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i % 97);
    return b;
}

} // namespace

// Far more than the kernel buffers of both ends hold: the peer has to read before it all fits.
TEST(WSocketWrite, SendsReturnAtOnceWhileThePeerReadsNothingAndAllArrivesInOrderLater)
{
    SilentPeer peer;
    WSocket ws;
    ASSERT_NO_FATAL_FAILURE(connectTo(peer, ws));

    constexpr int chunk = 16 << 20;
    const QByteArray fromMain = pattern(chunk, 'a'), fromWorker = pattern(chunk, 'A'),
                     last = pattern(1000, '0');
    EXPECT_EQ(ws.Send(fromMain), chunk);
    qint64 workerSent = -1;
    std::thread worker([&] { workerSent = ws.Send(fromWorker); });
    worker.join();
    EXPECT_EQ(workerSent, chunk);
    EXPECT_EQ(ws.Send(last), last.size());
    EXPECT_GT(ws.bytesPending(), 0);

    QByteArray received;
    const qsizetype total = 2 * chunk + last.size();
    ASSERT_TRUE(waitUntil(
        [&] {
            received += peer.readAvailable();
            return received.size() >= total;
        },
        60000))
        << received.size();
    EXPECT_TRUE(received == fromMain + fromWorker + last);
    EXPECT_EQ(ws.bytesPending(), 0);
    ws.CloseAndWait();
}

// The gateway is still sending (reports, say) when the client writes its last acknowledgements
// and closes: a reset would make the peer drop them unread.
TEST(WSocketWrite, ClosingHandsTheLastBytesToAPeerThatIsStillSending)
{
    SilentPeer peer;
    WSocket ws;
    ASSERT_NO_FATAL_FAILURE(connectTo(peer, ws));

    const QByteArray flood = pattern(256 << 10, 'r');
    ASSERT_EQ(::send(peer.fd, flood.constData(), size_t(flood.size()), 0), flood.size());
    const QByteArray last = pattern(4096, 'k');
    EXPECT_EQ(ws.Send(last), last.size());
    ws.CloseAndWait(); // with the flood still unread

    QByteArray received;
    bool endOfStream = false, reset = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    received.append(buf, n);
                    continue;
                }
                endOfStream = n == 0;
                reset = n < 0 && errno == ECONNRESET;
                break;
            }
            if (endOfStream) // the peer answers the client's close with its own
                ::shutdown(peer.fd, SHUT_WR);
            return endOfStream || reset;
        },
        10000));
    EXPECT_FALSE(reset);
    EXPECT_TRUE(received == last) << received.size();
}
