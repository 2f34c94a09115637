// The simulator's life: start, stop, the state file, and what the admin listings add to it.
#include "Simulator.h"

#include "Connection.h"
#include "GatewayWire.h"
#include "common/GbkCodec.h"

#include <QDateTime>
#include <QTcpSocket>

namespace Sim {

Simulator::Simulator(Config config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_queue(m_config, m_state, m_stats, *this, this),
      m_saveTimer(this)
{
    m_random.seed(m_config.seed ? m_config.seed : std::random_device{}());
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { saveState(); });
    connect(&m_queue, &DeliveryQueue::deliverDue, this, &Simulator::onDeliverDue);
}

Simulator::~Simulator()
{
    stop();
}

bool Simulator::start(QString *error)
{
    for (const AccountSeed &s : m_config.accounts) {
        Account a;
        a.login = s.login;
        a.customerNo = s.customerNo;
        a.userName = s.userName;
        a.spNumber = s.spNumber;
        // Clients hash at most 32 characters of the password.
        a.passwordHash = Wire::md5Hex16Lower(Gbk::encodeLossy(s.password.left(32)));
        a.balance = s.balance;
        a.segLenMobile = s.segLenMobile;
        a.segLenSpare = s.segLenSpare;
        a.segLenOther = s.segLenOther;
        m_state.accounts.insert(a.login, a);
    }
    for (const CardSeed &c : m_config.cards)
        m_state.cards.insert(c.number, Card{c.password, c.points, QString()});
    if (!m_state.load(m_config.stateFile, error))
        return false;
    // Whatever was not acknowledged before the restart goes out again when due.
    for (const auto &[id, rec] : m_state.submits)
        if (rec.acked != int(rec.dests.size()))
            m_queue.schedule(rec.dueMs, id, false);
    for (const auto &[id, d] : m_state.delivers)
        if (d.state != Delivery::Acked)
            m_queue.schedule(d.dueMs, id, true);
    // Identifiers stay unique across restarts even without a state file.
    m_state.nextMsgId =
        std::max<quint64>(m_state.nextMsgId, quint64(QDateTime::currentMSecsSinceEpoch()) * 1000);

    for (quint16 port : m_config.gatewayPorts) {
        auto *server = new QTcpServer(this);
        if (!server->listen(m_config.listenAddress, port)) {
            *error = QStringLiteral("gateway port %1: %2").arg(port).arg(server->errorString());
            delete server;
            stop();
            return false;
        }
        connect(server, &QTcpServer::newConnection, this, [this, server] { onNewConnection(server); });
        m_servers << server;
    }
    m_web = std::make_unique<HttpServer>([this](const HttpServer::Request &r) { return handleHttp(r); });
    if (!m_web->listen(m_config.listenAddress, m_config.webPort, error)) {
        stop();
        return false;
    }
    m_queue.start();
    return true;
}

void Simulator::stop()
{
    // Sockets are children of their server, so they go first.
    for (auto &c : m_connections) {
        m_queue.requeue(c.get());
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
    }
    m_connections.clear();
    for (QTcpServer *s : m_servers)
        s->close();
    qDeleteAll(m_servers);
    m_servers.clear();
    m_web.reset();
    m_queue.stop();
    if (m_dirty)
        saveState();
}

QList<quint16> Simulator::gatewayPorts() const
{
    QList<quint16> ports;
    for (QTcpServer *s : m_servers)
        ports << s->serverPort();
    return ports;
}

QJsonObject Simulator::accountsJson() const
{
    QJsonObject out;
    for (const Account &a : m_state.accounts) {
        int sessions = 0;
        for (auto &c : m_connections)
            sessions += !c->closing && c->login == a.login;
        QJsonObject o = m_state.accountJson(a);
        o.insert(QStringLiteral("sessions"), sessions);
        o.insert(QStringLiteral("waiting"), m_queue.waiting(a.login));
        out.insert(a.login, o);
    }
    return out;
}

void Simulator::markDirty()
{
    m_dirty = true;
    if (!m_config.stateFile.isEmpty() && !m_saveTimer.isActive())
        m_saveTimer.start(m_config.saveDelayMs);
}

bool Simulator::saveState(QString *error)
{
    m_dirty = false;
    if (m_config.stateFile.isEmpty())
        return true;
    return m_state.save(m_config.stateFile, error);
}

} // namespace Sim
