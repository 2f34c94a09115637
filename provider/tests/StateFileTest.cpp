// The state file on its own: what a restart keeps, and what it sends again.
#include "State.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Sim;

namespace {
Dest dest(const char *number, Delivery state)
{
    return Dest{number, "DELIVRD", 0, state};
}
} // namespace

TEST(ProviderStateFile, ARestartSendsAgainWhatWasNeverAcknowledged)
{
    State before;
    Account a;
    a.login = QStringLiteral("demo");
    a.passwordHash = "0123456789abcdef";
    a.balance = 42;
    a.replyText = QStringLiteral("您好");
    before.accounts.insert(a.login, a);
    before.cards.insert(QStringLiteral("8800001"),
                        Card{QStringLiteral("111111"), 100, QStringLiteral("demo")});
    SubmitRec open;
    open.msgId = 500;
    open.login = a.login;
    open.dests = {dest("13800000000", Delivery::Waiting), dest("13800000001", Delivery::Pending),
                  dest("13800000002", Delivery::Sent), dest("13800000003", Delivery::Acked)};
    open.acked = 1;
    before.submits.emplace(open.msgId, open);
    SubmitRec done;
    done.msgId = 400;
    done.login = a.login;
    done.dests = {dest("13700000000", Delivery::Acked)};
    done.acked = 1;
    before.submits.emplace(done.msgId, done);
    struct DeliverCase {
        Delivery stored, restored;
    } deliverCases[] = {{Delivery::Waiting, Delivery::Waiting},
                        {Delivery::Pending, Delivery::Waiting},
                        {Delivery::Sent, Delivery::Waiting},
                        {Delivery::Acked, Delivery::Acked}};
    for (const DeliverCase &k : deliverCases) {
        const quint64 id = before.addDeliver(a.login, "13912345678", "106570010001", "\xc4\xe3\xba\xc3",
                                             QStringLiteral("admin"), 0);
        before.delivers.at(id).state = k.stored;
        before.delivers.at(id).forwarded = k.stored == Delivery::Acked;
    }
    before.nextMsgId = 10; // behind a kept submit: identifiers must not repeat

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/state.json"));
    QString error;
    ASSERT_TRUE(before.save(path, &error)) << error.toStdString();
    State after;
    ASSERT_TRUE(after.load(path, &error)) << error.toStdString();

    const Account *restored = after.account(QStringLiteral("demo"));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->passwordHash, a.passwordHash);
    EXPECT_EQ(restored->balance, 42);
    EXPECT_EQ(restored->replyText, a.replyText);
    EXPECT_EQ(after.cards.value(QStringLiteral("8800001")).usedBy, QStringLiteral("demo"));

    std::vector<Delivery> reports;
    for (const Dest &d : after.submits.at(500).dests)
        reports.push_back(d.state);
    EXPECT_EQ(reports, (std::vector<Delivery>{Delivery::Waiting, Delivery::Waiting, Delivery::Waiting,
                                              Delivery::Acked}));
    EXPECT_EQ(after.submits.at(500).acked, 1);
    // Only the submit with every report acknowledged counts as finished.
    EXPECT_EQ(after.finished, (std::deque<quint64>{400}));
    EXPECT_EQ(after.nextMsgId, 501u);

    ASSERT_EQ(after.delivers.size(), std::size(deliverCases));
    int i = 0;
    for (const auto &[id, d] : after.delivers) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.state, deliverCases[i].restored);
        EXPECT_EQ(d.forwarded, deliverCases[i].stored == Delivery::Acked); // reply setup not applied twice
        EXPECT_EQ(d.content, QByteArray("\xc4\xe3\xba\xc3"));
        ++i;
    }
    EXPECT_GT(after.nextDeliverId, after.delivers.rbegin()->first);
}

TEST(ProviderStateFile, RefusesWhatIsNotAStateFile)
{
    QTemporaryDir dir;
    State state;
    QString error;
    EXPECT_TRUE(state.load(dir.filePath(QStringLiteral("missing.json")), &error)); // a first start
    EXPECT_TRUE(state.accounts.isEmpty());

    const QString garbage = dir.filePath(QStringLiteral("garbage.json"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[1, 2");
    file.close();
    EXPECT_FALSE(state.load(garbage, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is not a state file"))) << error.toStdString();
}
