// Connections to the gateway: framing, the fault switches, and which handler takes a request.
#include "Connection.h"
#include "GatewayWire.h"
#include "Simulator.h"
#include "common/GbkCodec.h"

#include <QPointer>
#include <QTcpSocket>

namespace Sim {

using namespace Wire;

void Simulator::onNewConnection(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto conn = std::make_unique<Connection>();
        Connection *c = conn.get();
        c->socket = socket;
        m_connections.push_back(std::move(conn));
        ++m_stats.connections;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] { onDisconnected(c); });
        if (m_config.enquireLinkIntervalMs > 0) {
            c->linkTimer = new QTimer(socket);
            connect(c->linkTimer, &QTimer::timeout, this, [this, c] { onLinkTimer(c); });
            c->linkTimer->start(m_config.enquireLinkIntervalMs);
        }
    }
}

void Simulator::onReadyRead(Connection *c)
{
    c->in += c->socket->readAll();
    qsizetype pos = 0;
    while (!c->closing && c->in.size() - pos >= HeaderLength) {
        const quint32 length = readU32(c->in.constData() + pos);
        if (length < quint32(HeaderLength) || length > MaxRequestLength) {
            // The stream cannot be resynchronised.
            ++m_stats.malformedStreams;
            closeConnection(c);
            break;
        }
        if (c->in.size() - pos < qsizetype(length))
            break;
        const QByteArrayView packet(c->in.constData() + pos, length);
        pos += length;
        ++c->packetsIn;
        if (m_faults.closeAfterPackets > 0 && c->packetsIn >= m_faults.closeAfterPackets) {
            closeConnection(c);
            break;
        }
        handlePacket(c, packet);
    }
    c->in.remove(0, pos);
    if (!c->closing && !c->login.isEmpty())
        m_queue.flush(c->login);
}

void Simulator::onDisconnected(Connection *c)
{
    m_queue.requeue(c);
    const QString login = c->login;
    c->login.clear();
    c->closing = true;
    c->socket->disconnect(this);
    // Disconnected may be emitted from inside this connection's own read handler, so the
    // connection goes away only once control is back in the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, c, login] {
            auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                   [c](auto &p) { return p.get() == c; });
            if (it == m_connections.end())
                return;
            c->socket->deleteLater();
            m_connections.erase(it);
            if (!login.isEmpty())
                m_queue.flush(login); // another session of the account takes over what was in flight
        },
        Qt::QueuedConnection);
}

void Simulator::closeConnection(Connection *c)
{
    if (c->closing)
        return;
    c->closing = true;
    m_queue.requeue(c);
    const QString login = c->login;
    c->login.clear();
    if (c->linkTimer)
        c->linkTimer->stop();
    c->socket->disconnectFromHost();
    if (!login.isEmpty())
        m_queue.flush(login); // another session of the account takes over what was in flight
}

Connection *Simulator::sessionFor(const QString &login) const
{
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
        if (!(*it)->closing && (*it)->login == login)
            return it->get();
    return nullptr;
}

std::vector<Connection *> Simulator::connections() const
{
    std::vector<Connection *> out;
    out.reserve(m_connections.size());
    for (const auto &c : m_connections)
        out.push_back(c.get());
    return out;
}

void Simulator::write(Connection *c, const QByteArray &bytes)
{
    if (!c->closing && c->socket->state() == QAbstractSocket::ConnectedState)
        c->socket->write(bytes);
}

void Simulator::answer(Connection *c, quint32 requestCommand, QByteArray bytes)
{
    if (m_faults.drop.contains(requestCommand))
        return;
    const int delay = m_faults.delayMs.value(requestCommand, 0);
    if (delay <= 0) {
        write(c, bytes);
        return;
    }
    QPointer<QTcpSocket> socket = c->socket;
    QTimer::singleShot(delay, this, [this, socket, bytes] {
        if (!socket)
            return;
        for (auto &conn : m_connections)
            if (conn->socket == socket)
                write(conn.get(), bytes);
    });
}

Account *Simulator::sessionAccount(Connection *c, QByteArrayView customerNo, quint32 command, quint32 seq)
{
    Account *a = c->login.isEmpty() ? nullptr : m_state.account(c->login);
    quint32 status = Status::Ok;
    if (!a)
        status = Status::NotLoggedIn;
    else if (command != Affiche && customerNo != Gbk::encodeLossy(a->customerNo))
        status = Status::InvalidUser;
    if (status == Status::Ok)
        return a;
    answer(c, command, headerOnly(Resp | command, status, seq));
    return nullptr;
}

void Simulator::handlePacket(Connection *c, QByteArrayView p)
{
    const Header h = readHeader(p.data());
    switch (h.command) {
    case Login:
        onLogin(c, p, h.sequence);
        break;
    case Logout:
        onLogout(c, h.sequence);
        break;
    case Submit:
        onSubmit(c, p, h.sequence);
        break;
    case EnquireLink:
        onEnquireLink(c, h.sequence);
        break;
    case Resp | EnquireLink:
        onEnquireLinkResponse(c, h.sequence);
        break;
    case Resp | Deliver:
    case Resp | Report:
        // What the acknowledgements make room for goes out once the whole read is handled.
        if (m_queue.acknowledge(c, h.command, h.sequence, false))
            markDirty();
        break;
    case ChangePassword:
        onChangePassword(c, p);
        break;
    case Affiche:
        onAffiche(c, h.sequence);
        break;
    case ReplySetup:
        onReplySetup(c, p);
        break;
    case AddPoint:
        onAddPoint(c, p);
        break;
    default:
        ++m_stats.unknownCommands;
        qInfo("velaro-provider: ignored Command_ID 0x%x", h.command);
        break;
    }
}

} // namespace Sim
