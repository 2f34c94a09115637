/*
 * Wraps a QTcpSocket owned by the object's thread. Connect checks the address, port and SOCKS
 * settings, then connects to the proxy or the gateway. The result is reported once through
 * sessionConnected: after the connection, a connect time-out, an error, an early disconnect or the
 * end of the SOCKS exchange. A loss after that is reported through sessionClosed. Send called from
 * other threads appends to m_outgoing under m_writeLock and posts one flushOutgoing. While m_socks
 * is not Off, incoming bytes drive a SOCKS 4, 4A or 5 exchange, and bytes after the proxy's reply
 * wait in m_pending for Receive. closeSocket hands a connected socket to lingerClose.
 */
#include "gateway/WSocket.h"
#include "common/VelaroError.h"
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <sys/socket.h>
#include <utility>

namespace {

// The operating system's codes as the protocol client reports them (Windows Sockets numbering).
int codeFor(QAbstractSocket::SocketError e, bool wasConnected)
{
    // NetworkError and unlisted errors depend on whether the session was up. For example,
    // NetworkError gives 10065 before the connect and 10054 after it.
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061;
    case QAbstractSocket::HostNotFoundError:
        return 11001;
    case QAbstractSocket::SocketTimeoutError:
        return 10060;
    case QAbstractSocket::NetworkError:
        return wasConnected ? 10054 : 10065;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045;
    default:
        return wasConnected ? 10054 : 10060;
    }
}

bool validPort(const QString &text, quint16 *port)
{
    // Surrounding spaces are ignored. Non-numbers, 0 and values above 65535 fail, for example
    // "65536". *port is written only on success.
    bool ok = false;
    const uint p = text.trimmed().toUInt(&ok);
    if (!ok || p == 0 || p > 65535)
        return false;
    *port = quint16(p);
    return true;
}

} // namespace

WSocket::WSocket(QObject *parent) : QObject(parent)
{
    // One shot bounds the whole connect. With a proxy, the timer keeps running through the SOCKS
    // exchange and stops only in finish or on failure.
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &WSocket::onConnectTimeout);
}

namespace {
// Sockets closed but still handing their last bytes to the peer.
QList<QPointer<QTcpSocket>> &lingering()
{
    // One list shared by all WSocket objects and created on first use. A QPointer entry turns null
    // once its socket is deleted.
    static QList<QPointer<QTcpSocket>> list;
    return list;
}
} // namespace

void WSocket::lingerClose(QTcpSocket *s)
{
    // Closing a socket that still holds unread data from the peer resets the connection, and the
    // peer then drops what it has not read yet: the last acknowledgements and the Logout. So the
    // socket writes what it has, closes its sending half, and reads (and drops) until the peer
    // closes; a peer that never does is cut off after a while.
    s->setParent(nullptr);
    // Entries whose sockets are already gone are pruned before adding, so the list does not grow
    // without bound.
    lingering().removeAll(QPointer<QTcpSocket>());
    lingering().append(s);
    // Half-closes once every queued byte has left and the socket is still connected. The property
    // makes this happen once, although bytesWritten fires repeatedly.
    auto shutDownWhenWritten = [s] {
        if (s->bytesToWrite() == 0 && s->state() == QAbstractSocket::ConnectedState &&
            !s->property("velaroHalfClosed").toBool()) {
            s->setProperty("velaroHalfClosed", true);
            ::shutdown(int(s->socketDescriptor()), SHUT_WR);
        }
    };
    // Incoming bytes are read and dropped, so no unread data is left when the socket finally
    // closes.
    QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
    QObject::connect(s, &QTcpSocket::bytesWritten, s, shutDownWhenWritten);
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [s] {
        s->abort();
        s->deleteLater();
    });
    // lingerMs bounds the wait for a peer that never closes. With s as context, the lambda does
    // not run after s is deleted.
    QTimer::singleShot(lingerMs, s, [s] {
        s->abort();
        s->deleteLater();
    });
    // Calling shutDownWhenWritten directly covers the case where nothing is left to write, where
    // bytesWritten would never fire.
    s->flush();
    s->readAll();
    shutDownWhenWritten();
}

void WSocket::waitForLingeringCloses(int ms)
{
    // One deadline covers every socket, so the total wait is at most ms rather than ms per socket.
    QDeadlineTimer deadline(ms);
    for (const QPointer<QTcpSocket> &p : std::as_const(lingering())) {
        if (!p)
            continue;
        // Blocking waits let this work at program end. The loop ends when the peer closes, the
        // deadline passes, or no data arrives while nothing is left to write.
        while (p && p->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            if (p->bytesToWrite() > 0)
                p->waitForBytesWritten(int(deadline.remainingTime()));
            else if (!p->waitForReadyRead(int(deadline.remainingTime())))
                break;
            if (p)
                p->readAll();
        }
        // A socket still open at this point is cut off.
        if (p)
            p->abort();
    }
    lingering().removeAll(QPointer<QTcpSocket>());
}

WSocket::~WSocket()
{
    // closeSocket moves a connected socket into the lingering list first, so the wait below covers
    // it too.
    closeSocket();
    // The program is ending: the last bytes get a short while to reach the peer.
    waitForLingeringCloses(1000);
}

QString WSocket::errorDescription(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("没有错误");
    case 10013:
        return QStringLiteral("访问被拒绝");
    case 10048:
        return QStringLiteral("地址已被使用");
    case 10049:
        return QStringLiteral("无法分配请求的地址");
    case 10053:
        return QStringLiteral("连接被本机中止");
    case 10054:
        return QStringLiteral("连接被对方重置");
    case 10055:
        return QStringLiteral("系统缓冲区不足");
    case 10060:
        return QStringLiteral("连接超时");
    case 10061:
        return QStringLiteral("连接被拒绝");
    case 10065:
        return QStringLiteral("无法到达主机");
    case 11001:
        return QStringLiteral("找不到主机");
    case socksProtocolError:
        return QStringLiteral("代理服务器协议错误");
    case socksVersionError:
        return QStringLiteral("代理服务器版本不符");
    case socksAuthMethodError:
        return QStringLiteral("代理服务器不接受所用的验证方式");
    case socksGeneralFailure:
        return QStringLiteral("代理服务器一般性错误");
    case socksConnectionNotAllowed:
        return QStringLiteral("代理服务器规则不允许此连接");
    case socksNetworkUnreachable:
        return QStringLiteral("代理服务器无法到达目标网络");
    case socksHostUnreachable:
        return QStringLiteral("代理服务器无法到达目标主机");
    case socksConnectionRefused:
        return QStringLiteral("目标主机拒绝了代理服务器的连接");
    case socksTtlExpired:
        return QStringLiteral("代理连接超过生存时间");
    case socksUnknownCommand:
        return QStringLiteral("代理服务器不支持该命令");
    case socksUnknownAddressType:
        return QStringLiteral("代理服务器不支持该地址类型");
    case socksRejectedOrFailed:
        return QStringLiteral("代理服务器拒绝了请求");
    case socksAuthenticationFailed:
        return QStringLiteral("代理服务器用户名或密码错误");
    case socksTimeout:
        return QStringLiteral("代理服务器没有应答");
    case socksHostNotFound:
        return QStringLiteral("找不到网关主机：SOCKS4 代理需要本机能解析网关的主机名");
    default:
        // Any code without a text shows its number.
        return QStringLiteral("网络错误 %1").arg(code);
    }
}

void WSocket::setState(State s)
{
    // The exchange compares with the previous state in one step. stateChanged fires only on a real
    // change.
    const State old = m_state.exchange(s);
    if (old != s)
        Q_EMIT stateChanged(int(old), int(s));
}

void WSocket::Connect()
{
    // Every check below throws before anything is changed, so a rejected call leaves the object as
    // it was.
    if (!isClosed())
        throw VelaroError(QStringLiteral("连接已经打开"));
    const bool viaSocks = !m_socksServer.trimmed().isEmpty();
    quint16 targetPort = 0, socksPort = 0;
    if (m_addr.trimmed().isEmpty())
        throw VelaroError(QStringLiteral("没有指定服务器地址"));
    if (!validPort(m_port, &targetPort))
        throw VelaroError(QStringLiteral("端口“%1”无效").arg(m_port));
    if (viaSocks && !validPort(m_socksPort, &socksPort))
        throw VelaroError(QStringLiteral("代理端口“%1”无效").arg(m_socksPort));
    // The level must match exactly, so "4a" or "5 " is rejected.
    if (viaSocks && m_socksLevel != QLatin1String("4") && m_socksLevel != QLatin1String("4A") &&
        m_socksLevel != QLatin1String("5"))
        throw VelaroError(QStringLiteral("不支持的 SOCKS 版本“%1”").arg(m_socksLevel));

    // Resets what a previous session left: proxy state, buffered proxy bytes and unread data.
    closeSocket();
    m_lastError = 0;
    m_connectReported = false;
    m_socks = Socks::Off;
    m_socksBuf.clear();
    m_pending.clear();
    m_sock = new QTcpSocket(this);
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_sock, &QTcpSocket::connected, this, &WSocket::onConnected);
    connect(m_sock, &QTcpSocket::readyRead, this, &WSocket::onReadyRead);
    connect(m_sock, &QTcpSocket::disconnected, this, &WSocket::onDisconnected);
    connect(m_sock, &QTcpSocket::errorOccurred, this, &WSocket::onError);
    // Listeners see opened and then connecting, in that order.
    setState(wsOpened);
    setState(wsConnecting);
    m_connectTimer.start(m_connectTimeoutMs);
    // With a proxy, the TCP connection goes to the proxy, and the gateway address travels later in
    // the SOCKS request.
    if (viaSocks)
        m_sock->connectToHost(m_socksServer.trimmed(), socksPort);
    else
        m_sock->connectToHost(m_addr.trimmed(), targetPort);
}

void WSocket::onConnected()
{
    {
        // Send accepts bytes from here on. The SOCKS requests also go through Send, so this must
        // come before socksStart.
        std::lock_guard<std::mutex> g(m_writeLock);
        m_writable = true;
        m_outgoing.clear();
    }
    if (!m_socksServer.trimmed().isEmpty()) {
        setState(wsSocksConnected);
        socksStart();
        return;
    }
    // Without a proxy the connect is complete here.
    m_connectTimer.stop();
    setState(wsConnected);
    m_connectReported = true;
    Q_EMIT sessionConnected(0);
}

void WSocket::failConnect(int code)
{
    m_connectTimer.stop();
    // m_lastError keeps the code for callers. The socket is closed before the signal, so a handler
    // already sees it closed and may call Connect again.
    m_lastError = code;
    closeSocket();
    m_connectReported = true;
    Q_EMIT sessionConnected(code);
}

void WSocket::onConnectTimeout()
{
    // During the SOCKS exchange, a time-out is reported as the proxy's and also goes out through
    // socksErrorOccurred.
    if (m_socks != Socks::Off)
        socksFail(socksTimeout, errorDescription(socksTimeout));
    else
        failConnect(10060);
}

void WSocket::onError()
{
    if (!m_sock)
        return;
    const auto err = m_sock->error();
    // An orderly close by the peer is left to onDisconnected, so it is reported with code 0 rather
    // than as an error.
    if (err == QAbstractSocket::RemoteHostClosedError && state() == wsConnected)
        return; // disconnected() reports the orderly close
    const bool wasConnected = state() == wsConnected;
    const int code = codeFor(err, wasConnected);
    // Before the connect is reported, an error ends the attempt through sessionConnected.
    // Afterwards it ends the session through sessionClosed.
    if (!m_connectReported) {
        if (m_socks != Socks::Off)
            socksFail(socksProtocolError, m_sock->errorString());
        else
            failConnect(code);
        return;
    }
    m_lastError = code;
    closeSocket();
    Q_EMIT sessionClosed(code);
}

void WSocket::onDisconnected()
{
    // A disconnect that arrives after closeSocket has already run reports nothing.
    if (!m_sock || isClosed())
        return;
    // A peer that closes before the connect was reported is treated as a refusal (10061), or as a
    // proxy protocol error during the SOCKS exchange.
    if (!m_connectReported) {
        if (m_socks != Socks::Off)
            socksFail(socksProtocolError, errorDescription(socksProtocolError));
        else
            failConnect(10061);
        return;
    }
    closeSocket();
    Q_EMIT sessionClosed(0);
}

void WSocket::closeSocket()
{
    // The timer and any pending name lookup are stopped, so neither calls back after the close.
    m_connectTimer.stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    QByteArray last;
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        // Cleared first, so Send from other threads returns 0 from here on. Bytes already queued
        // are taken out to be written last.
        m_writable = false;
        last = std::exchange(m_outgoing, QByteArray());
    }
    if (m_sock) {
        QTcpSocket *s = m_sock;
        m_sock = nullptr;
        // Signals from the old socket, while it lingers or is aborted, no longer reach this
        // object's handlers.
        s->disconnect(this);
        if (s->state() == QAbstractSocket::ConnectedState) {
            // Other threads' queued bytes are written before lingering, so they still reach the
            // peer.
            if (!last.isEmpty())
                s->write(last);
            lingerClose(s);
        } else {
            s->abort();
            s->deleteLater();
        }
    }
    m_socks = Socks::Off;
    if (state() != wsClosed)
        setState(wsClosed);
}

void WSocket::CloseAndWait()
{
    // sessionClosed(0) is emitted only for a session that was open and whose connect had been
    // reported.
    const bool wasOpen = !isClosed();
    closeSocket();
    if (wasOpen && m_connectReported)
        Q_EMIT sessionClosed(0);
}

qint64 WSocket::Send(const QByteArray &bytes)
{
    // Called from another thread: the bytes are queued and their size is returned as sent. One
    // flushOutgoing is posted, however many calls come before it runs.
    if (QThread::currentThread() != thread()) {
        // Workers hand their bytes to the main thread, which owns the socket; nobody waits
        // for the peer to read.
        std::lock_guard<std::mutex> g(m_writeLock);
        if (!m_writable)
            return 0;
        m_outgoing += bytes;
        if (!m_flushPosted) {
            m_flushPosted = true;
            QMetaObject::invokeMethod(this, &WSocket::flushOutgoing, Qt::QueuedConnection);
        }
        return bytes.size();
    }
    QByteArray data;
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        // Returns 0 when not writable or when the write fails. Otherwise it returns the caller's
        // byte count, even though earlier queued bytes went out too.
        if (!m_writable || !m_sock)
            return 0;
        // Bytes of earlier calls from other threads go first.
        data = std::exchange(m_outgoing, QByteArray());
    }
    data += bytes;
    if (m_sock->write(data) < 0)
        return 0;
    m_sock->flush();
    return bytes.size();
}

void WSocket::flushOutgoing()
{
    QByteArray data;
    {
        std::lock_guard<std::mutex> g(m_writeLock);
        // The flag is cleared under the lock first, so a Send after this point posts a new flush.
        m_flushPosted = false;
        if (!m_writable || !m_sock)
            return;
        data = std::exchange(m_outgoing, QByteArray());
    }
    if (data.isEmpty())
        return;
    m_sock->write(data);
    m_sock->flush();
}

qint64 WSocket::bytesPending() const
{
    std::lock_guard<std::mutex> g(m_writeLock);
    // Counts both the bytes other threads queued and the bytes the socket has not yet written.
    return m_outgoing.size() + (m_sock ? m_sock->bytesToWrite() : 0);
}

QByteArray WSocket::Receive()
{
    // Bytes that followed the proxy's reply come first. While a SOCKS exchange runs, nothing is
    // read from the socket here.
    QByteArray out = std::move(m_pending);
    m_pending.clear();
    if (m_sock && m_socks == Socks::Off)
        out += m_sock->readAll();
    return out;
}

void WSocket::onReadyRead()
{
    if (!m_sock)
        return;
    if (m_socks != Socks::Off) {
        m_socksBuf += m_sock->readAll();
        socksStep();
        return;
    }
    // Only signals. The reader collects the bytes with Receive.
    if (state() == wsConnected)
        Q_EMIT dataAvailable();
}

// ---- SOCKS exchange ---------------------------------------------------------------------

void WSocket::socksFail(int code, const QString &text)
{
    // socksErrorOccurred comes before failConnect's sessionConnected, and both carry the same
    // code.
    Q_EMIT socksErrorOccurred(code, text);
    failConnect(code);
}

void WSocket::socksStart()
{
    m_socksBuf.clear();
    const QString host = m_addr.trimmed();
    if (m_socksLevel == QLatin1String("5")) {
        // SOCKS5 greeting: version 5, the method count, then no authentication, plus
        // username/password when UserCode is chosen.
        QByteArray greet("\x05", 1);
        if (m_socksAuth == SocksAuthentication::UserCode)
            greet += QByteArray("\x02\x00\x02", 3);
        else
            greet += QByteArray("\x01\x00", 2);
        m_socks = Socks::Greeting5;
        Send(greet);
        return;
    }
    QHostAddress ip(host);
    // An IPv4 literal goes straight into the request for both 4 and 4A.
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        sendSocks4(ip, QByteArray());
        return;
    }
    // SOCKS4A lets the server resolve the name; SOCKS4 carries an IPv4 address only, so the
    // name is resolved here first.
    if (m_socksLevel == QLatin1String("4A")) {
        sendSocks4(QHostAddress(), host.toUtf8());
        return;
    }
    m_socks = Socks::Resolve4;
    // A result counts only for the current lookup while still in Resolve4. The first IPv4 address
    // is used, and none at all gives socksHostNotFound.
    m_lookupId = QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) {
        if (info.lookupId() != m_lookupId || m_socks != Socks::Resolve4)
            return;
        m_lookupId = -1;
        for (const QHostAddress &a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                return sendSocks4(a, QByteArray());
        socksFail(socksHostNotFound, errorDescription(socksHostNotFound));
    });
}

void WSocket::sendSocks4(const QHostAddress &target, const QByteArray &name)
{
    quint16 port = 0;
    // m_port was checked in Connect, so this succeeds.
    validPort(m_port, &port);
    // SOCKS4 request: version 4 and connect, then the port high byte first. For example, 7890
    // becomes 0x1E 0xD2.
    QByteArray req("\x04\x01", 2);
    req.append(char(port >> 8)).append(char(port & 0xFF));
    const QByteArray user =
        m_socksAuth == SocksAuthentication::UserCode ? m_socksUser.toUtf8() : QByteArray();
    if (!name.isEmpty()) {
        req += QByteArray("\x00\x00\x00\x01", 4);
        req += user + QByteArray(1, '\0') + name + QByteArray(1, '\0');
    } else {
        const quint32 a = target.toIPv4Address();
        req.append(char(a >> 24)).append(char(a >> 16)).append(char(a >> 8)).append(char(a));
        req += user + QByteArray(1, '\0');
    }
    m_socks = Socks::Connect4;
    Send(req);
}

void WSocket::sendSocksConnect5()
{
    const QString host = m_addr.trimmed();
    quint16 port = 0;
    validPort(m_port, &port);
    // SOCKS5 connect: version, command, a reserved zero, then address type 1 with four bytes or
    // type 3 with a length byte and the name.
    QByteArray req("\x05\x01\x00", 3);
    QHostAddress ip(host);
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 a = ip.toIPv4Address();
        req.append('\x01').append(char(a >> 24)).append(char(a >> 16)).append(char(a >> 8)).append(char(a));
    } else {
        const QByteArray name = host.toUtf8();
        // The name length must fit in one byte, so names longer than 255 bytes fail.
        if (name.size() > 255) {
            socksFail(socksUnknownAddressType, errorDescription(socksUnknownAddressType));
            return;
        }
        req.append('\x03').append(char(name.size())).append(name);
    }
    req.append(char(port >> 8)).append(char(port & 0xFF));
    m_socks = Socks::Connect5;
    Send(req);
}

void WSocket::socksStep()
{
    // Bytes past the proxy's reply already belong to the gateway, so they are kept. dataAvailable
    // is raised for them because no new readyRead may come.
    auto finish = [this](qsizetype used) {
        m_pending = m_socksBuf.mid(used);
        m_socksBuf.clear();
        m_socks = Socks::Off;
        m_connectTimer.stop();
        setState(wsConnected);
        m_connectReported = true;
        Q_EMIT socksConnected(0);
        Q_EMIT sessionConnected(0);
        if (!m_pending.isEmpty())
            Q_EMIT dataAvailable();
    };
    switch (m_socks) {
    case Socks::Off:
    case Socks::Resolve4: // the proxy has nothing to say before the request
        return;
    case Socks::Connect4: {
        // A SOCKS4 reply is eight bytes. Until all of them have arrived, the step waits for more.
        if (m_socksBuf.size() < 8)
            return;
        if (m_socksBuf[0] != 0)
            return socksFail(socksVersionError, errorDescription(socksVersionError));
        const uchar status = uchar(m_socksBuf[1]);
        // 90 is the granted status. Any other value fails.
        if (status != 90)
            return socksFail(socksRejectedOrFailed, errorDescription(socksRejectedOrFailed));
        return finish(8);
    }
    case Socks::Greeting5: {
        if (m_socksBuf.size() < 2)
            return;
        if (m_socksBuf[0] != 5)
            return socksFail(socksVersionError, errorDescription(socksVersionError));
        const uchar method = uchar(m_socksBuf[1]);
        // The two bytes are removed, so the next reply is parsed from the start of the buffer.
        m_socksBuf.remove(0, 2);
        if (method == 0x00) {
            Q_EMIT socksAuthStateChanged(socksAuthNotRequired);
            sendSocksConnect5();
            return;
        }
        // Username/password is answered only when it was offered. The request is version 1, then
        // the user and the password, each length-prefixed and capped at 255 bytes.
        if (method == 0x02 && m_socksAuth == SocksAuthentication::UserCode) {
            Q_EMIT socksAuthStateChanged(socksAuthStart);
            const QByteArray u = m_socksUser.toUtf8().left(255), p = m_socksPassword.toUtf8().left(255);
            QByteArray auth("\x01", 1);
            auth.append(char(u.size())).append(u).append(char(p.size())).append(p);
            m_socks = Socks::Auth5;
            Send(auth);
            return;
        }
        return socksFail(socksAuthMethodError, errorDescription(socksAuthMethodError));
    }
    case Socks::Auth5: {
        if (m_socksBuf.size() < 2)
            return;
        // The second byte is the status, and 0 means success.
        const bool ok = m_socksBuf[1] == 0;
        m_socksBuf.remove(0, 2);
        if (!ok) {
            Q_EMIT socksAuthStateChanged(socksAuthFailure);
            return socksFail(socksAuthenticationFailed, errorDescription(socksAuthenticationFailed));
        }
        Q_EMIT socksAuthStateChanged(socksAuthSuccess);
        sendSocksConnect5();
        return;
    }
    case Socks::Connect5: {
        if (m_socksBuf.size() < 5)
            return;
        if (m_socksBuf[0] != 5)
            return socksFail(socksVersionError, errorDescription(socksVersionError));
        const uchar rep = uchar(m_socksBuf[1]);
        if (rep != 0) {
            // Reply codes 1 to 8 are offset from socksGeneralFailure. For example, 5 gives
            // socksGeneralFailure + 4. Larger codes become socksRejectedOrFailed.
            const int code = rep <= 8 ? socksGeneralFailure + rep - 1 : socksRejectedOrFailed;
            return socksFail(code, errorDescription(code));
        }
        const uchar atyp = uchar(m_socksBuf[3]);
        // The reply length is 4 header bytes, the bound address (4, 16, or a length byte plus the
        // name) and 2 port bytes. For example, IPv4 needs 10.
        qsizetype need = 0;
        if (atyp == 1)
            need = 4 + 4 + 2;
        else if (atyp == 4)
            need = 4 + 16 + 2;
        else if (atyp == 3)
            need = 4 + 1 + uchar(m_socksBuf[4]) + 2;
        else
            return socksFail(socksUnknownAddressType, errorDescription(socksUnknownAddressType));
        if (m_socksBuf.size() < need)
            return;
        return finish(need);
    }
    }
}
