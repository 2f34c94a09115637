// The delivery queue without sockets: what goes out on which session, in which order, and which
// acknowledgements it accepts.
#include "Connection.h"
#include "DeliveryQueue.h"
#include "GatewayWire.h"
#include "gateway/GSMIAPUnt.h"

#include <gtest/gtest.h>
#include <memory>

using namespace Sim;

namespace {

// Sessions that record what is written instead of sending it.
class FakeGateway : public Sessions {
public:
    std::vector<std::unique_ptr<Connection>> conns;
    std::map<Connection *, QByteArray> wire;

    Connection *open(const QString &login)
    {
        conns.push_back(std::make_unique<Connection>());
        conns.back()->login = login;
        return conns.back().get();
    }
    Connection *sessionFor(const QString &login) const override
    {
        for (auto it = conns.rbegin(); it != conns.rend(); ++it)
            if (!(*it)->closing && (*it)->login == login)
                return it->get();
        return nullptr;
    }
    void write(Connection *c, const QByteArray &bytes) override { wire[c] += bytes; }
    std::vector<Connection *> connections() const override
    {
        std::vector<Connection *> out;
        for (const auto &c : conns)
            out.push_back(c.get());
        return out;
    }
};

// One packet the queue sent: command, sequence, and the number a report is about.
struct Sent {
    quint32 command = 0;
    quint32 sequence = 0;
    QString number;
};

struct QueueFixture {
    Config config;
    State state;
    Stats stats;
    FakeGateway gateway;
    DeliveryQueue queue{config, state, stats, gateway, nullptr};

    QueueFixture()
    {
        Account a;
        a.login = QStringLiteral("demo");
        state.accounts.insert(a.login, a);
    }

    // A submit whose reports are due now, one per number.
    quint64 submit(int count, qint64 firstNumber = 13800000000)
    {
        SubmitRec rec;
        rec.msgId = ++state.nextMsgId;
        rec.login = QStringLiteral("demo");
        for (int i = 0; i < count; ++i)
            rec.dests.push_back(Dest{QByteArray::number(firstNumber + i), "DELIVRD", 0, Delivery::Waiting});
        const quint64 id = rec.msgId;
        state.submits.emplace(id, std::move(rec));
        queue.schedule(0, id, false);
        return id;
    }
    quint64 deliver()
    {
        const quint64 id = state.addDeliver(QStringLiteral("demo"), "13912345678", "106570010001", "hi",
                                            QStringLiteral("admin"), 0);
        queue.schedule(0, id, true);
        return id;
    }
    // What was written to c since the last call.
    std::vector<Sent> take(Connection *c)
    {
        std::vector<Sent> out;
        QByteArray &bytes = gateway.wire[c];
        qsizetype pos = 0;
        while (bytes.size() - pos >= Wire::HeaderLength) {
            const Wire::Header h = Wire::readHeader(bytes.constData() + pos);
            const QByteArrayView packet(bytes.constData() + pos, h.length);
            Sent s{h.command, h.sequence, {}};
            if (h.command == Wire::Report)
                s.number = Gateway::ParseReport(packet).value_or(Gateway::TMessage_Report{}).SrcNo;
            out.push_back(s);
            pos += h.length;
        }
        bytes.clear();
        return out;
    }
    std::vector<Delivery> reportStates(quint64 msgId)
    {
        std::vector<Delivery> out;
        for (const Dest &d : state.submits.at(msgId).dests)
            out.push_back(d.state);
        return out;
    }
};

constexpr quint32 ReportAck = Wire::Resp | Wire::Report;
constexpr quint32 DeliverAck = Wire::Resp | Wire::Deliver;

} // namespace

TEST(ProviderQueue, AcceptsOnlyAcknowledgementsOfWhatIsInFlight)
{
    QueueFixture t;
    Connection *c = t.gateway.open(QStringLiteral("demo"));
    const quint64 msgId = t.submit(2);
    const quint64 deliverId = t.deliver();
    t.queue.runDue();
    const std::vector<Sent> sent = t.take(c);
    ASSERT_EQ(sent.size(), 3u); // reports with sequences 1 and 2, the Deliver with 3
    EXPECT_EQ(sent[2].command, quint32(Wire::Deliver));
    EXPECT_EQ(sent[2].sequence, 3u);

    struct Case {
        const char *name;
        quint32 command, sequence;
        bool accepted;
    } cases[] = {
        {"Deliver_Response for a report", DeliverAck, 1, false},
        {"Report_Response for a Deliver", ReportAck, 3, false},
        {"sequence never sent", ReportAck, 99, false},
        {"report", ReportAck, 1, true},
        {"the same report twice", ReportAck, 1, false},
        {"Deliver", DeliverAck, 3, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(t.queue.acknowledge(c, k.command, k.sequence), k.accepted);
    }
    EXPECT_EQ(t.stats.unexpectedAcks, 4);
    EXPECT_EQ(t.stats.reportsAcked, 1);
    EXPECT_EQ(t.stats.deliversAcked, 1);
    EXPECT_EQ(t.reportStates(msgId), (std::vector<Delivery>{Delivery::Acked, Delivery::Sent}));
    EXPECT_EQ(t.state.delivers.at(deliverId).state, Delivery::Acked);
    EXPECT_TRUE(t.take(c).empty()); // nothing is sent again
}

TEST(ProviderQueue, KeepsAtMost2048InFlightPerConnection)
{
    QueueFixture t;
    Connection *c = t.gateway.open(QStringLiteral("demo"));
    t.submit(2050);
    t.queue.runDue();
    EXPECT_EQ(t.take(c).size(), 2048u);
    EXPECT_EQ(t.queue.waiting(QStringLiteral("demo")), 2);
    // Each acknowledgement makes room for one more.
    ASSERT_TRUE(t.queue.acknowledge(c, ReportAck, 7));
    const std::vector<Sent> next = t.take(c);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].sequence, 2049u);
    EXPECT_EQ(next[0].number, QStringLiteral("13800002048"));
    EXPECT_EQ(t.queue.waiting(QStringLiteral("demo")), 1);
}

TEST(ProviderQueue, WhatWasInFlightGoesFirstToTheNextSession)
{
    QueueFixture t;
    Connection *a = t.gateway.open(QStringLiteral("demo"));
    const quint64 first = t.submit(3);
    t.queue.runDue();
    ASSERT_EQ(t.take(a).size(), 3u);
    ASSERT_TRUE(t.queue.acknowledge(a, ReportAck, 2));
    // The connection is closing when a newer submit falls due: it waits for a session.
    a->closing = true;
    t.submit(1, 13700000000);
    t.queue.runDue();
    t.queue.requeue(a);
    EXPECT_EQ(t.reportStates(first),
              (std::vector<Delivery>{Delivery::Pending, Delivery::Acked, Delivery::Pending}));

    Connection *b = t.gateway.open(QStringLiteral("demo"));
    t.queue.flush(QStringLiteral("demo"));
    const std::vector<Sent> sent = t.take(b);
    std::vector<QString> order;
    for (const Sent &s : sent)
        order.push_back(s.number);
    // Unacknowledged ones in the order they were first sent, ahead of the newer submit.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("13800000000"), QStringLiteral("13800000002"),
                                           QStringLiteral("13700000000")}));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].sequence, 1u); // the new connection's own sequence numbers
    EXPECT_TRUE(t.take(a).empty());
}

TEST(ProviderQueue, KeepsOnlyTheNewestFinishedSubmits)
{
    QueueFixture t;
    t.config.keepSubmits = 1;
    Connection *c = t.gateway.open(QStringLiteral("demo"));
    const quint64 older = t.submit(1);
    const quint64 newer = t.submit(1, 13700000000);
    t.queue.runDue();
    ASSERT_EQ(t.take(c).size(), 2u);
    ASSERT_TRUE(t.queue.acknowledge(c, ReportAck, 1));
    EXPECT_EQ(t.state.submits.count(older), 1u); // one finished submit is within the keep
    ASSERT_TRUE(t.queue.acknowledge(c, ReportAck, 2));
    EXPECT_EQ(t.state.submits.count(older), 0u);
    EXPECT_EQ(t.state.submits.count(newer), 1u);
}
