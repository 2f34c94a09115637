#include "DeliveryQueue.h"

#include "Connection.h"
#include "GatewayWire.h"
#include "common/GbkCodec.h"

#include <QDateTime>
#include <QSet>

namespace Sim {

using namespace Wire;

namespace {
// Reports and Delivers in flight per connection before the gateway waits for acknowledgements.
constexpr int MaxUnacked = 2048;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QByteArray gatewayMinute(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyMMddHHmm")).toLatin1();
}
} // namespace

DeliveryQueue::DeliveryQueue(const Config &config, State &state, Stats &stats, Sessions &sessions,
                             QObject *parent)
    : QObject(parent), m_config(config), m_state(state), m_stats(stats), m_sessions(sessions),
      m_dueTimer(this), m_ackTimer(this)
{
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &DeliveryQueue::runDue);
    connect(&m_ackTimer, &QTimer::timeout, this, &DeliveryQueue::checkAckTimeouts);
}

void DeliveryQueue::start()
{
    m_ackTimer.start(std::clamp(m_config.ackTimeoutMs / 4, 5, 1000));
    arm();
}

void DeliveryQueue::stop()
{
    m_dueTimer.stop();
    m_ackTimer.stop();
}

void DeliveryQueue::schedule(qint64 dueMs, quint64 id, bool isDeliver)
{
    const bool earliest = m_due.empty() || dueMs < m_due.begin()->first;
    m_due.emplace(dueMs, std::make_pair(id, isDeliver));
    if (earliest)
        arm();
}

void DeliveryQueue::arm()
{
    if (m_due.empty()) {
        m_dueTimer.stop();
        return;
    }
    const qint64 wait = m_due.begin()->first - nowMs();
    m_dueTimer.start(int(std::clamp<qint64>(wait, 0, 24 * 3600 * 1000)));
}

void DeliveryQueue::releaseAll()
{
    std::multimap<qint64, std::pair<quint64, bool>> due;
    for (const auto &entry : m_due)
        due.emplace(0, entry.second);
    m_due.swap(due);
    runDue();
}

void DeliveryQueue::runDue()
{
    const qint64 now = nowMs();
    QSet<QString> touched;
    while (!m_due.empty() && m_due.begin()->first <= now) {
        const auto [id, isDeliver] = m_due.begin()->second;
        m_due.erase(m_due.begin());
        if (isDeliver) {
            auto it = m_state.delivers.find(id);
            if (it == m_state.delivers.end() || it->second.state != Delivery::Waiting)
                continue;
            DeliverRec &d = it->second;
            d.state = Delivery::Pending;
            enqueue(d.login, {id, -1});
            touched.insert(d.login);
            emit deliverDue(id, now);
        } else {
            auto it = m_state.submits.find(id);
            if (it == m_state.submits.end())
                continue;
            SubmitRec &rec = it->second;
            for (int i = 0; i < int(rec.dests.size()); ++i)
                if (rec.dests[i].state == Delivery::Waiting) {
                    rec.dests[i].state = Delivery::Pending;
                    enqueue(rec.login, {id, i});
                }
            touched.insert(rec.login);
        }
    }
    for (const QString &login : touched)
        flush(login);
    arm();
}

void DeliveryQueue::enqueue(const QString &login, Item item, bool front)
{
    auto &box = m_mailbox[login];
    if (front)
        box.push_front(item);
    else
        box.push_back(item);
}

void DeliveryQueue::flush(const QString &login)
{
    auto boxIt = m_mailbox.find(login);
    if (boxIt == m_mailbox.end() || boxIt->empty())
        return;
    Connection *c = m_sessions.sessionFor(login);
    if (!c)
        return;
    const Account *a = m_state.account(login);
    const QByteArray spNumber = a ? Gbk::encodeLossy(a->spNumber) : QByteArray();
    const qint64 now = nowMs();
    const QByteArray doneTime = gatewayMinute(now);
    std::deque<Item> &box = *boxIt;
    QByteArray out;
    SubmitRec *rec = nullptr;
    QByteArray submitTime;
    while (!box.empty() && c->inFlight.bySequence.size() < MaxUnacked) {
        const Item item = box.front();
        box.pop_front();
        const quint32 seq = c->nextSequence;
        if (item.isReport()) {
            if (!rec || rec->msgId != item.id) {
                auto it = m_state.submits.find(item.id);
                rec = it == m_state.submits.end() ? nullptr : &it->second;
                if (!rec)
                    continue;
                submitTime = gatewayMinute(rec->submitMs);
            }
            Dest &d = rec->dests[size_t(item.index)];
            if (d.state != Delivery::Pending)
                continue;
            appendReport(out, seq, rec->msgId, d.number, spNumber, d.stat, submitTime, doneTime, d.errorCode);
            d.state = Delivery::Sent;
            ++m_stats.reportsSent;
        } else {
            auto it = m_state.delivers.find(item.id);
            if (it == m_state.delivers.end() || it->second.state != Delivery::Pending)
                continue;
            DeliverRec &d = it->second;
            out += deliver(seq, d.src, d.dest, d.content, d.reserve);
            d.state = Delivery::Sent;
            ++m_stats.deliversSent;
        }
        ++c->nextSequence;
        c->inFlight.bySequence.insert(seq, item);
        c->inFlight.sentOrder.emplace_back(now, seq);
    }
    if (!out.isEmpty())
        m_sessions.write(c, out);
}

bool DeliveryQueue::acknowledge(Connection *c, quint32 command, quint32 sequence, bool sendMore)
{
    InFlight &f = c->inFlight;
    auto it = f.bySequence.find(sequence);
    if (it == f.bySequence.end() || (command == (Resp | Report)) != it->isReport()) {
        ++m_stats.unexpectedAcks;
        qInfo("velaro-provider: unexpected acknowledgement 0x%x for sequence %u", command, sequence);
        return false;
    }
    const Item item = *it;
    f.bySequence.erase(it);
    while (!f.sentOrder.empty() && !f.bySequence.contains(f.sentOrder.front().second))
        f.sentOrder.pop_front();
    if (item.isReport()) {
        auto rit = m_state.submits.find(item.id);
        if (rit != m_state.submits.end()) {
            SubmitRec &rec = rit->second;
            Dest &d = rec.dests[size_t(item.index)];
            if (d.state == Delivery::Sent) {
                d.state = Delivery::Acked;
                ++m_stats.reportsAcked;
                if (++rec.acked == int(rec.dests.size()))
                    m_state.finishSubmit(rec.msgId, m_config.keepSubmits);
            }
        }
    } else {
        auto dit = m_state.delivers.find(item.id);
        if (dit != m_state.delivers.end() && dit->second.state == Delivery::Sent) {
            dit->second.state = Delivery::Acked;
            ++m_stats.deliversAcked;
        }
    }
    if (sendMore && !c->login.isEmpty())
        flush(c->login);
    return true;
}

void DeliveryQueue::requeue(Connection *c)
{
    InFlight &f = c->inFlight;
    if (f.bySequence.isEmpty() || c->login.isEmpty()) {
        f.bySequence.clear();
        f.sentOrder.clear();
        return;
    }
    for (auto it = f.sentOrder.rbegin(); it != f.sentOrder.rend(); ++it) {
        auto u = f.bySequence.find(it->second);
        if (u == f.bySequence.end())
            continue;
        const Item item = *u;
        f.bySequence.erase(u);
        if (markPending(item))
            enqueue(c->login, item, true);
    }
    f.bySequence.clear();
    f.sentOrder.clear();
}

bool DeliveryQueue::markPending(const Item &item)
{
    if (item.isReport()) {
        auto rit = m_state.submits.find(item.id);
        if (rit == m_state.submits.end())
            return false;
        rit->second.dests[size_t(item.index)].state = Delivery::Pending;
        return true;
    }
    auto dit = m_state.delivers.find(item.id);
    if (dit == m_state.delivers.end())
        return false;
    dit->second.state = Delivery::Pending;
    return true;
}

void DeliveryQueue::checkAckTimeouts()
{
    const qint64 limit = nowMs() - m_config.ackTimeoutMs;
    for (Connection *c : m_sessions.connections()) {
        InFlight &f = c->inFlight;
        std::vector<quint32> expired;
        while (!f.sentOrder.empty() && f.sentOrder.front().first <= limit) {
            if (f.bySequence.contains(f.sentOrder.front().second))
                expired.push_back(f.sentOrder.front().second);
            f.sentOrder.pop_front();
        }
        if (expired.empty() || c->login.isEmpty())
            continue;
        m_stats.ackTimeouts += qint64(expired.size());
        // Sent again, oldest first, ahead of anything newer.
        for (auto it = expired.rbegin(); it != expired.rend(); ++it) {
            const Item item = f.bySequence.take(*it);
            if (markPending(item))
                enqueue(c->login, item, true);
        }
        flush(c->login);
    }
}

} // namespace Sim
