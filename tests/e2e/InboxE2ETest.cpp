/*
 * Checks what happens to messages that reach a logged-in client. Each one is stored in 收信表 under
 * an eleven-digit number with the sender's contact name and folder, and is forwarded and answered
 * according to the settings. A message that cannot be stored stays unacknowledged, and in a burst
 * of ten thousand each message is stored exactly once. Receiver builds the client with its send
 * pipeline, contact book and inbox and connects the inbox to them; the tests inject messages on
 * the simulator and read its counters and accepted submits.
 */
#include "SimulatorE2E.h"
#include "common/VelaroError.h"
#include "contacts/ContactBook.h"
#include "inbox/Inbox.h"
#include "sending/SendPipeline.h"
#include <QJsonArray>
#include <QJsonObject>

using namespace E2E;

namespace {

// A logged-in client whose received messages go to its inbox, wired as the window wires it.
struct Receiver {
    Provider provider;
    std::unique_ptr<Client> c;
    std::unique_ptr<SendPipeline> pipe;
    std::unique_ptr<ContactBook> book;
    std::unique_ptr<Inbox> inbox;

    // The inbox's four callbacks are set before attachInbox and login, so they are in place when
    // the first message can arrive.
    explicit Receiver(Sim::Config cfg) : provider(std::move(cfg))
    {
        c = std::make_unique<Client>(provider.port());
        pipe = std::make_unique<SendPipeline>(*c->dm, *c->ctl);
        // Every connection from filterWordsDownloadRequested is dropped, so such a request reaches
        // no receiver in these tests.
        QObject::disconnect(c->ctl.get(), &MainController::filterWordsDownloadRequested, nullptr, nullptr);
        book = std::make_unique<ContactBook>(*c->dm);
        inbox = std::make_unique<Inbox>(*c->dm);
        inbox->lookupContact = [this](const QString &n) {
            const ContactBook::Found f = book->LookupContactByNumber(n);
            return Inbox::Sender{f.folderName, f.name};
        };
        inbox->queueMessage = [this](const QString &n, const QString &t) {
            pipe->queue.QueueSingleMessage(n, t);
        };
        // Counts as running while a run is under way or its progress total is not yet back to
        // zero.
        inbox->dispatchRunning = [this] {
            return pipe->dispatch.SendingInProgress || pipe->dispatch.progressTotal != 0;
        };
        inbox->startDispatch = [this] { pipe->dispatch.startRun(); };
        c->ctl->attachInbox(*inbox);
        c->login();
        EXPECT_TRUE(waitUntil([&] { return c->ctl->SMSConnected() && c->ctl->databaseOpen(); }, 10000));
    }
    // The inbox, whose callbacks reach pipe and book through this, goes first, then the pipeline,
    // both before the client they were built on.
    ~Receiver()
    {
        inbox.reset();
        pipe.reset();
    }
    void inject(const QString &src, const QString &content)
    {
        QString error;
        bool ok = false;
        provider.call([&] { ok = provider.sim()->injectDeliver("demo", src, content, &error, QString()); });
        ASSERT_TRUE(ok) << error.toStdString();
    }
    qint64 stat(const char *name)
    {
        QJsonObject s;
        provider.call([&] { s = provider.sim()->statsJson(); });
        // A counter the simulator does not report reads as 0.
        return s[QLatin1String(name)].toInteger();
    }
    int count(const QString &what) { return c->dm->db().scalar("select count(*) from " + what).toInt(); }
    // Texts the gateway accepted, by number.
    std::map<QString, QStringList> submitted()
    {
        QJsonArray submits;
        provider.call([&] { submits = provider.sim()->submitsJson("demo"); });
        std::map<QString, QStringList> out;
        // A number listed in several submits gets one entry per submit, in the order the simulator
        // lists them.
        for (const auto &s : submits)
            for (const auto &n : s.toObject()["numbers"].toArray())
                out[n.toObject()["number"].toString()] << s.toObject()["content"].toString();
        return out;
    }
};

} // namespace

TEST(InboxE2E, AReplyIsStoredUnderTheElevenDigitsForwardedAndAnsweredOncePerDay)
{
    Receiver r(config(0));
    AccountDatabase &db = r.c->dm->db();
    db.execBound("insert into 类别表(编码,名称,父级,次序,全名) values('05','老客户','0',1,'老客户')", {});
    db.execBound("insert into 用户表(类别,手机,姓名) values('05','13812345678','张三')", {});
    for (const auto &[k, v] : std::map<QString, QString>{{"replytomobile", "1"},
                                                         {"mobile", "13900001111"},
                                                         {"autoreply", "1"},
                                                         {"reply_msg", "谢谢您的回复"}})
        r.c->dm->WriteSetting(k, v);

    // Sent with the 86 prefix, yet expected to be stored as 13812345678 with the name and folder
    // from 用户表 and 类别表.
    r.inject("8613812345678", "你好，收到了");
    ASSERT_TRUE(waitUntil([&] { return r.stat("deliversAcked") == 1; }, 10000));
    EXPECT_EQ(
        r.count(
            "收信表 where 源号码='13812345678' and 姓名='张三' and 类别='老客户' and 内容='你好，收到了'"),
        1);
    // Two numbers are expected: the forward to the mobile setting and the automatic reply to the
    // sender.
    ASSERT_TRUE(
        waitUntil([&] { return r.submitted().size() == 2 && !r.pipe->dispatch.SendingInProgress; }, 10000));

    // The second message from the same sender is forwarded again, but the checks below expect no
    // second automatic reply.
    r.inject("13812345678", "再问一下");
    ASSERT_TRUE(waitUntil([&] { return r.stat("deliversAcked") == 2; }, 10000));
    ASSERT_TRUE(waitUntil(
        [&] { return r.submitted()["13900001111"].size() == 2 && !r.pipe->dispatch.SendingInProgress; },
        10000));
    const auto sent = r.submitted();
    EXPECT_EQ(sent.at("13812345678"), QStringList{"谢谢您的回复"});
    EXPECT_EQ(sent.at("13900001111"),
              QStringList({"13812345678来信:你好，收到了", "13812345678来信:再问一下"}));
    EXPECT_EQ(r.count("收信表"), 2);
    // Only the summaries of the two runs that sent them.
    const QStringList shown = r.c->prompter.texts();
    EXPECT_EQ(shown.size(), 2);
    for (const QString &t : shown)
        EXPECT_TRUE(t.startsWith("本次成功提交")) << t.toStdString();
}

TEST(InboxE2E, MessagesThatCouldNotBeStoredStayUnacknowledgedAndAreStoredWhenTheyComeAgain)
{
    Sim::Config cfg = config(0);
    // A short acknowledgement timeout lets the unacknowledged messages come again quickly, which
    // the wait for 2 * n sends relies on.
    cfg.ackTimeoutMs = 300;
    Receiver r(cfg);
    AccountDatabase &db = r.c->dm->db();
    // The table is out of reach, as with a full disk or a locked file.
    db.ExecSql("alter table 收信表 rename to 收信表_暂存");
    int attempts = 0;
    auto store = r.c->ctl->storeDelivers;
    // Wraps the controller's store callback to count the tries while keeping what it does.
    r.c->ctl->storeDelivers = [&](const std::vector<Inbox::Message> &m) {
        ++attempts;
        store(m);
    };
    constexpr int n = 20;
    for (int i = 0; i < n; ++i)
        r.inject(QString("1391111%1").arg(i, 4, 10, QLatin1Char('0')), QString("第%1条").arg(i));
    ASSERT_TRUE(waitUntil([&] { return r.stat("deliversSent") >= 2 * n; }, 10000)) << "sent again";
    EXPECT_GT(attempts, 0);
    EXPECT_EQ(r.stat("deliversAcked"), 0);

    db.ExecSql("alter table 收信表_暂存 rename to 收信表");
    // Once the table is back, every message is expected to be acknowledged, and the
    // distinct-content count below shows that none was stored twice.
    ASSERT_TRUE(waitUntil([&] { return r.stat("deliversAcked") == n; }, 10000)) << r.stat("deliversAcked");
    EXPECT_EQ(r.count("收信表"), n);
    EXPECT_EQ(db.scalar("select count(distinct 内容) from 收信表").toInt(), n);
}

TEST(InboxE2E, ABurstOfTenThousandIsStoredCompletelyEachOnce)
{
    Receiver r(config(0));
    constexpr int n = 10000;
    // All ten thousand are injected in one call on the simulator's side. i % 977, padded to nine
    // digits, gives 977 senders: i = 1000 gives 8613000000023, which is stored as 13000000023.
    r.provider.call([&] {
        QString error;
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(r.provider.sim()->injectDeliver(
                "demo", QString("8613%1").arg(i % 977, 9, 10, QLatin1Char('0')), QString("回复%1").arg(i),
                &error, QString()))
                << error.toStdString();
    });
    ASSERT_TRUE(waitUntil([&] { return r.stat("deliversAcked") == n; }, 120000)) << r.stat("deliversAcked");
    EXPECT_EQ(r.count("收信表"), n);
    EXPECT_EQ(r.c->dm->db().scalar("select count(distinct 内容) from 收信表").toInt(), n);
    EXPECT_EQ(r.count("收信表 where length(源号码)<>11"), 0);
    EXPECT_EQ(r.stat("deliversSent"), n); // nothing had to come twice
    EXPECT_EQ(r.inbox->UnreadCount(), n);
}
