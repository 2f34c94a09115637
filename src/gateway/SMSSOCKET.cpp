#include "gateway/SMSSOCKET.h"
#include "common/HomeFolder.h"
#include "common/VelaroError.h"
#include "gateway/TActionThread.h"
#include "gateway/TEnquireLinkThread.h"
#include "gateway/TRecvThread.h"
#include "gateway/TSendThread.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

// Diagnostics stay silent unless QT_LOGGING_RULES="velaro.gateway.debug=true" asks for them.
Q_LOGGING_CATEGORY(lcGateway, "velaro.gateway", QtInfoMsg)

using namespace Gateway;

// ---- TSMSSOCKET ----------------------------------------------------------------------------

int ProxyKindFromName(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("HTTP"))
        return ProxyHttp;
    if (n == QLatin1String("SOCKS4"))
        return ProxySocks4;
    if (n == QLatin1String("SOCKS4A"))
        return ProxySocks4A;
    if (n == QLatin1String("SOCKS5"))
        return ProxySocks5;
    return ProxyNone;
}

TSMSSOCKET::TSMSSOCKET(GatewayTimings timings, QObject *parent)
    : WSocket(parent), m_timings(timings), m_events(std::make_shared<WorkerEvents>())
{
    setConnectTimeout(m_timings.connectTimeoutMs);
    connect(this, &WSocket::sessionConnected, this, &TSMSSOCKET::onSessionConnected);
    connect(this, &WSocket::sessionClosed, this, &TSMSSOCKET::onSessionClosed);
    connect(this, &WSocket::dataAvailable, this, &TSMSSOCKET::onDataAvailable);
    connect(this, &WSocket::socketError, this, &TSMSSOCKET::onSocketError);
    connect(this, &WSocket::socksConnected, this,
            [](int code) { qCDebug(lcGateway) << "SocksConnected : " << code; });
    connect(this, &WSocket::socksErrorOccurred, this, [](int code, const QString &text) {
        qCDebug(lcGateway).noquote() << "SocksError : " + QString::number(code) + " ; Msg=" + text;
    });
    connect(this, &WSocket::socksAuthStateChanged, this, [](int s) {
        static const char *const names[] = {"socksAuthStart", "socksAuthSuccess", "socksAuthFailure",
                                            "socksAuthNotRequired"};
        qCDebug(lcGateway) << (s >= 0 && s < 4 ? names[s] : "Unknown SocksAuthState");
    });
    m_actionThread = std::make_unique<TActionThread>(*this);
    m_keepAliveThread = std::make_unique<TEnquireLinkThread>(*this);
    m_recvThread = std::make_unique<TRecvThread>(*this);
    m_actionThread->start();
    m_keepAliveThread->start();
    m_recvThread->start();
}

TSMSSOCKET::~TSMSSOCKET()
{
    try {
        if (isLoggedIn())
            Logout();
        else if (!isClosed())
            CloseAndWait();
    } catch (...) {
    }
    // Workers blocked on a window message give up once this is set, so joining cannot deadlock.
    m_events->appQuit = true;
    for (Worker *w : std::initializer_list<Worker *>{m_actionThread.get(), m_keepAliveThread.get(), m_recvThread.get()}) {
        w->terminate();
        w->join();
    }
    std::vector<std::unique_ptr<TSendThread>> threads;
    {
        std::lock_guard<std::mutex> g(m_sendThreadsLock);
        threads.swap(m_sendThreads);
    }
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
        (*it)->post({WM_EndSendThread, 0, 0, {}});
        (*it)->terminate();
        (*it)->join();
    }
}

void TSMSSOCKET::deliver(const std::function<void()> &fn)
{
    if (QThread::currentThread() == thread()) {
        try {
            fn();
        } catch (const VelaroError &e) {
            emit handlerError(e.text());
        } catch (const std::exception &e) {
            emit handlerError(QString::fromLocal8Bit(e.what()));
        }
        return;
    }
    struct Sync {
        std::mutex m;
        std::condition_variable cv;
        bool running = false, done = false, abandoned = false;
    };
    auto s = std::make_shared<Sync>();
    QPointer<TSMSSOCKET> self(this);
    QMetaObject::invokeMethod(
        this,
        [s, fn, self] {
            {
                std::lock_guard<std::mutex> g(s->m);
                if (s->abandoned)
                    return;
                s->running = true;
            }
            QString error;
            try {
                fn();
            } catch (const VelaroError &e) {
                error = e.text();
            } catch (const std::exception &e) {
                error = QString::fromLocal8Bit(e.what());
            }
            {
                std::lock_guard<std::mutex> g(s->m);
                s->done = true;
            }
            s->cv.notify_all();
            if (!error.isEmpty() && self)
                emit self->handlerError(error);
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> l(s->m);
    while (!s->done) {
        if (m_events->appQuit && !s->running) {
            s->abandoned = true;
            return;
        }
        s->cv.wait_for(l, std::chrono::milliseconds(m_timings.pollMs));
    }
}

void TSMSSOCKET::notifyAction(quint32 commandId, quint32 status)
{
    deliver([&] { emit actionNotify(commandId, status); });
}

void TSMSSOCKET::setStatus(TSMSStatus s)
{
    m_status = s;
    deliver([&] { emit smsStatusChanged(int(s)); });
}

qint64 TSMSSOCKET::sendPacket(const QByteArray &packet)
{
    const qint64 n = Send(packet);
    if (n != packet.size())
        qCDebug(lcGateway).noquote()
            << QStringLiteral("发送长度不一致,要求:%1,实际:%2").arg(packet.size()).arg(n);
    return n;
}

TSessionInfo TSMSSOCKET::session() const
{
    std::lock_guard<std::mutex> g(m_sessionLock);
    return m_session;
}

bool TSMSSOCKET::isLoggedIn() const
{
    std::lock_guard<std::mutex> g(m_sessionLock);
    return !m_session.CustomerNo.isEmpty();
}

QByteArray TSMSSOCKET::FilterString() const
{
    std::lock_guard<std::mutex> g(m_sessionLock);
    return m_filterString;
}

QString TSMSSOCKET::Affiche() const
{
    std::lock_guard<std::mutex> g(m_sessionLock);
    return m_affiche;
}

bool TSMSSOCKET::keepAliveActive() const { return m_keepAliveThread->active; }

quint32 TSMSSOCKET::NextSequenceNo()
{
    std::lock_guard<std::mutex> g(m_sequenceLock);
    return ++m_sequence;
}

void TSMSSOCKET::setSendThreadCount(int v)
{
    if (v < 0)
        v = 0;
    std::lock_guard<std::mutex> g(m_sendThreadsLock);
    const int c = int(m_sendThreads.size());
    if (v < c) {
        for (int i = 0; i < c; ++i)
            m_sendThreads[size_t(i)]->active = i < v;
    } else {
        for (int i = c; i < v; ++i) {
            m_sendThreads.push_back(std::make_unique<TSendThread>(*this));
            m_sendThreads.back()->start();
        }
        for (auto &t : m_sendThreads)
            t->active = true;
    }
    m_sendThreadCount = v;
}

int TSMSSOCKET::SendThreadActiveCount() const
{
    std::lock_guard<std::mutex> g(m_sendThreadsLock);
    int n = 0;
    for (const auto &t : m_sendThreads)
        n += t->active ? 1 : 0;
    return n;
}

void TSMSSOCKET::SetConnection(const QString &host, const QString &port, int sendThreads,
                               const TProxyInfo &proxy, int proxyKind)
{
    if (!isClosed())
        CloseAndWait();
    setAddr(host);
    setPort(port);
    m_targetHost = host;
    m_targetPort = port;
    m_httpStage = 0;
    setSocksLevel(QStringLiteral("5"));
    setSocksAuthentication(SocksAuthentication::None);
    setSocksServer(QString());
    setSocksPort(QString());
    setSocksUsercode(QString());
    setSocksPassword(QString());
    switch (proxyKind) {
    case ProxySocks4A:
        setSocksLevel(QStringLiteral("4A"));
        setSocksAuthentication(SocksAuthentication::UserCode);
        setSocksServer(proxy.Host);
        setSocksPort(proxy.Port);
        setSocksUsercode(proxy.User);
        setSocksPassword(proxy.Password);
        break;
    case ProxySocks4:
        setSocksLevel(QStringLiteral("4"));
        setSocksServer(proxy.Host);
        setSocksPort(proxy.Port);
        break;
    case ProxySocks5:
        setSocksServer(proxy.Host);
        setSocksPort(proxy.Port);
        if (!proxy.User.isEmpty()) {
            setSocksAuthentication(SocksAuthentication::UserCode);
            setSocksUsercode(proxy.User);
            setSocksPassword(proxy.Password);
        }
        break;
    case ProxyHttp:
        m_httpStage = 1;
        setAddr(proxy.Host);
        setPort(proxy.Port);
        m_proxyUser = proxy.User;
        m_proxyPassword = proxy.Password;
        break;
    default: break;
    }
    m_status = ssUnLogin;
    setSendThreadCount(sendThreads);
}

void TSMSSOCKET::pulseLogOut()
{
    ++m_events->logoutGeneration;
    m_actionThread->nudge();
}

void TSMSSOCKET::Login(const QString &loginName, const QString &password)
{
    if (!isClosed()) {
        m_actionQueue.Clear();
        pulseLogOut();
        CloseAndWait();
    }
    ++m_connection;
    m_recvThread->RecvQueue.Clear();
    {
        std::lock_guard<std::mutex> g(m_sessionLock);
        m_session.LoginName = loginName;
        m_session.Password = password;
        m_filterString.clear(); // each session's list replaces the last one
    }
    m_rx.clear();
    m_proxyRefused = false;
    // A name or password the Login packet cannot carry is refused before connecting.
    QString why;
    if (!BuildLogin(loginName, password, &why)) {
        SetLastErrorText(QStringLiteral("Socket异常: ") + why);
        notifyAction(Cmd::Login, SMS_ERR_TEXT);
        return;
    }
    if (m_httpStage == 2)
        m_httpStage = 1;
    try {
        Connect();
    } catch (const VelaroError &e) {
        SetLastErrorText(QStringLiteral("Socket异常: ") + e.text());
        notifyAction(Cmd::Login, SMS_ERR_TEXT);
    }
}

void TSMSSOCKET::onSessionConnected(int error)
{
    if (error != 0) {
        qCDebug(lcGateway) << "SessionConnected; ErrCode:= " << error;
        notifyAction(Cmd::Login, quint32(error));
        return;
    }
    if (m_httpStage == 1) {
        sendConnectRequest();
        m_httpStage = 2;
        return;
    }
    queueLogin();
}

void TSMSSOCKET::sendConnectRequest()
{
    const QString target = m_targetHost + QLatin1Char(':') + m_targetPort;
    QByteArray req = "CONNECT " + target.toUtf8() + " HTTP/1.1\r\n";
    if (m_proxyUser.trimmed().isEmpty())
        req += "Host: " + target.toUtf8() + "\r\n\r\n";
    else
        req += "Proxy-Authorization: Basic " + (m_proxyUser + QLatin1Char(':') + m_proxyPassword).toUtf8().toBase64() +
               "\r\n\r\n";
    Send(req);
}

void TSMSSOCKET::queueLogin()
{
    QTimer::singleShot(m_timings.loginDelayMs, this, [this] {
        if (isClosed())
            return;
        const TSessionInfo s = session();
        QString why;
        const auto packet = BuildLogin(s.LoginName, s.Password, &why);
        if (!packet) {
            SetLastErrorText(QStringLiteral("Socket异常: ") + why);
            notifyAction(Cmd::Login, SMS_ERR_TEXT);
            return;
        }
        m_actionQueue.Add(*packet);
        m_actionThread->nudge();
    });
}

void TSMSSOCKET::handleProxyReply()
{
    // The reply may come in pieces: decide once its header is complete (or 1024 bytes came).
    const qsizetype end = m_rx.indexOf("\r\n\r\n");
    if (end < 0 && m_rx.size() < 1024)
        return;
    const qsizetype used = end < 0 ? qMin<qsizetype>(m_rx.size(), 1024) : end + 4;
    const QByteArray text = m_rx.left(qMin<qsizetype>(used, 1024));
    m_rx.remove(0, used);
    m_httpStage = 0;
    if (text.left(4).toLower() == "http" && text.contains(" 200 ")) {
        queueLogin();
        return;
    }
    // What follows (the proxy's error page) is no gateway data.
    m_proxyRefused = true;
    m_rx.clear();
    SetLastErrorText(QStringLiteral("http代理连接目标服务器失败,原因未知"));
    notifyAction(Cmd::Login, SMS_ERR_TEXT);
}

void TSMSSOCKET::onDataAvailable()
{
    m_rx += Receive();
    if (m_proxyRefused) {
        m_rx.clear();
        return;
    }
    if (m_httpStage != 0) {
        handleProxyReply();
        if (m_httpStage != 0)
            return;
    }
    qsizetype offset = 0;
    while (!isClosed()) {
        const Frame f = NextFrame(QByteArrayView(m_rx).sliced(offset));
        if (f.kind == Frame::NeedMore)
            break;
        if (f.kind == Frame::Malformed) {
            m_rx.clear();
            protocolError(QStringLiteral("收到长度无效的数据包"));
            return;
        }
        const QByteArray packet = m_rx.mid(offset, f.length);
        offset += f.length;
        routePacket(packet);
    }
    if (isClosed())
        m_rx.clear();
    else
        m_rx.remove(0, offset);
}

void TSMSSOCKET::routePacket(const QByteArray &packet)
{
    const auto h = ParseHeader(packet);
    if (!h)
        return;
    const quint32 id = h->Command_ID;
    const QString tail = QStringLiteral("h.Command_ID=%1;h.Sequence_No=%2").arg(id).arg(h->Sequence_No);
    if (id == Cmd::EnquireLink) {
        qCDebug(lcGateway) << "rcv msg:  EnquireLink From Server";
        sendPacket(BuildEnquireLinkResp(h->Sequence_No));
        return;
    }
    if (id == Cmd::EnquireLink_Response) {
        qCDebug(lcGateway) << "rcv msg:  EnquireLink_Response From Server";
        m_keepAliveThread->post({WM_EnquireLinkResp, h->Command_Status, h->Sequence_No, {}});
        return;
    }
    if (id == Cmd::Logout_Response)
        return;
    if ((id == Cmd::Deliver || id == Cmd::Report) && h->Total_Length == HeaderLength) {
        qCDebug(lcGateway).noquote() << "DataAvailable: 抛弃异常无包体包；" + tail;
        return;
    }
    const quint32 base = id & ~Cmd::ResponseBit;
    const bool control = base == 1 || base == 2 || base == 5 || base == 10 || base == 13 || base == 14 || base == 15;
    if (id == Cmd::Submit_Response) {
        bool handed = false;
        {
            std::lock_guard<std::mutex> g(m_sendThreadsLock);
            for (auto &t : m_sendThreads) {
                if (!t->packet.isEmpty() && t->sequenceNo == h->Sequence_No) {
                    // Its thread only stops waiting; the answer is handled here, which saves two
                    // thread switches per batch. Once released, its time-out can no longer fire.
                    t->release();
                    t->post({WM_PacketReleased, 0, 0, {}});
                    handed = true;
                    break;
                }
            }
        }
        if (!handed) {
            qCDebug(lcGateway).noquote() << "DataAvailable: 抛弃Submit_Response包；;h.Sequence_No=" +
                                                QString::number(h->Sequence_No);
            return;
        }
        // Posted, not run here: its handlers may open a message box, whose event loop must not
        // re-enter this read.
        QMetaObject::invokeMethod(
            this, [this, packet, seq = h->Sequence_No] { answerSubmit(packet, seq); }, Qt::QueuedConnection);
        return;
    }
    if (id == Cmd::Deliver || id == Cmd::Report) {
        // Acknowledged only once the main window has taken it (deliverInbound).
        InboundItem item;
        item.packet = packet;
        item.ack = InboundAck{id, h->Sequence_No, m_connection};
        m_recvThread->RecvQueue.Add(std::move(item));
        m_recvThread->nudge();
        return;
    }
    if (control) {
        m_actionThread->post({WM_ActionResp, 0, 0, packet, m_connection});
        return;
    }
    qCDebug(lcGateway).noquote() << "DataAvailable: 抛弃未知Command_ID包；" + tail;
}

void TSMSSOCKET::processActionResponse(const QByteArray &buffer, bool *keepWaiting)
{
    *keepWaiting = false;
    const auto h = ParseHeader(buffer);
    if (!h)
        return;
    auto malformed = [this](const char *what) {
        const QString text = QStringLiteral("网关的%1格式错误").arg(QString::fromUtf8(what));
        QMetaObject::invokeMethod(this, [this, text] { protocolError(text); }, Qt::QueuedConnection);
    };
    switch (h->Command_ID) {
    case Cmd::Login_Response: {
        const auto r = ParseLoginResp(buffer);
        if (!r)
            return malformed("登录应答");
        if (r->Command_Status == 0 && (r->SegLenMobile < 2 || r->SegLenOther < 2)) {
            // A message could not be split into parts of such a size; nothing could be sent.
            const QString text = QStringLiteral("网关的登录应答中每条短信的字数上限无效（移动 %1，其他 %2）")
                                     .arg(r->SegLenMobile)
                                     .arg(r->SegLenOther);
            QMetaObject::invokeMethod(this, [this, text] { protocolError(text); }, Qt::QueuedConnection);
            return;
        }
        if (r->Command_Status == 0) {
            {
                std::lock_guard<std::mutex> g(m_sessionLock);
                m_session.CustomerNo = r->CustomerNo;
                m_session.UserName = r->UserName;
                m_session.Balance = r->Balance;
                m_session.SegLenMobile = r->SegLenMobile;
                m_session.SegLenSpare = r->SegLenSpare;
                m_session.SegLenOther = r->SegLenOther;
            }
            m_keepAliveThread->active = true;
            setStatus(ssAfterLogin);
        }
        notifyAction(Cmd::Login, r->Command_Status);
        return;
    }
    case Cmd::Filter_Response: {
        const auto r = ParseFilterResp(buffer);
        if (!r)
            return malformed("过滤词应答");
        if (r->Command_Status != 0) {
            notifyAction(Cmd::Filter, r->Command_Status);
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_sessionLock);
            if (m_status == ssDeliverFilter_Complete) // a new list after a complete one
                m_filterString.clear();
            m_filterString += r->Text;
        }
        if (!r->isLast()) {
            *keepWaiting = true;
            return;
        }
        setStatus(ssDeliverFilter_Complete);
        notifyAction(Cmd::Filter, 0);
        return;
    }
    case Cmd::ChangePassword_Response: {
        if (h->Command_Status == 0) {
            std::lock_guard<std::mutex> g(m_sessionLock);
            m_session.Password = m_pendingPassword;
        }
        notifyAction(Cmd::ChangePassword, h->Command_Status);
        return;
    }
    case Cmd::Affiche_Response: {
        const auto r = ParseAfficheResp(buffer);
        if (!r)
            return malformed("公告应答");
        if (r->Command_Status == 0) {
            std::lock_guard<std::mutex> g(m_sessionLock);
            m_affiche = r->Text;
        }
        notifyAction(Cmd::Affiche, r->Command_Status);
        return;
    }
    case Cmd::AddPoint_Response: {
        const auto r = ParseAddPointResp(buffer);
        if (!r)
            return malformed("充值应答");
        if (r->Command_Status == 0) {
            std::lock_guard<std::mutex> g(m_sessionLock);
            m_session.Balance = qint32(r->Balance);
        }
        notifyAction(Cmd::AddPoint, r->Command_Status);
        return;
    }
    default: return;
    }
}

void TSMSSOCKET::protocolError(const QString &what)
{
    // A stream we cannot read any more is closed rather than guessed at.
    qCDebug(lcGateway).noquote() << "protocol error: " + what;
    const bool loggedIn = isLoggedIn();
    SetLastErrorText(QStringLiteral("Socket异常: ") + what);
    if (loggedIn) {
        notifyAction(ActionSocketError, SMS_ERR_TEXT);
        try {
            Logout();
        } catch (...) {
        }
    } else {
        if (!isClosed())
            CloseAndWait();
        notifyAction(Cmd::Login, SMS_ERR_TEXT);
    }
}

void TSMSSOCKET::onSessionClosed(int error)
{
    qCDebug(lcGateway) << "SessionClosed; ErrCode:= " << error;
    const bool loggedIn = isLoggedIn();
    if (error == 10053 && !loggedIn)
        return;
    if (error != 0)
        notifyAction(ActionSocketError, quint32(error));
    if (loggedIn) {
        try {
            Logout();
        } catch (...) {
        }
    }
}

void TSMSSOCKET::onSocketError()
{
    const int c = LastError();
    if (isLoggedIn()) {
        if (c != 0) {
            SetLastErrorText(QStringLiteral("Socket异常: ") + errorDescription(c));
            notifyAction(ActionSocketError, quint32(c));
        }
    } else {
        SetLastErrorText(QStringLiteral("Socket异常: 登录失败"));
        notifyAction(Cmd::Login, SMS_ERR_TEXT);
    }
}

void TSMSSOCKET::Logout()
{
    if (!isClosed())
        sendPacket(BuildLogout());
    {
        std::lock_guard<std::mutex> g(m_sessionLock);
        m_session = TSessionInfo();
    }
    setStatus(ssUnLogin);
    notifyAction(Cmd::Logout, 0);
    if (!isClosed())
        CloseAndWait();
    m_keepAliveThread->active = false;
    m_sendEnabled = false;
    m_submitQueue.LockList([this](std::deque<QByteArray> &q) {
        q.clear();
        std::lock_guard<std::mutex> g(m_sendThreadsLock);
        for (auto &t : m_sendThreads) {
            if (!t->packet.isEmpty()) {
                t->release();
                t->post({WM_PacketReleased, 0, 0, {}});
            }
        }
    });
    m_actionQueue.Clear();
    // Answers and records still queued from this connection are stale from now on; the
    // gateway sends the unacknowledged records again in the next session.
    ++m_connection;
    m_recvThread->RecvQueue.Clear();
    pulseLogOut();
    saveTrace();
    m_pendingPassword.clear();
}

void TSMSSOCKET::answerSubmit(const QByteArray &packet, quint32 seq)
{
    const auto r = ParseSubmitResp(packet);
    TSubmitResp resp{seq, 0};
    quint32 status = SMS_ERR_TEXT;
    if (r) {
        status = r->Command_Status;
        if (status == 0) {
            resp.MsgID = r->Resp.MsgID;
            if (r->Balance) {
                std::lock_guard<std::mutex> g(m_sessionLock);
                m_session.Balance = *r->Balance;
            }
        }
    } else {
        SetLastErrorText(QStringLiteral("Socket异常: 网关的提交应答格式错误"));
        QMetaObject::invokeMethod(
            this, [this] { protocolError(QStringLiteral("网关的提交应答格式错误")); }, Qt::QueuedConnection);
    }
    deliver([&] { emit submitNotify(resp, status); });
}

void TSMSSOCKET::deliverInbound(std::vector<InboundItem> &items)
{
    for (InboundItem &item : items) {
        // It came on a connection that is gone: left unacknowledged, the gateway sends it again.
        if (item.ack.connection != m_connection)
            continue;
        if (!item.deliver && !item.report) {
            // Nobody can ever read it; sending it again would not help.
            acknowledge(item.ack);
            continue;
        }
        m_currentInbound = item.ack;
        m_inboundDeferred = false;
        QString error;
        try {
            if (item.deliver)
                emit deliverReceived(*item.deliver);
            else
                emit reportReceived(*item.report);
        } catch (const VelaroError &e) {
            error = e.text();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        m_currentInbound = InboundAck();
        if (!error.isEmpty()) {
            // Not stored: no acknowledgement, so the gateway sends it again.
            emit handlerError(error);
            continue;
        }
        if (!m_inboundDeferred)
            acknowledge(item.ack);
    }
}

InboundAck TSMSSOCKET::deferAcknowledgement()
{
    m_inboundDeferred = true;
    return m_currentInbound;
}

void TSMSSOCKET::acknowledge(const InboundAck &ack)
{
    acknowledge(std::vector<InboundAck>{ack});
}

void TSMSSOCKET::acknowledge(const std::vector<InboundAck> &acks)
{
    QByteArray packets;
    for (const InboundAck &ack : acks)
        if (canAcknowledge(ack))
            packets += ack.commandId == Cmd::Deliver ? BuildDeliverResp(ack.sequenceNo)
                                                     : BuildReportResp(ack.sequenceNo);
    if (!packets.isEmpty())
        sendPacket(packets);
}

void TSMSSOCKET::saveTrace()
{
    const QString dir = HomeFolder::file(QStringLiteral("log"));
    QDir().mkpath(dir);
    if (m_trace.isEmpty() || !m_logged) {
        m_trace.clear();
        return;
    }
    QFile f(dir + QLatin1Char('/') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")) +
            QStringLiteral(".log"));
    if (f.open(QIODevice::WriteOnly))
        f.write(m_trace.join(QLatin1Char('\n')).toUtf8());
    m_trace.clear();
}

quint32 TSMSSOCKET::PushOneSMS(const SmsRequest &request)
{
    const QString customerNo = session().CustomerNo;
    if (customerNo.isEmpty())
        return 0;
    const quint32 seq = request.sequenceNo ? request.sequenceNo : NextSequenceNo();
    SubmitRequest r;
    r.Sequence_No = seq;
    r.CustomerNo = customerNo;
    r.DestNumbers = request.numbers;
    r.MsgClass = request.msgClass;
    r.ScheduleTime = request.scheduleTime;
    r.ValidTime = request.validTime;
    r.Content = request.content;
    r.PartMarker = request.partMarker;
    r.Reserve = request.reserve;
    QString why;
    const auto packet = BuildSubmit(r, &why);
    if (!packet) {
        qCDebug(lcGateway).noquote() << "有异常 in TSMSSOCKET.PushOneSMS >: " + why;
        return 0;
    }
    // On the thread that owns the socket, with nothing queued before it and a send thread free,
    // the submit goes on the wire at once and that thread only waits for its answer: the batch
    // does not wait for a thread switch there and back.
    TSendThread *direct = nullptr;
    if (QThread::currentThread() == thread() && SendEnabled()) {
        m_submitQueue.LockList([&](std::deque<QByteArray> &q) {
            if (!q.empty())
                return;
            std::lock_guard<std::mutex> g(m_sendThreadsLock);
            for (auto &t : m_sendThreads)
                if (t->active && t->packet.isEmpty()) {
                    t->packet = *packet;
                    t->sequenceNo = seq;
                    t->sent = true;
                    direct = t.get();
                    break;
                }
        });
    }
    if (direct) {
        sendPacket(*packet);
    } else {
        m_submitQueue.Add(*packet);
    }
    std::lock_guard<std::mutex> g(m_sendThreadsLock);
    for (auto &t : m_sendThreads)
        t->nudge();
    return seq;
}

void TSMSSOCKET::queueAction(const std::optional<QByteArray> &packet, quint32 commandId, const QString &error)
{
    if (!packet) {
        SetLastErrorText(error);
        notifyAction(commandId, SMS_ERR_TEXT);
        return;
    }
    m_actionQueue.Add(*packet);
    m_actionThread->nudge();
}

void TSMSSOCKET::ChangePassword(const QString &newPassword)
{
    m_pendingPassword = newPassword;
    QString why;
    const auto p = BuildChangePassword(session().CustomerNo, newPassword, &why);
    queueAction(p, Cmd::ChangePassword, why);
}

void TSMSSOCKET::AddPoint(const QString &cardNo, const QString &cardPassword)
{
    QString why;
    const auto p = BuildAddPoint(session().CustomerNo, cardNo, cardPassword, &why);
    queueAction(p, Cmd::AddPoint, why);
}

void TSMSSOCKET::SetServerReply(const QString &mobile, const QString &replyText)
{
    QString why;
    const auto p = BuildReplySetup(session().CustomerNo, mobile, replyText, &why);
    queueAction(p, Cmd::ReplySetup, why);
}

void TSMSSOCKET::QueryAffiche()
{
    {
        std::lock_guard<std::mutex> g(m_sessionLock);
        m_affiche.clear();
    }
    queueAction(BuildAffiche(), Cmd::Affiche, QString());
}
