#include "sending/SendQueue.h"
#include "../store/StoreFixture.h"
#include "common/VelaroError.h"
#include "inbox/StopList.h"
#include "sending/Dispatch.h"
#include "sending/SendList.h"
#include <QSignalSpy>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

// A customer database with the send list, dispatch and queue; nobody logged in.
struct QueueFixture : StoreFixture {
    std::unique_ptr<SendList> list;
    std::unique_ptr<Dispatch> dispatch;
    std::unique_ptr<SendQueue> queue;
    QString composeText;
    explicit QueueFixture(DbKind kind) : StoreFixture(kind)
    {
        EXPECT_TRUE(open("10086"));
        dm->SegLenMobile = 70;
        dm->SegLenOther = 45;
        list = std::make_unique<SendList>(*dm);
        dispatch = std::make_unique<Dispatch>(*dm);
        queue = std::make_unique<SendQueue>(*dm, *list, *dispatch);
        QObject::connect(queue.get(), &SendQueue::composeTextChanged, queue.get(),
                         [this](const QString &t) { composeText = t; });
    }
    void add(const QStringList &numbers)
    {
        for (const QString &n : numbers)
            list->AddToSendList(n);
    }
    QStringList column(const QString &sql)
    {
        QStringList out;
        QSqlQuery q = db().newQuery();
        q.exec(sql);
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
};

QStringList numbers(const QString &prefix, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QString::number(i).rightJustified(11 - prefix.size(), '0');
    return out;
}

class SendQueueOnBoth : public OnBothDbKinds {};
INSTANTIATE_TEST_SUITE_P(Kinds, SendQueueOnBoth, VELARO_BOTH_DB_KINDS);

} // namespace

TEST_P(SendQueueOnBoth, CommonTextIsQueuedOncePerPartAndClass)
{
    QueueFixture f(GetParam());
    f.add(numbers("138", 1000));
    f.add(numbers("0", 200));
    ASSERT_EQ(f.list->numbers().count(), 1200);
    const QString text = QString(100, QChar(u'字'));
    f.queue->SaveComposition(QString(), text, "普通", QString());
    f.queue->QueueSendList(false);
    EXPECT_EQ(f.count("发送内容历史表"), 1);
    EXPECT_EQ(f.count("要发内容表"), 5);
    EXPECT_EQ(f.count("要发缓存表"), 2600);
    EXPECT_EQ(f.count("要发缓存表 where 号码 like '0%'"), 600);
    EXPECT_EQ(f.column("select distinct 分割条数 from 要发缓存表 where 号码 like '138%' order by 1"),
              (QStringList{"0", "1"}));
    EXPECT_EQ(f.count("发送历史缓存表"), 1200);
}

TEST_P(SendQueueOnBoth, EmsPartsAreTypedPerMobilePart)
{
    QueueFixture f(GetParam());
    f.add({"13800000001", "02000000001"});
    f.queue->SaveComposition(QString(), QString(140, QChar(u'a')), "普通(EMS)", QString());
    f.queue->QueueSendList(true);
    EXPECT_EQ(f.column("select 类型 from 要发缓存表 where 号码='13800000001' order by 分割条数"),
              (QStringList{"普通(1/3)", "普通(2/3)", "普通(3/3)"}));
    for (const QString &t : f.column("select 类型 from 要发缓存表 where 号码='02000000001'"))
        EXPECT_EQ(t, "普通(EMS)");
}

TEST_P(SendQueueOnBoth, SingleMessagesShareEqualPartTexts)
{
    QueueFixture f(GetParam());
    f.queue->QueueSingleMessage("13800000001", "谢谢您的来信");
    f.queue->QueueSingleMessage("13800000002", "谢谢您的来信");
    EXPECT_EQ(f.count("要发内容表"), 1);
    EXPECT_EQ(f.column("select 分割条数||'/'||类型 from 要发缓存表"), (QStringList{"1/普通", "1/普通"}));
    f.queue->QueueSingleMessage("13800000003", QString(150, QChar(u'b')));
    EXPECT_EQ(f.column("select 分割条数 from 要发缓存表 where 号码='13800000003' order by 1"),
              (QStringList{"1", "2", "3"}));
}

TEST_P(SendQueueOnBoth, PersonalisedTextsPerContactAndTheUnknownNumbersQuestion)
{
    struct Case {
        Prompter::Answer answer;
        int queued; // numbers queued
        bool started;
    } cases[] = {
        {Prompter::Answer::Yes, 2, true},
        {Prompter::Answer::No, 1, true},
        {Prompter::Answer::Cancel, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.answer));
        QueueFixture f(GetParam());
        f.db().ExecSql("insert into 用户表(类别,手机,姓名) values('01','13900000001','张三')");
        f.add({"13900000001", "13900000002"});
        f.prompter.answer(Prompter::Answer::Yes);
        f.prompter.answer(c.answer);
        EXPECT_EQ(f.queue->sendClicked("[姓名]您好", "普通", QString(), false), c.started);
        const QStringList texts = f.prompter.texts(ScriptedPrompter::Kind::Question);
        ASSERT_EQ(texts.size(), 2);
        EXPECT_TRUE(texts[1].endsWith("\r\n\r\n13900000002"));
        EXPECT_EQ(f.count("(select distinct 号码 from 要发缓存表) as q"), c.queued);
        if (c.queued) {
            EXPECT_EQ(f.scalar("select b.内容 from 要发缓存表 a join 要发内容表 b on a.内容=b.编号 where "
                               "号码='13900000001'")
                          .toString(),
                      "张三您好");
        }
        if (c.queued == 2) {
            EXPECT_EQ(f.scalar("select b.内容 from 要发缓存表 a join 要发内容表 b on a.内容=b.编号 where "
                               "号码='13900000002'")
                          .toString(),
                      "您好"); // no contact: the field is empty
        }
    }
}

TEST_P(SendQueueOnBoth, SendButtonChecks)
{
    struct Case {
        QStringList numbers;
        QString text;
        const char *message;
    } cases[] = {
        {{}, "你好", "号码为空"},
        {{"13800000001"}, "  \r\n ", "发送内容不能为空!!!"},
        {{"13800000001"}, "你好😀", "😀"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        QueueFixture f(GetParam());
        f.add(c.numbers);
        EXPECT_FALSE(f.queue->sendClicked(c.text, "普通", QString(), false));
        ASSERT_EQ(f.prompter.texts().size(), 1);
        EXPECT_TRUE(f.prompter.texts()[0].contains(c.message)) << f.prompter.texts()[0].toStdString();
        EXPECT_EQ(f.count("要发缓存表"), 0);
    }
    // Forbidden words.
    QueueFixture f(GetParam());
    f.db().ExecSql("insert into 过滤表(内容) values('发票')");
    f.add({"13800000001"});
    EXPECT_FALSE(f.queue->sendClicked("代开发票", "普通", QString(), false));
    ASSERT_EQ(f.prompter.texts().size(), 1);
    EXPECT_TRUE(f.prompter.texts()[0].startsWith("有非法字符(")) << f.prompter.texts()[0].toStdString();
    // "否" removing every number stops like an empty list.
    QueueFixture g(GetParam());
    g.add({"13900000005"});
    g.prompter.answer(Prompter::Answer::Yes);
    g.prompter.answer(Prompter::Answer::No);
    EXPECT_FALSE(g.queue->sendClicked("[姓名]您好", "普通", QString(), false));
    EXPECT_EQ(g.prompter.texts(ScriptedPrompter::Kind::Information), QStringList{"号码为空"});
    EXPECT_EQ(g.count("要发缓存表"), 0);
}

TEST_P(SendQueueOnBoth, ResumeRestoresTheCompositionAndSettlesTheLastRun)
{
    QueueFixture f(GetParam());
    f.dm->FirstWord = "【公司】";
    f.dm->LastWord = "退订回T";
    f.add({"13800000001", "13800000002"});
    f.queue->SaveComposition(QString(), "【公司】明天开会退订回T", "普通", QString());
    // A batch was in flight when the program ended.
    f.db().ExecSql("insert into 要发内容表(内容) values('x')");
    f.db().ExecSql("insert into 要发缓存表(号码,内容,分割条数,类型) "
                   "values('13800000009',1,0,'普通'),('13800000010',1,0,'普通')");
    f.db().ExecSql("insert into 临时缓存表(号码,内容,分割条数,类型) values('13800000009',1,0,'普通')");
    f.db().ExecSql("insert into 发送历史表(号码,内容) values('13800000009;','x')");
    f.list = std::make_unique<SendList>(*f.dm); // a new run of the program: empty mirror
    f.queue = std::make_unique<SendQueue>(*f.dm, *f.list, *f.dispatch);
    QObject::connect(f.queue.get(), &SendQueue::composeTextChanged, f.queue.get(),
                     [&](const QString &t) { f.composeText = t; });
    f.prompter.answer(Prompter::Answer::Yes); // load the last composition
    f.prompter.answer(Prompter::Answer::No);  // do not continue: clear the queue
    f.queue->resumeAtSessionStart(false);
    EXPECT_EQ(f.composeText, "明天开会");
    EXPECT_EQ(f.list->numbers().count(), 2);
    EXPECT_EQ(f.count("要发缓存表"), 0);
    EXPECT_EQ(f.scalar("select 状态 from 历史表 where 号码='13800000009'").toString(), "未确认");
    EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Question).size(), 2);

    // Answered No, the list and the composition are cleared.
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::No);
    f.queue->resumeAtSessionStart(false);
    EXPECT_EQ(f.composeText, "");
    EXPECT_EQ(f.count("发送缓存表"), 0);
    EXPECT_EQ(f.scalar("select 内容 from 临时发送内容表").toString(), "");
}

TEST_P(SendQueueOnBoth, HostileTextsAreRefusedOrQueuedExactlyAsTyped)
{
    const QChar nul(0);
    struct Case {
        const char *name;
        QString text;
        QString refusal; // empty: queued
    } cases[] = {
        {"NUL", QString("你好") + nul + "世界", "有看不见的控制字符(U+0000)!，请删除后再发送"},
        {"SOH",
         "a\x01"
         "b",
         "有看不见的控制字符(U+0001)!，请删除后再发送"},
        {"quote", "it's'ok'", ""},
        {"quote that ends the literal", "x');delete/**/from/**/发送缓存表;--", ""},
        {"backslash", "C:\\a\\'b\\", ""},
        {"emoji outside GBK", QStringLiteral("好😀"),
         QStringLiteral("有短信无法发送的字符(😀 (U+1F600))!，请删除或更换后再发送")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture f(GetParam());
        f.add({"13800000001", "02000000001"});
        f.queue->confirmSend = [] { return true; };
        // Every keystroke saves the composition, whatever it holds.
        EXPECT_NO_THROW(f.queue->saveCompositionText(c.text));
        // A server text cannot hold NUL; the draft keeps the rest (such a text is refused anyway).
        EXPECT_EQ(f.scalar("select 内容 from 临时发送内容表").toString(),
                  f.onServer() ? QString(c.text).remove(nul) : c.text);
        bool started = false;
        EXPECT_NO_THROW(started = f.queue->sendClicked(c.text, "普通", QString(), false));
        if (!c.refusal.isEmpty()) {
            EXPECT_FALSE(started);
            EXPECT_EQ(f.prompter.texts(), QStringList{c.refusal});
            EXPECT_EQ(f.count("要发缓存表"), 0);
            EXPECT_EQ(f.list->numbers().count(), 2); // the send list stays as it was
            EXPECT_EQ(f.count("发送缓存表"), 2);
            continue;
        }
        EXPECT_TRUE(started);
        // Nobody is logged in, so the run ends at once and the rows stay queued.
        EXPECT_EQ(f.column("select distinct b.内容 from 要发缓存表 a join 要发内容表 b on a.内容=b.编号"),
                  QStringList{c.text});
        EXPECT_EQ(f.count("要发缓存表"), 2);
        EXPECT_EQ(f.count("发送缓存表"), 2);
        // A single message (an inbox reply) with the same text finds the same part.
        EXPECT_NO_THROW(f.queue->QueueSingleMessage("13800000002", c.text));
        EXPECT_EQ(f.count("要发内容表"), 2);
    }
}

TEST_P(SendQueueOnBoth, LeftoverRowsOfAnUnfinishedSendAreAskedAboutAtTheNextSend)
{
    struct Case {
        const char *name;
        Prompter::Answer answer;
        bool started;
        QStringList queued; // numbers in the queue afterwards
    } cases[] = {
        {"continue: both go, the old ones first",
         Prompter::Answer::Yes,
         true,
         {"13800000009", "13800000001"}},
        {"clear: only the new send", Prompter::Answer::No, true, {"13800000001"}},
        // The command-line sender cancels a question it has no option for.
        {"cancelled: nothing changes", Prompter::Answer::Cancel, false, {"13800000009"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture f(GetParam());
        // A batch the gateway refused stays queued.
        f.db().ExecSql("insert into 要发内容表(内容) values('代开发票')");
        f.db().ExecSql("insert into 要发缓存表(号码,内容,分割条数,类型) values('13800000009',1,0,'普通')");
        f.add({"13800000001"});
        f.queue->confirmSend = [] { return true; };
        f.prompter.answer(c.answer);
        EXPECT_EQ(f.queue->sendClicked("明天开会", "普通", QString(), false), c.started);
        EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Question),
                  QStringList{"上次发送过程未完成，是否继续发送!  选择\"是\"发送，\"否\"将清除"});
        EXPECT_EQ(f.column("select 号码 from 要发缓存表 order by 内容,号码"), c.queued);
    }

    // With nothing left over, nothing is asked.
    QueueFixture g(GetParam());
    g.add({"13800000001"});
    g.queue->confirmSend = [] { return true; };
    EXPECT_TRUE(g.queue->sendClicked("明天开会", "普通", QString(), false));
    EXPECT_TRUE(g.prompter.texts(ScriptedPrompter::Kind::Question).isEmpty());
    // The run could not submit (nobody logged in): its rows are the leftover of the next send.
    g.prompter.answer(Prompter::Answer::No);
    EXPECT_TRUE(g.queue->sendClicked("后天开会", "普通", QString(), false));
    EXPECT_EQ(g.prompter.texts(ScriptedPrompter::Kind::Question).size(), 1);
    EXPECT_EQ(g.column("select distinct b.内容 from 要发缓存表 a join 要发内容表 b on a.内容=b.编号"),
              QStringList{"后天开会"});
}

TEST_P(SendQueueOnBoth, ConfirmationCountsEveryListedNumber)
{
    QueueFixture f(GetParam());
    // The fast import lets in numbers of no carrier class.
    f.list->insertBatch(
        {"13800000001", "13000000002", "02000000003", "02000000004", "12345", "19900000005", "9999999999"});
    f.list->ReloadSendList();
    ASSERT_EQ(f.list->numbers().count(), 7);
    const SendTotals t = f.queue->confirmationTotals("你好", {});
    EXPECT_EQ(t.mobileNumbers, 2);
    EXPECT_EQ(t.mobileNumbers + t.otherNumbers, 7);
    EXPECT_EQ(t.messages, 7);

    // An attached text too long for a fixed-line part does not stop a send to mobile numbers only.
    QueueFixture m(GetParam());
    m.dm->FirstWord = QString(44, QChar(u'前'));
    m.add({"13800000001", "13900000002"});
    SendTotals shown;
    m.queue->confirmSend = [&] {
        shown = m.queue->confirmationTotals(QString(30, QChar(u'字')), {});
        return true;
    };
    EXPECT_TRUE(m.queue->sendClicked(QString(30, QChar(u'字')), "普通", QString(), false));
    EXPECT_EQ(shown.mobileParts, 2);
    EXPECT_EQ(shown.messages, 4);
    EXPECT_EQ(m.count("要发缓存表"), 4);
    // With a fixed-line number as well, the send is refused before anything is queued.
    QueueFixture o(GetParam());
    o.dm->FirstWord = QString(44, QChar(u'前'));
    o.add({"13800000001", "02000000001"});
    o.queue->confirmSend = [] { return true; };
    EXPECT_FALSE(o.queue->sendClicked(QString(30, QChar(u'字')), "普通", QString(), false));
    ASSERT_EQ(o.prompter.texts().size(), 1);
    EXPECT_TRUE(o.prompter.texts()[0].startsWith("开头附加文字太长(44个字)"))
        << o.prompter.texts()[0].toStdString();
    EXPECT_EQ(o.count("要发缓存表"), 0);
}

// The dispatch takes the queue by part, then number; written in that order, each batch's rows
// lie together whatever order the list was typed or imported in.
TEST_P(SendQueueOnBoth, QueueIsWrittenInTheOrderTheDispatchTakesIt)
{
    QueueFixture f(GetParam());
    const QStringList listed{"13900000003", "02000000001", "13000000009", "13800000001",
                             "15000000002", "13000000001", "02000000000", "18900000005"};
    f.add(listed);
    f.queue->SaveComposition(QString(), QString(100, QChar(u'字')), "普通", QString());
    f.queue->QueueSendList(false);
    // The order rows were stored in: the file's row number, the server's row position.
    const QStringList stored =
        f.column(QStringLiteral("select 内容 || ':' || 号码 from 要发缓存表 order by ") +
                 (f.onServer() ? "ctid" : "rowid"));
    const QStringList taken = f.column("select 内容 || ':' || 号码 from 要发缓存表 order by 内容,号码,类型");
    ASSERT_EQ(stored.size(), 18); // two fixed-line numbers in three parts, six mobiles in two
    EXPECT_EQ(stored, taken);
}

// The send click writes the list's composition and the whole queue as one change.
TEST_P(SendQueueOnBoth, ASendClickThatFailsPartWayLeavesTheListAndTheQueueAsTheyWere)
{
    QueueFixture f(GetParam());
    f.add({"02000000001", "13800000001", "13800000009"});
    if (f.onServer()) {
        f.db().ExecSql("create function full_disk() returns trigger language plpgsql as $$ begin if "
                       "new.号码='13800000009' then raise exception '磁盘已满'; end if; return new; end $$");
        f.db().ExecSql(
            "create trigger full_disk before insert on 要发缓存表 for each row execute function full_disk()");
    } else {
        f.db().ExecSql("create trigger full_disk before insert on 要发缓存表 when new.号码='13800000009' "
                       "begin select raise(abort, '磁盘已满'); end");
    }
    const char *listState =
        "select 号码 || ':' || coalesce(cast(字数 as varchar(10)),'') || ':' || coalesce(类型,'') "
        "from 发送缓存表 order by 号码";
    const QStringList before = f.column(listState);
    f.queue->confirmSend = [] { return true; };
    EXPECT_THROW(f.queue->sendClicked(QString(100, QChar(u'字')), "普通", QString(), false), VelaroError);
    EXPECT_EQ(f.column(listState), before);
    for (const char *table : {"要发缓存表", "要发内容表", "发送内容历史表", "发送历史缓存表"})
        EXPECT_EQ(f.count(table), 0) << table;
}

// A campaign-size list goes in number ranges with window messages between them; what those
// messages store meanwhile is kept (or, when it fails, undone alone).
TEST_P(SendQueueOnBoth, ALongListIsQueuedInStepsAndWorkDoneBetweenThemIsKept)
{
    QueueFixture f(GetParam());
    constexpr int n = 12001;
    f.db().inTransaction([&] {
        QSqlQuery q = f.db().newQuery();
        q.prepare("insert into 发送缓存表(号码,姓名,组别,内容,字数,等级) values(?,'','',0,0,0)");
        for (int i = 0; i < n; ++i) {
            q.addBindValue(QString::number(13800000000LL + (qint64(i) * 7919) % 100000));
            ASSERT_TRUE(q.exec());
        }
    });
    f.list->ReloadSendList();
    int rounds = 0;
    f.dispatch->processEvents = [&] {
        ++rounds;
        try {
            f.db().inTransaction([&] {
                f.db().ExecSql(QStringLiteral("insert into 过滤表(内容) values('round%1')").arg(rounds));
                if (rounds == 2)
                    throw VelaroError("磁盘已满");
            });
        } catch (const VelaroError &) {
        }
    };
    f.queue->confirmSend = [] { return true; };
    ASSERT_TRUE(f.queue->sendClicked(QString(100, QChar(u'字')), "普通", QString(), false));
    EXPECT_EQ(f.count("要发缓存表"), 2 * n);
    EXPECT_EQ(f.column(QStringLiteral("select 内容 || ':' || 号码 from 要发缓存表 order by ") +
                       (f.onServer() ? "ctid" : "rowid")),
              f.column("select 内容 || ':' || 号码 from 要发缓存表 order by 内容,号码,类型"));
    EXPECT_EQ(f.count("发送缓存表 where 字数=100 and 类型='普通'"), n);
    // Two cuts in each of the composition update and the two parts' inserts.
    EXPECT_GE(rounds, 6);
    EXPECT_EQ(f.count("过滤表"), rounds - 1);
    EXPECT_EQ(f.count("过滤表 where 内容='round2'"), 0);
}

// ---- numbers on the stop list ------------------------------------------------------------------

namespace {

// Five listed numbers and a stop list. The last number may be stored with blanks after it, as
// an import can leave it (a personalised send does not reach such a number at all).
struct StopListedFixture : QueueFixture {
    QStringList statuses;
    StopListedFixture(DbKind kind, const QStringList &stopped, bool blanks = true) : QueueFixture(kind)
    {
        add({"13800000001", "13800000002", "02000000003", "13800000004"});
        db().ExecSql(blanks ? "insert into 发送缓存表(号码,内容) values('13800000005  ',1)"
                            : "insert into 发送缓存表(号码,内容) values('13800000005',1)");
        list->ReloadSendList();
        StopList s(*dm);
        for (const QString &n : stopped)
            EXPECT_TRUE(s.add(n));
        // A stop-listed number that is not on the list is not counted.
        s.add("13999999999");
        QObject::connect(dispatch.get(), &Dispatch::statusChanged,
                         [this](const QString &t) { statuses << t; });
    }
    QStringList queuedNumbers() { return column("select distinct trim(号码) from 要发缓存表 order by 1"); }
    QStringList informations() { return prompter.texts(ScriptedPrompter::Kind::Information); }
};

} // namespace

TEST_P(SendQueueOnBoth, TheSendButtonLeavesOutStopListedNumbersAndSaysHowMany)
{
    const QStringList all{"02000000003", "13800000001", "13800000002", "13800000004", "13800000005"};
    struct Case {
        const char *name;
        QString text;
        QStringList stopped;
        bool started;
        QStringList informations;
    } cases[] = {
        {"common text, none stopped", "明天开会", {}, true, {}},
        {"common text, one", "明天开会", {"13800000002"}, true, {"已排除退订号码1个"}},
        {"common text, blanks after the listed number",
         "明天开会",
         {"13800000002", "02000000003", "13800000005"},
         true,
         {"已排除退订号码3个"}},
        {"personalised text", "[姓名]您好", {"13800000001", "13800000004"}, true, {"已排除退订号码2个"}},
        {"everyone stopped", "明天开会", all, false, {"已排除退订号码5个", "号码为空"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StopListedFixture f(GetParam(), c.stopped, !c.text.startsWith("["));
        f.db().ExecSql("insert into 用户表(类别,手机,姓名) values('01','13800000001','张三')");
        int confirmedFor = -1;
        f.queue->confirmSend = [&] {
            confirmedFor = f.list->numbers().count();
            return true;
        };
        // The personalised text asks first, then about the numbers not in the contact book.
        f.prompter.answer(Prompter::Answer::Yes);
        f.prompter.answer(Prompter::Answer::Yes);
        EXPECT_EQ(f.queue->sendClicked(c.text, "普通", QString(), false), c.started);
        EXPECT_EQ(f.informations(), c.informations);
        QStringList expected = all;
        for (const QString &n : c.stopped)
            expected.removeAll(n);
        EXPECT_EQ(f.queuedNumbers(), c.started ? expected : QStringList{});
        // The list shown, and the copy kept with the history, lose them too.
        EXPECT_EQ(f.list->numbers().count(), int(expected.size()));
        EXPECT_EQ(f.count("发送缓存表"), int(expected.size()));
        if (c.started)
            EXPECT_EQ(f.column("select trim(号码) from 发送历史缓存表 order by 1"), expected);
        if (c.text.startsWith("[")) {
            EXPECT_EQ(confirmedFor, -1);
            // Stop-listed numbers are not among those asked about.
            const QStringList asked = f.prompter.texts(ScriptedPrompter::Kind::Question);
            ASSERT_EQ(asked.size(), 2);
            EXPECT_TRUE(asked[1].contains("13800000002")) << asked[1].toStdString();
            EXPECT_FALSE(asked[1].contains("13800000004")) << asked[1].toStdString();
        } else if (c.started) {
            EXPECT_EQ(confirmedFor, int(expected.size())); // the confirmation counts what will be sent
        }
        // The stop list itself stays as it was.
        EXPECT_EQ(StopList(*f.dm).count(), int(c.stopped.size()) + 1);
    }
}

TEST_P(SendQueueOnBoth, FolderSendsLeaveOutStopListedContacts)
{
    QueueFixture f(GetParam());
    f.db().ExecSql("insert into 类别表(编码,名称,父级) values('07','客户',''),('0701','一组','07')");
    f.db().ExecSql("insert into 用户表(类别,手机,姓名) values('07','13800000001','甲'),"
                   "('0701','13800000002','乙'),('0701','13800000003','丙')");
    StopList(*f.dm).add("13800000002");
    ASSERT_EQ(f.list->AddFolderTreeNumbers("07"), 3);
    f.queue->confirmSend = [] { return true; };
    EXPECT_TRUE(f.queue->sendClicked("周末聚会", "普通", QString(), false));
    EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information), QStringList{"已排除退订号码1个"});
    EXPECT_EQ(f.column("select 号码 from 要发缓存表 order by 1"),
              (QStringList{"13800000001", "13800000003"}));
}

// Queued without the send button (nothing asks), the numbers are still left out and the status
// pane says how many.
TEST_P(SendQueueOnBoth, QueueingDirectlyLeavesOutStopListedNumbers)
{
    for (const bool personalised : {false, true}) {
        SCOPED_TRACE(personalised);
        StopListedFixture f(GetParam(), {"13800000004", "02000000003"}, !personalised);
        f.queue->SaveComposition(QString(), personalised ? "[姓名]好" : "你好", "普通", QString());
        if (personalised)
            f.queue->QueuePersonalised("[姓名]好", false);
        else
            f.queue->QueueSendList(false);
        EXPECT_EQ(f.queuedNumbers(), (QStringList{"13800000001", "13800000002", "13800000005"}));
        EXPECT_TRUE(f.statuses.contains("已排除退订号码2个")) << f.statuses.join('|').toStdString();
        EXPECT_TRUE(f.informations().isEmpty());
    }
}

TEST_P(SendQueueOnBoth, ASingleMessageToAStopListedNumberIsNotQueued)
{
    StopListedFixture f(GetParam(), {"13800000002"});
    EXPECT_FALSE(f.queue->QueueSingleMessage("13800000002", "谢谢您的来信"));
    EXPECT_FALSE(f.queue->QueueSingleMessage(" 13800000002", "谢谢您的来信"));
    EXPECT_EQ(f.statuses, (QStringList{"已排除退订号码1个", "已排除退订号码1个"}));
    EXPECT_EQ(f.count("要发缓存表"), 0);
    EXPECT_EQ(f.count("要发内容表"), 0);
    EXPECT_TRUE(f.queue->QueueSingleMessage("13800000001", "谢谢您的来信"));
    EXPECT_EQ(f.queuedNumbers(), QStringList{"13800000001"});
    EXPECT_EQ(f.statuses.size(), 2);
    EXPECT_TRUE(f.informations().isEmpty());
}

TEST_P(SendQueueOnBoth, ASendInsideTheQuietHoursIsScheduledForTheirEndOrRefused)
{
    const QString question = "现在是免打扰时段（21:00-08:00），是否定时到2008-05-05 08:00再发送？";
    struct Case {
        const char *label;
        QTime now;
        QString on, sendTime;
        std::optional<Prompter::Answer> answer; // to the question, when it comes
        bool started;
        QString queuedTime; // 定时时间 of the queued rows, empty for none
        QString information;
    } cases[] = {
        {"inside, yes", QTime(22, 0), "1", "", Prompter::Answer::Yes, true, "2008-05-05 08:00:00", ""},
        {"inside, no", QTime(22, 0), "1", "", Prompter::Answer::No, false, "", ""},
        {"past midnight", QTime(23, 59), "1", "", Prompter::Answer::Yes, true, "2008-05-05 08:00:00", ""},
        {"a send time already past is now", QTime(22, 0), "1", "2008-05-04 21:30:00", Prompter::Answer::Yes, true,
         "2008-05-05 08:00:00", ""},
        {"scheduled inside", QTime(22, 0), "1", "2008-05-05 07:59:00", std::nullopt, false, "",
         "定时时间2008-05-05 07:59处于免打扰时段（21:00-08:00）内，请另选定时时间。"},
        {"scheduled inside, from outside", QTime(12, 0), "1", "2008-05-04 21:00:00", std::nullopt, false, "",
         "定时时间2008-05-04 21:00处于免打扰时段（21:00-08:00）内，请另选定时时间。"},
        {"scheduled after", QTime(22, 0), "1", "2008-05-05 08:00:00", std::nullopt, true, "2008-05-05 08:00:00",
         ""},
        {"outside", QTime(20, 59), "1", "", std::nullopt, true, "", ""},
        {"off", QTime(22, 0), "0", "2008-05-04 23:00:00", std::nullopt, true, "2008-05-04 23:00:00", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QueueFixture f(GetParam());
        f.dm->WriteSetting("QuietHours", c.on);
        f.dm->WriteSetting("QuietFrom", "21:00");
        f.dm->WriteSetting("QuietTo", "08:00");
        f.clock.set(QDateTime(QDate(2008, 5, 4), c.now));
        f.add({"13800000001", "13800000002"});
        if (c.answer)
            f.prompter.answer(*c.answer);
        EXPECT_EQ(f.queue->sendClicked("晚上好", "普通", c.sendTime, false), c.started);
        const QStringList questions = f.prompter.texts(ScriptedPrompter::Kind::Question);
        EXPECT_EQ(questions.size(), c.answer ? 1 : 0);
        if (c.answer && !questions.isEmpty())
            EXPECT_TRUE(questions[0].startsWith(question)) << questions[0].toStdString();
        if (!QString(c.information).isEmpty())
            EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information), QStringList{c.information});
        // Nobody is logged in: the queued rows stay where the send put them.
        EXPECT_EQ(f.count("要发缓存表"), c.started ? 2 : 0);
        if (c.started) {
            QStringList times = f.column("select distinct 定时时间 from 要发缓存表");
            for (QString &t : times)
                t = t.replace('T', ' ').left(19);
            EXPECT_EQ(times, QStringList{c.queuedTime});
        }
    }
}

TEST_P(SendQueueOnBoth, AReplyHasItsOwnPartNotThatOfOtherMessagesWithTheSameText)
{
    // The quiet hours hold other messages but let a reply's part through: they must not share one.
    QueueFixture f(GetParam());
    ASSERT_TRUE(f.queue->QueueSingleMessage("13800000001", "谢谢"));
    ASSERT_TRUE(f.queue->QueueSingleMessage("13800000002", "谢谢", QString(), QString(), true));
    ASSERT_TRUE(f.queue->QueueSingleMessage("13800000003", "谢谢", QString(), QString(), true));
    ASSERT_TRUE(f.queue->QueueSingleMessage("13800000004", "谢谢"));
    const QStringList parts = f.column("select 内容 from 要发缓存表 order by 号码");
    ASSERT_EQ(parts.size(), 4);
    EXPECT_NE(parts[0], parts[1]);
    EXPECT_EQ(parts[1], parts[2]);
    EXPECT_EQ(parts[3], parts[0]);
    EXPECT_FALSE(f.dispatch->isExemptFromQuietHours(parts[0].toLongLong()));
    EXPECT_TRUE(f.dispatch->isExemptFromQuietHours(parts[1].toLongLong()));
}
