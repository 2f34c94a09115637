/*
 * Tests how Inbox stores incoming messages, counts and marks unread ones, and raises pop-up and
 * tray signals. It also tests the forwarding, auto-reply and stop-list steps after storing, on
 * both database kinds. InboxFixture opens account 1 with one folder and two contacts, then wires
 * the Inbox's callbacks to stubs. Contacts are looked up through a ContactBook; queued messages
 * are recorded with whether a transaction was open. Dispatch state is a flag, and dispatch starts
 * are counted. Each case builds a fresh fixture, writes settings through the data manager, and
 * checks the stub records, the prompter's texts and the rows of 收信表.
 */
#include "inbox/Inbox.h"
#include "../store/StoreFixture.h"
#include "common/VelaroError.h"
#include "contacts/ContactBook.h"
#include "inbox/StopList.h"
#include <QSqlError>
#include <QSqlQuery>
#include <map>

namespace {

using Queued = std::vector<std::pair<QString, QString>>;

// A customer database with two contacts, and an inbox whose queue records what it is given.
struct InboxFixture : StoreFixture {
    std::unique_ptr<ContactBook> book;
    std::unique_ptr<Inbox> inbox;
    // Number and text of each queued message, in call order.
    Queued queued;
    // Runs parallel to queued: whether a transaction was open at each queue call.
    std::vector<bool> queuedInTransaction;
    int dispatchStarts = 0;
    // The value dispatchRunning reports back to the inbox.
    bool running = false;
    // Each pop-up recorded as "title|text".
    QStringList popups;
    int trayAnimations = 0;

    explicit InboxFixture(DbKind kind) : StoreFixture(kind)
    {
        open(QStringLiteral("1"));
        book = std::make_unique<ContactBook>(*dm);
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values('05','客户','0',1,'客户')", {});
        db().execBound("insert into 用户表(类别,手机,姓名) values('05','13812345678','张三')", {});
        // This number is stored with spaces around it, and the doubled quote gives the name
        // O'Brien.
        db().execBound("insert into 用户表(类别,手机,姓名) values('05',' 13700000000 ','O''Brien')", {});
        makeInbox();
    }
    // Also called after a reopen, so a new Inbox gets the same stubs while the ContactBook is
    // kept.
    void makeInbox()
    {
        inbox = std::make_unique<Inbox>(*dm);
        inbox->lookupContact = [this](const QString &n) {
            const ContactBook::Found f = book->LookupContactByNumber(n);
            // Only the folder name and the contact name are passed on as the Sender.
            return Inbox::Sender{f.folderName, f.name};
        };
        inbox->queueMessage = [this](const QString &n, const QString &t) {
            queued.emplace_back(n, t);
            // Records whether queueing happens inside an open transaction; the forward-to-all test
            // needs every call to be inside one.
            queuedInTransaction.push_back(db().transactionOpen());
        };
        inbox->dispatchRunning = [this] { return running; };
        inbox->startDispatch = [this] { ++dispatchStarts; };
        QObject::connect(inbox.get(), &Inbox::popupRequested,
                         [this](const QString &title, const QString &text) { popups << title + "|" + text; });
        QObject::connect(inbox.get(), &Inbox::trayAnimationRequested, [this] { ++trayAnimations; });
    }
    void settings(const std::map<QString, QString> &values)
    {
        for (const auto &[k, v] : values)
            dm->WriteSetting(k, v);
    }
    Inbox::Message message(const QString &source, const QString &content)
    {
        // Every test message goes to the same destination and carries the fixture clock's current
        // time.
        return {source, QStringLiteral("106570010001"), content, clock.now()};
    }
    // One line per row, "|" between the columns.
    std::string rows()
    {
        QStringList out;
        QSqlQuery q = db().newQuery();
        // Rows are ordered by time, then by sender, which fixes the order of rows stored in the
        // same second.
        EXPECT_TRUE(q.exec(
            "select 源号码,内容,目的号码,标记,创建时间,姓名,类别 from 收信表 order by 创建时间, 源号码"));
        while (q.next()) {
            QStringList r{q.value(0).toString()}; // as stored, not trimmed
            for (int i = 1; i < 7; ++i)
                r << SqlDialect::displayText(q.value(i));
            out << r.join('|');
        }
        return out.join('\n').toStdString();
    }
};

class InboxTest : public OnBothDbKinds {};

} // namespace

TEST_P(InboxTest, StoresUnderTheElevenDigitsWithTheContactsNameAndFolderAndCountsUnread)
{
    InboxFixture f(GetParam());
    EXPECT_EQ(f.inbox->UnreadCount(), 0);
    {
        // The page may open before anything arrives.
        QSqlQuery empty = f.db().newQuery();
        // The unread query must run even while 收信表 is empty.
        EXPECT_TRUE(empty.exec(f.inbox->unreadQuery())) << empty.lastError().text().toStdString();
        EXPECT_FALSE(empty.next());
    }
    // The 86 prefix is dropped from the 11-digit mobile, and the quotes and SQL in the text are
    // stored as plain data.
    f.inbox->StoreIncoming(f.message("8613812345678", "你好'); drop table 收信表; --"));
    f.clock.advanceSecs(1);
    // The trailing space is kept in the stored number. This number is no contact, so the row has
    // no name and no folder.
    f.inbox->StoreIncoming(f.message("13900000000 ", "陌生人"));
    f.clock.advanceSecs(1);
    // Not a mobile number after the country code: kept as it came. The contact filed with spaces
    // around its number is not found by the look-up.
    f.inbox->StoreIncoming({f.message("8610086", "短号"), f.message("13700000000", "O'Brien 的信")});

    EXPECT_EQ(
        f.rows(),
        QStringList(
            {
                "13812345678|你好'); drop table 收信表; --|106570010001|0|2008-05-04 13:02:09|张三|客户",
                "13900000000 |陌生人|106570010001|0|2008-05-04 13:02:10||",
                "13700000000|O'Brien 的信|106570010001|0|2008-05-04 13:02:11||",
                "8610086|短号|106570010001|0|2008-05-04 13:02:11||",
            })
            .join('\n')
            .toStdString());
    EXPECT_EQ(f.inbox->UnreadCount(), 4);

    // Marking by the row names the unread query gives.
    std::vector<qint64> ids;
    QSqlQuery q = f.db().newQuery();
    ASSERT_TRUE(q.exec(f.inbox->unreadQuery()));
    // Column 0 of the unread query is the row id and column 1 the sender, so this loop leaves out
    // '8610086'.
    while (q.next())
        if (q.value(1).toString().startsWith("13"))
            ids.push_back(q.value(0).toLongLong());
    ASSERT_EQ(ids.size(), 3u);
    int changes = 0;
    QObject::connect(f.inbox.get(), &Inbox::inboxChanged, [&] { ++changes; });
    // Marking three rows in one call emits inboxChanged only once.
    f.inbox->markRead(ids);
    EXPECT_EQ(f.inbox->UnreadCount(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.scalar("select 源号码 from 收信表 where 标记<>1").toString(), "8610086");
}

TEST_P(InboxTest, ABatchThatFailsStoresNothing)
{
    InboxFixture f(GetParam());
    int calls = 0;
    f.inbox->lookupContact = [&](const QString &) -> Inbox::Sender {
        // The third look-up throws. None of the five messages stays stored, so the batch is stored
        // whole or not at all.
        if (++calls == 3)
            throw VelaroError("look-up failed");
        return {};
    };
    std::vector<Inbox::Message> batch;
    for (int i = 0; i < 5; ++i)
        batch.push_back(f.message(QString("1391000000%1").arg(i), "x"));
    EXPECT_THROW(f.inbox->StoreIncoming(batch), VelaroError);
    EXPECT_EQ(f.count("收信表"), 0);
}

TEST_P(InboxTest, ThePopUpAndTheTrayFollowTheSettings)
{
    struct Case {
        const char *name;
        std::map<QString, QString> settings;
        QString source;
        QStringList popups;
        int tray;
    };
    // taskrecshow turns on the tray animation and taskrecpopup the pop-up; showtext adds the text
    // only when the pop-up is on. The title shows the sender trimmed and without 86, and a
    // contact's text starts with "name(folder):" and CRLF.
    const std::vector<Case> cases = {
        {"nothing by default", {}, "13812345678", {}, 0},
        {"tray only", {{"taskrecshow", "1"}}, "13812345678", {}, 1},
        {"fixed notice",
         {{"taskrecpopup", "1"}},
         "13812345678 ",
         {"收到13812345678的回信|你有一条新的短信息,请注意查收"},
         0},
        {"text of a contact",
         {{"taskrecpopup", "1"}, {"showtext", "1"}},
         "8613812345678",
         {"收到13812345678的回信|张三(客户):\r\n你好"},
         0},
        {"text of a stranger",
         {{"taskrecpopup", "1"}, {"showtext", "1"}},
         "13900000000",
         {"收到13900000000的回信|你好"},
         0},
        {"text alone is no pop-up", {{"showtext", "1"}}, "13812345678", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InboxFixture f(GetParam());
        f.settings(c.settings);
        f.inbox->ProcessIncoming(f.message(c.source, "你好"));
        EXPECT_EQ(f.popups, c.popups);
        EXPECT_EQ(f.trayAnimations, c.tray);
        // No case shows a prompter message.
        EXPECT_TRUE(f.prompter.texts().isEmpty()) << f.prompter.texts().join('|').toStdString();
    }
}

TEST_P(InboxTest, ForwardingAndAutoReplyFollowTheSettings)
{
    const std::map<QString, QString> all = {{"replytomobile", "1"},
                                            {"mobile", "13900001111"},
                                            {"autoreply", "1"},
                                            {"reply_msg", "谢谢来信"},
                                            {"ReplyAllMan", "1"}};
    // Copies all and overrides the keys given in extra.
    auto with = [&](std::map<QString, QString> extra) {
        std::map<QString, QString> s = all;
        for (const auto &[k, v] : extra)
            s[k] = v;
        return s;
    };
    struct Case {
        const char *name;
        std::map<QString, QString> settings;
        QString source, content;
        bool running;
        Queued queued;
        QStringList shown;
        int starts;
    };
    // Forwarding queues '<number>来信:<text>' to the trimmed mobile, and auto-reply queues reply_msg
    // to the sender. ReplyAllMan queues '来信:<text>' to each contact, prefixed by
    // 'name(folder):\r\n' when the sender is a contact. ReplySetup 's' turns all of this off, and
    // an invalid mobile shows a notice and queues nothing. A message that starts like a forward,
    // or that comes from the forwarding mobile, gets no answer. Queued messages start dispatch
    // once, unless a run is already going.
    const std::vector<Case> cases = {
        {"all keys off", {}, "13812345678", "你好", false, {}, {}, 0},
        {"the gateway answers", with({{"ReplySetup", "s"}}), "13812345678", "你好", false, {}, {}, 0},
        {"forward to the mobile",
         {{"replytomobile", "1"}, {"mobile", " 13900001111 "}},
         "8613812345678",
         "你好",
         false,
         {{"13900001111", "13812345678来信:你好"}},
         {},
         1},
        {"auto-reply",
         {{"autoreply", "1"}, {"reply_msg", "谢谢来信"}},
         "13900000000 ",
         "你好",
         false,
         {{"13900000000", "谢谢来信"}},
         {},
         1},
        {"everything from a contact, pop-up with text",
         with({{"taskrecpopup", "1"}, {"showtext", "1"}}),
         "13812345678",
         "你好",
         false,
         {{"13900001111", "13812345678来信:你好"},
          {"13812345678", "谢谢来信"},
          {"13700000000", "张三(客户):\r\n来信:你好"},
          {"13812345678", "张三(客户):\r\n来信:你好"}},
         {},
         1},
        {"forward to all from a stranger",
         {{"ReplyAllMan", "1"}},
         "13900000000",
         "你好",
         false,
         {{"13700000000", "来信:你好"}, {"13812345678", "来信:你好"}},
         {},
         1},
        {"invalid forwarding mobile stops the rest",
         with({{"mobile", "12345"}}),
         "13812345678",
         "你好",
         false,
         {},
         {"您设置的转发接收号码不正确"},
         0},
        {"our own forward coming back", all, "13900000000", "13812345678来信:你好", false, {}, {}, 0},
        {"an unknown sender's forward coming back", all, "13600000000", "来信:你好", false, {}, {}, 0},
        {"the forwarding mobile itself", all, "8613900001111", "在吗", false, {}, {}, 0},
        {"while a run is in progress",
         {{"autoreply", "1"}, {"reply_msg", "谢谢来信"}},
         "13900000000",
         "你好",
         true,
         {{"13900000000", "谢谢来信"}},
         {},
         0},
        {"a mention further on is a real message",
         {{"autoreply", "1"}, {"reply_msg", "好"}},
         "13900000000",
         QString(50, QChar(u'字')) + "来信:",
         false,
         {{"13900000000", "好"}},
         {},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InboxFixture f(GetParam());
        f.settings(c.settings);
        f.running = c.running;
        f.inbox->ProcessIncoming(f.message(c.source, c.content));
        EXPECT_EQ(f.queued, c.queued);
        EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information), c.shown);
        EXPECT_EQ(f.dispatchStarts, c.starts);
        EXPECT_EQ(f.count("收信表"), 1); // stored whatever follows
    }
}

TEST_P(InboxTest, AutoReplyAnswersASenderOncePerDayAlsoAfterARestart)
{
    InboxFixture f(GetParam());
    f.settings({{"autoreply", "1"}, {"reply_msg", "自动回复"}});
    f.inbox->ProcessIncoming(f.message("13900000000", "一"));
    // The same sender with the 86 prefix was already answered today, so nothing is queued.
    f.inbox->ProcessIncoming(f.message("8613900000000", "二"));
    f.inbox->ProcessIncoming(f.message("13600000000", "三"));
    EXPECT_EQ(f.queued, Queued({{"13900000000", "自动回复"}, {"13600000000", "自动回复"}}));

    // The program starts again the same day.
    f.db().closeMain();
    ASSERT_TRUE(f.open("1"));
    f.makeInbox();
    f.inbox->ProcessIncoming(f.message("13900000000", "四"));
    EXPECT_EQ(f.queued.size(), 2u);

    // A day later the same sender is answered again.
    f.clock.advanceSecs(24 * 3600);
    f.inbox->ProcessIncoming(f.message("13900000000", "五"));
    EXPECT_EQ(f.queued.size(), 3u);
    // All five messages are stored, answered or not.
    EXPECT_EQ(f.count("收信表"), 5);
}

TEST_P(InboxTest, ForwardToAllQueuesInOneTransactionAndRunsOneAtATime)
{
    InboxFixture f(GetParam());
    f.settings({{"ReplyAllMan", "1"}});
    // The queueing lets window messages through, and another message arrives meanwhile.
    bool reentered = false;
    // Processes a second message from inside the first queue call, and only once.
    f.inbox->queueMessage = [&](const QString &n, const QString &t) {
        f.queued.emplace_back(n, t);
        f.queuedInTransaction.push_back(f.db().transactionOpen());
        if (!reentered) {
            reentered = true;
            f.inbox->ProcessIncoming(f.message("13600000000", "二"));
        }
    };
    f.inbox->ProcessIncoming(f.message("13900000000", "一"));
    // The second message's forwards come after all of the first's; the two are not interleaved.
    EXPECT_EQ(f.queued, Queued({{"13700000000", "来信:一"},
                                {"13812345678", "来信:一"},
                                {"13700000000", "来信:二"},
                                {"13812345678", "来信:二"}}));
    // All four queue calls ran inside an open transaction.
    EXPECT_EQ(f.queuedInTransaction, std::vector<bool>(4, true));
    EXPECT_TRUE(f.prompter.texts().isEmpty());
    // Dispatch starts once for both messages.
    EXPECT_EQ(f.dispatchStarts, 1);
}

TEST_P(InboxTest, AStopRequestIsListedWithTheMessageAndNeverAnswered)
{
    InboxFixture f(GetParam());
    f.settings({{"autoreply", "1"}, {"reply_msg", "好"}, {"ReplyAllMan", "1"}});
    int changes = 0;
    QObject::connect(f.inbox.get(), &Inbox::stopListChanged, [&] { ++changes; });
    // A padded 'TD' from a number with 86 and a trailing space puts the bare 11 digits on the stop
    // list and emits stopListChanged once. Auto-reply and forward-to-all are on, yet nothing is
    // queued.
    f.inbox->ProcessIncoming(f.message("8613900000000 ", " TD "));
    EXPECT_EQ(StopList(*f.dm).numbers(), QStringList{"13900000000"});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(f.queued.empty());
    EXPECT_EQ(f.dispatchStarts, 0);
    EXPECT_EQ(f.count("收信表"), 1);

    // A burst that cannot be stored lists nobody: the gateway sends it again.
    f.inbox->lookupContact = [](const QString &n) -> Inbox::Sender {
        if (n == "13900000002")
            throw VelaroError("名片夹不可用");
        return {};
    };
    // The look-up for the second message throws. The 退订 message sent in the same call does not
    // reach the stop list, and no new row is stored.
    EXPECT_THROW(f.inbox->StoreIncoming({f.message("13900000001", "退订"), f.message("13900000002", "你好")}),
                 VelaroError);
    EXPECT_EQ(StopList(*f.dm).numbers(), QStringList{"13900000000"});
    EXPECT_EQ(f.count("收信表"), 1);
}

TEST_P(InboxTest, ABurstReadsTheSettingsOnceWarnsOnceAndStartsSendingOnce)
{
    InboxFixture f(GetParam());
    std::vector<Inbox::Message> burst;
    for (int i = 0; i < 3; ++i)
        burst.push_back(f.message(QString("1390000000%1").arg(i), "你好"));

    f.settings({{"replytomobile", "1"}, {"mobile", "1390000"}, {"autoreply", "1"}, {"reply_msg", "好"}});
    // afterStored runs the follow-up steps for messages that were already stored. The invalid
    // mobile '1390000' is reported once for the three messages, and nothing is queued.
    f.inbox->afterStored(burst);
    EXPECT_EQ(f.prompter.texts(), QStringList{"您设置的转发接收号码不正确"});
    EXPECT_TRUE(f.queued.empty());

    // One message that cannot be queued is shown; the others are still answered.
    f.prompter.clear();
    f.settings({{"replytomobile", "0"}});
    auto queue = f.inbox->queueMessage;
    // Queueing to 13900000001 throws. Its error text is shown once, and the other two senders are
    // still answered.
    f.inbox->queueMessage = [&](const QString &n, const QString &t) {
        if (n.endsWith('1'))
            throw VelaroError("队列已满");
        queue(n, t);
    };
    f.inbox->afterStored(burst);
    EXPECT_EQ(f.queued, Queued({{"13900000000", "好"}, {"13900000002", "好"}}));
    EXPECT_EQ(f.prompter.texts(), QStringList{"队列已满"});
    // Dispatch starts once for the burst.
    EXPECT_EQ(f.dispatchStarts, 1);
    // The failed answer was not noted as given: the sender is answered at the next message.
    f.inbox->queueMessage = queue;
    f.inbox->afterStored(burst);
    // Only 13900000001 is answered this time; the other two were already answered today.
    EXPECT_EQ(f.queued.size(), 3u);
}

// Each test runs once for every database kind.
INSTANTIATE_TEST_SUITE_P(Kinds, InboxTest, VELARO_BOTH_DB_KINDS);
