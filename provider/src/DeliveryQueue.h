#pragma once
#include "SimConfig.h"
#include "State.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <deque>
#include <map>
#include <vector>

namespace Sim {

struct Connection;

// One Report (msgId, index) or one Deliver (id, index -1) on its way to the client.
struct Item {
    quint64 id = 0;
    int index = -1;
    bool isReport() const { return index >= 0; }
};

// What one connection sent and still waits to have acknowledged.
struct InFlight {
    QHash<quint32, Item> bySequence;
    std::deque<std::pair<qint64, quint32>> sentOrder; // (sent at, sequence), oldest first
};

// What the queue needs from the gateway: the connection serving an account now, and the wire.
class Sessions {
public:
    virtual Connection *sessionFor(const QString &login) const = 0;
    virtual void write(Connection *c, const QByteArray &bytes) = 0;
    virtual std::vector<Connection *> connections() const = 0;

protected:
    ~Sessions() = default;
};

// Reports and Delivers from the moment they fall due until the client acknowledges them:
// due items wait in their account's mailbox for a session, go out a bounded number at a time,
// and come back to the front of the mailbox when unacknowledged too long or when the
// connection goes.
class DeliveryQueue : public QObject {
    Q_OBJECT
public:
    DeliveryQueue(const Config &config, State &state, Stats &stats, Sessions &sessions, QObject *parent);

    void start();
    void stop();
    void schedule(qint64 dueMs, quint64 id, bool isDeliver);
    // Puts what fell due by now into its account's mailbox and sends it (the timer's job).
    void runDue();
    // Everything scheduled falls due now (a burst of reports, as after an outage).
    void releaseAll();
    // Sends what waits for the account on its session, as far as the in-flight limit allows.
    void flush(const QString &login);
    // A Report_Response or Deliver_Response; sends more of what waits unless the caller flushes
    // once for a whole read. False when nothing in flight on the connection matches it.
    bool acknowledge(Connection *c, quint32 command, quint32 sequence, bool sendMore = true);
    // What was in flight on the connection goes back to the front of the account's mailbox.
    void requeue(Connection *c);
    qint64 waiting(const QString &login) const { return qint64(m_mailbox.value(login).size()); }

signals:
    // A Deliver went into its account's mailbox for the first time since it fell due.
    void deliverDue(quint64 id, qint64 nowMs);

private:
    void arm();
    void checkAckTimeouts();
    void enqueue(const QString &login, Item item, bool front = false);
    // The item waits to be sent again; false when its record is gone.
    bool markPending(const Item &item);

    const Config &m_config;
    State &m_state;
    Stats &m_stats;
    Sessions &m_sessions;
    std::multimap<qint64, std::pair<quint64, bool>> m_due; // due -> (id, is deliver)
    QHash<QString, std::deque<Item>> m_mailbox;            // by login
    QTimer m_dueTimer;
    QTimer m_ackTimer;
};

} // namespace Sim
