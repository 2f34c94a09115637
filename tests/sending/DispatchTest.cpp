#include "sending/Dispatch.h"
#include "../store/StoreFixture.h"
#include "GatewaySessionTest.h"
#include <QSqlQuery>
#include <gtest/gtest.h>

using namespace Gateway;

namespace {

GatewayTimings fast()
{
    return testTimings(500);
}

struct Submit {
    quint32 seq = 0;
    QStringList numbers;
    QByteArray atTime, validTime, content;
    quint8 cls = 0;
};

Submit parseSubmit(const QByteArray &p)
{
    Submit s;
    s.seq = FakeGateway::seqOf(p);
    const int d = int(qFromBigEndian<quint32>(p.constData() + 59));
    for (int i = 0; i < d; ++i)
        s.numbers << QString::fromLatin1(p.mid(63 + 21 * i, 21).constData());
    const int o = 63 + 21 * d;
    s.cls = quint8(p[o]);
    s.atTime = QByteArray(p.constData() + o + 1);
    s.validTime = QByteArray(p.constData() + o + 18);
    const int len = quint8(p[o + 36]);
    s.content = p.mid(o + 37, len);
    return s;
}

class DispatchTest : public GatewaySessionTest, public testing::WithParamInterface<DbKind> {
protected:
    DispatchTest() : GatewaySessionTest(fast()) {}
    ServerCustomers server{home};
    std::unique_ptr<Dispatch> dispatch;
    QString status;
    bool pagesEnabled = false;
    std::pair<int, int> progress{-1, -1}; // complete, total as the window's bar shows them

    void SetUp() override
    {
        if (GetParam() == DbKind::Postgres) {
            VELARO_REQUIRE_PG_SERVER();
            server.prepare("10086");
        }
        GatewaySessionTest::SetUp();
        dispatch = std::make_unique<Dispatch>(*dm);
        Dispatch *d = dispatch.get();
        QObject::connect(&dm->sms(), &TSMSSOCKET::submitNotify, d, &Dispatch::onSubmitNotify);
        QObject::connect(&dm->sms(), &TSMSSOCKET::reportReceived, d, &Dispatch::onReport);
        QObject::connect(d, &Dispatch::statusChanged, d, [this](const QString &s) { status = s; });
        QObject::connect(d, &Dispatch::pagesEnabledChanged, d, [this](bool on) { pagesEnabled = on; });
        QObject::connect(d, &Dispatch::progressChanged, d, [this](int complete, int total) {
            progress = {complete, total};
        });
        ASSERT_TRUE(dm->db().OpenAccountDatabase("10086"));
        dm->sms().SetConnection("127.0.0.1", gw.port(), 1, TProxyInfo(), ProxyNone);
        dm->sms().Login("demo", "pw");
        ASSERT_TRUE(gw.nextPacket());
        gw.send(FakeGateway::loginResp(0));
        ASSERT_TRUE(waitUntil([&] { return dm->sms().isLoggedIn(); }));
        dm->sms().setSendEnabled(true);
    }
    void TearDown() override
    {
        dispatch.reset();
        GatewaySessionTest::TearDown();
    }
    QVariant scalar(const QString &sql) { return dm->db().scalar(sql); }
    void quietHours(const QString &on, const QString &from, const QString &to)
    {
        dm->WriteSetting("QuietHours", on);
        dm->WriteSetting("QuietFrom", from);
        dm->WriteSetting("QuietTo", to);
    }
    int count(const QString &tableAndWhere)
    {
        return scalar("select count(*) from " + tableAndWhere).toInt();
    }
    // Queues one part for the given numbers the way the send queue does.
    int queuePart(const QString &text, const QStringList &numbers, const QString &type = "普通",
                  const QString &sendTime = QString(), int index = 0, AccountDatabase *client = nullptr)
    {
        auto &db = client ? *client : dm->db();
        db.ExecSql("insert into 要发内容表(内容) values(" + SqlDialect::quote(text) + ")");
        const int P = scalar("select max(编号) from 要发内容表").toInt();
        db.inTransaction([&] {
            QSqlQuery q = db.newQuery();
            q.prepare("insert into "
                      "要发缓存表(发送端,号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型) "
                      "values(?,?,'','',?,?,0,?,'2026-12-11 08:00:00',?,?)");
            for (const QString &n : numbers) {
                q.addBindValue(db.clientId());
                q.addBindValue(n);
                q.addBindValue(P);
                q.addBindValue(int(text.size()));
                q.addBindValue(sendTime.isEmpty() ? QVariant() : QVariant(sendTime));
                q.addBindValue(index);
                q.addBindValue(type);
                q.exec();
            }
        });
        return P;
    }
    // Answers the next Submit and returns it.
    Submit answer(quint64 msgId, quint32 st = 0)
    {
        auto p = gw.nextPacket();
        EXPECT_TRUE(p);
        if (!p)
            return {};
        EXPECT_EQ(FakeGateway::cmdOf(*p), 3u);
        Submit s = parseSubmit(*p);
        gw.send(FakeGateway::submitResp(s.seq, st, msgId, 1000));
        return s;
    }
};

QStringList numbersFrom(int first, int n, const QString &prefix = "134")
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QString::number(first + i).rightJustified(8, '0');
    return out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DispatchTest, VELARO_BOTH_DB_KINDS);

} // namespace

TEST_P(DispatchTest, AQuietRunSendsTheQueueWithoutItsSummary)
{
    queuePart("自动回复", numbersFrom(0, 2));
    dispatch->startQuietRun();
    EXPECT_EQ(answer(201).numbers.size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(prompter.texts(), QStringList{});
    EXPECT_EQ(count("要发缓存表"), 0);
    EXPECT_EQ(count("历史表"), 2);
}

TEST_P(DispatchTest, BatchesOf180MoveIntoTheHistoryAndTheRunEndsWithItsSummary)
{
    queuePart("你好", numbersFrom(0, 400));
    dispatch->startRun();
    EXPECT_TRUE(dispatch->SendingInProgress);
    std::vector<int> sizes;
    for (quint64 id : {101ull, 102ull, 103ull}) {
        Submit s = answer(id);
        sizes.push_back(int(s.numbers.size()));
        EXPECT_EQ(s.content, QByteArray("\xc4\xe3\xba\xc3"));
        EXPECT_EQ(s.cls, 1);
    }
    EXPECT_EQ(sizes, (std::vector<int>{180, 180, 40}));
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    ASSERT_EQ(prompter.texts().size(), 1);
    EXPECT_TRUE(prompter.texts()[0].startsWith("本次成功提交400条信息!!!,用时:"));
    EXPECT_TRUE(pagesEnabled);
    EXPECT_EQ(count("要发缓存表"), 0);
    EXPECT_EQ(count("临时缓存表"), 0);
    EXPECT_EQ(count("要发内容表"), 0);
    EXPECT_EQ(count("历史表 where 状态='成功'"), 400);
    EXPECT_EQ(count("历史表 where 群发编号='103'"), 40);
    EXPECT_EQ(count("v_history where 内容='你好'"), 400);
    EXPECT_EQ(count("发送历史表 where msID in ('101','102','103') and 类型='普通()'"), 3);
}

TEST_P(DispatchTest, NumberGroupsGoInTheirOwnBatchesWithTheClassTwoPrefix)
{
    queuePart("x", {"13812345678", "13012345678", "02012345678"});
    dispatch->startRun();
    QList<QStringList> batches;
    for (quint64 id : {1ull, 2ull, 3ull})
        batches << answer(id).numbers;
    EXPECT_EQ(batches, (QList<QStringList>{{"02012345678"}, {"8613012345678"}, {"13812345678"}}));
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(scalar("select 群发编号 from 历史表 where 号码='13012345678'").toString(), "2");
}

TEST_P(DispatchTest, SendTimeAndTypeTravelWithTheBatch)
{
    queuePart("x", {"13812345678"}, "闪烁(1/2)", "2008-05-04 13:02:09");
    dispatch->startRun();
    Submit s = answer(7);
    EXPECT_EQ(s.atTime, "080504130209032+");
    EXPECT_EQ(s.validTime, "080504131633032+");
    EXPECT_EQ(s.cls, 0x62);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    QSqlQuery q = dm->db().newQuery();
    ASSERT_TRUE(q.exec("select 定时时间,发送时间,类型 from 发送历史表") && q.next());
    EXPECT_EQ(q.value(0).toString(), "080504131633032+");
    EXPECT_EQ(q.value(1).toString(), "080504130209032+");
    EXPECT_EQ(q.value(2).toString(), "闪烁(1/2)");
}

TEST_P(DispatchTest, ReportsMarkFailedDeliveries)
{
    queuePart("x", {"13800000001", "13800000002", "13800000003"});
    dispatch->startRun();
    answer(0x1122334455667788ull);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    const QString id = QString::number(qint64(0x1122334455667788ll));
    gw.send(FakeGateway::report(1, 0x1122334455667788ull, "13800000001", "UNDELIV", 6) +
            FakeGateway::report(2, 0x1122334455667788ull, "13800000002", "DELIVRD", 0) +
            FakeGateway::report(3, 0x1122334455667788ull, "13800000003", "illegal", 9));
    ASSERT_TRUE(waitUntil([&] { return count("状态报告表") == 3; }));
    struct Row {
        const char *number, *state, *report;
    } rows[] = {{"13800000001", "失败", "6"}, {"13800000002", "成功", ""}, {"13800000003", "非法字符", "9"}};
    for (const auto &r : rows) {
        QSqlQuery q = dm->db().newQuery();
        ASSERT_TRUE(
            q.exec(QString("select 状态,coalesce(报告,'') from 历史表 where 群发编号='%1' and 号码='%2'")
                       .arg(id, r.number)) &&
            q.next());
        EXPECT_EQ(q.value(0).toString(), r.state) << r.number;
        EXPECT_EQ(q.value(1).toString(), r.report) << r.number;
    }
}

TEST_P(DispatchTest, ManyReportsStoredTogetherMarkEachNumberByItsOwnReport)
{
    const QStringList numbers = numbersFrom(0, 170);
    queuePart("x", numbers);
    dispatch->startRun();
    answer(77);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    // More failures of one submit than one statement takes, with two codes and illegal ones.
    std::vector<TMessage_Report> reports;
    for (int i = 0; i < numbers.size(); ++i) {
        TMessage_Report r;
        r.MsgID = 77;
        r.SrcNo = numbers[i];
        const bool delivered = i % 3 == 1;
        r.Stat = delivered ? "DELIVRD" : i < 60 && i % 3 == 2 ? "illegal" : "UNDELIV";
        r.ErrCode = delivered ? 0 : i % 3 == 0 ? 6 : 9;
        reports.push_back(r);
    }
    dm->db().inTransaction([&] { dispatch->StoreStatusReports(reports); });
    EXPECT_EQ(count("状态报告表"), 170);
    QSqlQuery q = dm->db().newQuery();
    ASSERT_TRUE(q.exec(
        "select 状态||'/'||coalesce(报告,'')||'/'||count(*) from 历史表 group by 状态,报告 order by 1"));
    QStringList got;
    while (q.next())
        got << q.value(0).toString();
    EXPECT_EQ(got, (QStringList{"失败/6/57", "失败/9/36", "成功//57", "非法字符/9/20"}));
}

TEST_P(DispatchTest, AFailedReportOfANumberSentWith86MarksItsListedNumber)
{
    queuePart("x", {"13012345678"});
    dispatch->startRun();
    const Submit s = answer(4242);
    ASSERT_EQ(s.numbers, QStringList{"8613012345678"});
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    // The gateway names the number as it was submitted.
    gw.send(FakeGateway::report(1, 4242, "8613012345678", "UNDELIV", 6));
    ASSERT_TRUE(waitUntil([&] { return count("状态报告表") == 1; }));
    EXPECT_EQ(scalar("select 状态 || '/' || 报告 from 历史表 where 号码='13012345678'").toString(), "失败/6");

    // The same when the report overtakes the answer to its submit.
    queuePart("y", {"13012345679"});
    dispatch->startRun();
    auto p = gw.nextPacket();
    while (p && FakeGateway::cmdOf(*p) != 3) // the acknowledgement of the first report
        p = gw.nextPacket();
    ASSERT_TRUE(p);
    const Submit late = parseSubmit(*p);
    gw.send(FakeGateway::report(2, 4343, "8613012345679", "UNDELIV", 7));
    ASSERT_TRUE(waitUntil([&] { return count("状态报告表") == 2; }));
    gw.send(FakeGateway::submitResp(late.seq, 0, 4343, 1000));
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(scalar("select 状态 || '/' || 报告 from 历史表 where 号码='13012345679'").toString(), "失败/7");
}

TEST_P(DispatchTest, RefusedBatchEndsTheRunAndStaysQueued)
{
    queuePart("x", numbersFrom(0, 3));
    dispatch->startRun();
    answer(0, 0x3001);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_FALSE(status.isEmpty());
    EXPECT_TRUE(pagesEnabled);
    EXPECT_EQ(count("要发缓存表"), 3);
    EXPECT_EQ(count("临时缓存表"), 0);
    EXPECT_EQ(count("历史表"), 0);
    // The bar goes back to empty: a refused run leaves no figure that looks like progress.
    EXPECT_EQ(progress, std::make_pair(0, 0));
    EXPECT_EQ(dispatch->progressTotal, 0);
    // The next run sends them; nothing of the refused batch is recorded under another identifier.
    dispatch->startRun();
    answer(55);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(count("历史表 where 群发编号='55'"), 3);
    EXPECT_EQ(count("历史表"), 3);
}

TEST_P(DispatchTest, UnansweredBatchIsSettledOnceAndNeverSentAgain)
{
    queuePart("x", numbersFrom(0, 200));
    dispatch->startRun();
    auto first = gw.nextPacket(); // never answered: the client times out
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(count("临时缓存表"), 180);
    EXPECT_TRUE(dispatch->PurgeSubmittedFromQueue());
    EXPECT_EQ(count("要发缓存表"), 20);
    EXPECT_EQ(count("临时缓存表"), 0);
    EXPECT_EQ(count("历史表 where 状态='未确认'"), 180);
    EXPECT_EQ(count("v_history where 状态='未确认'"), 180);
    EXPECT_TRUE(dispatch->PurgeSubmittedFromQueue());
    EXPECT_EQ(count("历史表"), 180);
    dm->sms().setSendEnabled(true);
    dispatch->startRun();
    Submit s = answer(9);
    EXPECT_EQ(s.numbers.size(), 20);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(count("历史表"), 200);
    EXPECT_EQ(scalar("select count(distinct 号码) from 历史表").toInt(), 200);
}

TEST_P(DispatchTest, AnotherClientsQueueIsItsOwnWhileItLivesAndTakenOverWhenItIsGone)
{
    // A second client on the same database, which dies with a batch in flight.
    auto other = std::make_unique<TDataM>(prompter, clock);
    ASSERT_TRUE(other->db().OpenAccountDatabase("10086"));
    AccountDatabase &b = other->db();
    ASSERT_NE(b.clientId(), dm->db().clientId());
    queuePart("b", numbersFrom(500, 10), "普通", QString(), 0, &b);
    b.inTransaction([&] {
        b.ExecSql("insert into 发送历史表(号码,内容) values('b','b')");
        b.ExecSql(QString("insert into 临时缓存表(号码,姓名,组别,内容,字数,等级,分割条数,类型,发送端,批次) "
                          "select 号码,姓名,组别,内容,字数,等级,分割条数,类型,发送端,(select max(编号) from "
                          "发送历史表) "
                          "from 要发缓存表 where 发送端=%1 order by 号码 limit 4")
                      .arg(b.clientId()));
    });
    const QString batchRow = b.scalar("select 'S'||max(编号) from 发送历史表").toString();
    queuePart("a", numbersFrom(0, 3));
    if (GetParam() == DbKind::Postgres) {
        // Each operator's send list is its own; the queue is shared, each row marked with its client.
        b.ExecSql("insert into 发送缓存表(号码,内容) values('13900000001',1)");
        EXPECT_EQ(count("发送缓存表"), 0);
        // While the other client lives its rows are neither offered nor sent here.
        EXPECT_TRUE(dispatch->PurgeSubmittedFromQueue());
        EXPECT_EQ(dispatch->QueueCount(), 3);
        dispatch->startRun();
        EXPECT_EQ(answer(7).numbers.size(), 3);
        ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
        EXPECT_EQ(count("要发缓存表"), 10);
        EXPECT_EQ(count("临时缓存表"), 4);
        EXPECT_EQ(count("历史表"), 3);
        EXPECT_FALSE(dispatch->PurgeSubmittedFromQueue());
        EXPECT_EQ(count("要发缓存表"), 10);
    }
    // Gone (on the desktop file another client counts as gone): its unanswered batch is settled
    // as unconfirmed under its own send record, and the rest of its queue comes here.
    const QVariant otherBackend =
        GetParam() == DbKind::Postgres ? b.scalar("select pg_backend_pid()") : QVariant();
    other.reset();
    // The server ends a closed connection's session, and frees its locks, a moment later.
    if (otherBackend.isValid())
        ASSERT_TRUE(waitUntil(
            [&] {
                return scalar("select count(*) from pg_stat_activity where pid=" + otherBackend.toString())
                           .toInt() == 0;
            },
            20000));
    EXPECT_TRUE(dispatch->PurgeSubmittedFromQueue());
    EXPECT_EQ(count("临时缓存表"), 0);
    EXPECT_EQ(scalar("select count(*)||' '||min(群发编号) from 历史表 where 状态='未确认'").toString(),
              "4 " + batchRow);
    EXPECT_EQ(count("v_history where 状态='未确认'"), 4);
    const int left = GetParam() == DbKind::Postgres ? 6 : 9;
    EXPECT_EQ(dispatch->QueueCount(), left);
    dispatch->startRun();
    int sent = 0;
    for (quint64 id = 8; sent < left && id < 12; ++id)
        sent += int(answer(id).numbers.size());
    EXPECT_EQ(sent, left);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(count("要发缓存表"), 0);
    EXPECT_EQ(scalar("select count(distinct 号码) from 历史表").toInt(), 13);
    EXPECT_EQ(count("历史表"), 13);
}

TEST_P(DispatchTest, RunsThatCannotSubmitEnd)
{
    // An empty queue.
    dispatch->startRun();
    EXPECT_FALSE(dispatch->SendingInProgress);
    EXPECT_TRUE(pagesEnabled);
    // A number no group takes leaves the queue as failed; the good one is still sent.
    pagesEnabled = false;
    queuePart("x", {"12345", "13800000001"});
    dispatch->startRun();
    Submit s = answer(4);
    EXPECT_EQ(s.numbers, QStringList{"13800000001"});
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(scalar("select 状态 from 历史表 where 号码='12345'").toString(), "失败");
    EXPECT_EQ(count("要发缓存表"), 0);
    // Logged out: nothing can be submitted and the run ends at once.
    queuePart("y", {"13800000002"});
    dm->sms().Logout();
    pagesEnabled = false;
    dispatch->startRun();
    EXPECT_FALSE(dispatch->SendingInProgress);
    EXPECT_TRUE(pagesEnabled);
    EXPECT_EQ(count("要发缓存表"), 1);
    EXPECT_EQ(count("临时缓存表"), 0);
}

TEST_P(DispatchTest, AFailingHistoryWriteLeavesTheBatchWhereItWas)
{
    queuePart("x", numbersFrom(0, 5));
    dispatch->startRun();
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    dm->db().ExecSql("alter table 历史表 rename to 历史表_moved");
    EXPECT_ANY_THROW(dispatch->onSubmitNotify({FakeGateway::seqOf(*p), 77}, 0));
    dm->db().ExecSql("alter table 历史表_moved rename to 历史表");
    EXPECT_EQ(count("要发缓存表"), 5);
    EXPECT_EQ(count("临时缓存表"), 5);
    EXPECT_EQ(count("发送内容表"), 0);
}

// The answer and the taking of the next batch are one commit; when taking the next one fails,
// the answered batch is still recorded under its identifier and the failure is reported.
TEST_P(DispatchTest, AFailureTakingTheNextBatchKeepsTheAnswerRecorded)
{
    queuePart("x", numbersFrom(0, 200));
    dispatch->startRun();
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    if (GetParam() == DbKind::Postgres) {
        dm->db().ExecSql("create function no_batch() returns trigger language plpgsql as $$ begin raise "
                         "exception '磁盘已满'; end $$");
        dm->db().ExecSql(
            "create trigger no_batch before insert on 临时缓存表 for each row execute function no_batch()");
    } else {
        dm->db().ExecSql(
            "create trigger no_batch before insert on 临时缓存表 begin select raise(abort,'磁盘已满'); end");
    }
    EXPECT_ANY_THROW(dispatch->onSubmitNotify({FakeGateway::seqOf(*p), 77}, 0));
    EXPECT_EQ(count("历史表 where 群发编号='77' and 状态='成功'"), 180);
    EXPECT_EQ(count("发送历史表 where msID='77'"), 1);
    EXPECT_EQ(count("要发缓存表"), 20);
    EXPECT_EQ(count("临时缓存表"), 0);
    EXPECT_FALSE(gw.nextPacket(300)) << "nothing more goes out";
}

TEST_P(DispatchTest, AReportThatOvertakesItsSubmitAnswerStillMarksTheHistory)
{
    queuePart("x", {"13800000001", "13800000002"});
    dispatch->startRun();
    auto p = gw.nextPacket();
    ASSERT_TRUE(p);
    const quint32 seq = FakeGateway::seqOf(*p);
    // The report is stored before the answer to its submit is handled.
    dispatch->onReport([] {
        TMessage_Report r;
        r.MsgID = 900;
        r.SrcNo = "13800000002";
        r.Stat = "UNDELIV";
        r.ErrCode = 5;
        return r;
    }());
    dispatch->onSubmitNotify({seq, 900}, 0);
    EXPECT_EQ(scalar("select 状态||'/'||报告 from 历史表 where 号码='13800000002'").toString(), "失败/5");
    EXPECT_EQ(scalar("select 状态 from 历史表 where 号码='13800000001'").toString(), "成功");
}

TEST_P(DispatchTest, NumbersStopListedWhileQueuedAreLeftOut)
{
    const QStringList numbers = numbersFrom(0, 400);
    auto stop = [&](const QString &n) {
        dm->db().execBound("insert into 退订表(号码,加入时间) values(?,'2026-12-11 09:00:00')", {n});
    };

    // Left from an earlier session: nothing is left to resume once the listed numbers are out.
    queuePart("旧", {numbers[0], " " + numbers[1] + " "});
    stop(numbers[0]);
    stop(numbers[1]);
    EXPECT_FALSE(dispatch->PurgeSubmittedFromQueue());
    EXPECT_EQ(status, "已排除退订号码2个");
    EXPECT_EQ(count("要发缓存表"), 0);

    // At the start of a run, and during it: a number listed while the first batch is out is
    // not in a later one.
    queuePart("你好", numbers.mid(2));
    stop(numbers[2]);
    dispatch->startRun();
    EXPECT_EQ(progress.second, 397);
    EXPECT_EQ(status, "已排除退订号码1个");
    EXPECT_EQ(answer(1).numbers.size(), 180u);
    stop(numbers[390]);
    dispatch->stopListCheckMs = 0;
    EXPECT_EQ(answer(2).numbers.size(), 180u);
    const Submit last = answer(3);
    EXPECT_EQ(last.numbers.size(), 36u);
    EXPECT_FALSE(last.numbers.contains(numbers[390]));
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(status, "已排除退订号码2个"); // the run's whole figure
    EXPECT_EQ(count("历史表"), 396);
    EXPECT_EQ(count("历史表 where 号码 in ('" + numbers[2] + "','" + numbers[390] + "')"), 0);
    EXPECT_EQ(count("要发缓存表"), 0);
}

TEST_P(DispatchTest, AQuietWindowReachedMidRunHoldsTheRestUntilItsEnd)
{
    quietHours("1", "21:00", "08:00");
    clock.set(QDateTime(QDate(2026, 12, 11), QTime(20, 59)));
    dispatch->quietCheckMs = 20;
    std::vector<std::pair<bool, QDateTime>> holds;
    QObject::connect(dispatch.get(), &Dispatch::quietHoldChanged, dispatch.get(),
                     [&](bool held, const QDateTime &until) { holds.emplace_back(held, until); });
    queuePart("晚安", numbersFrom(0, 500));
    dispatch->startRun();
    EXPECT_EQ(answer(101).numbers.size(), 180u);
    // The window starts while the second batch is with the gateway: its answer is still taken.
    const auto second = gw.nextPacket();
    ASSERT_TRUE(second);
    clock.set(QDateTime(QDate(2026, 12, 11), QTime(21, 0)));
    gw.send(FakeGateway::submitResp(FakeGateway::seqOf(*second), 0, 102, 1000));
    ASSERT_TRUE(waitUntil([&] { return count("历史表") == 360; }));
    EXPECT_TRUE(gw.nothingFor(300));
    EXPECT_TRUE(dispatch->SendingInProgress);
    EXPECT_EQ(status, "免打扰时段，已暂停发送，将于08:00继续");
    const QDateTime morning(QDate(2026, 12, 12), QTime(8, 0));
    EXPECT_EQ(dispatch->quietHeldUntil(), morning);
    EXPECT_EQ(count("要发缓存表"), 140);
    EXPECT_EQ(count("临时缓存表"), 0);
    EXPECT_EQ(progress, std::make_pair(360, 500));
    EXPECT_EQ(prompter.texts(), QStringList{});

    clock.set(morning.addSecs(-1));
    EXPECT_TRUE(gw.nothingFor(150));
    clock.set(morning);
    EXPECT_EQ(answer(103).numbers.size(), 140u);
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(holds, (std::vector<std::pair<bool, QDateTime>>{{true, morning}, {false, morning}}));
    ASSERT_EQ(prompter.texts().size(), 1);
    EXPECT_TRUE(prompter.texts()[0].startsWith("本次成功提交500条信息"));
    EXPECT_EQ(count("历史表"), 500);
    EXPECT_EQ(scalar("select count(distinct 号码) from 历史表").toInt(), 500);
    EXPECT_EQ(count("要发缓存表"), 0);
}

TEST_P(DispatchTest, RowsScheduledForAfterTheWindowGoDuringItTheOthersWait)
{
    quietHours("1", "21:00", "08:00");
    clock.set(QDateTime(QDate(2026, 12, 11), QTime(22, 0)));
    dispatch->quietCheckMs = 20;
    queuePart("现在", numbersFrom(0, 10));
    queuePart("明早", numbersFrom(100, 5), "普通", "2026-12-12 09:00:00");
    queuePart("夜里", numbersFrom(200, 3), "普通", "2026-12-11 23:30:00");
    dispatch->startRun();
    const Submit scheduled = answer(301);
    EXPECT_EQ(scheduled.numbers, numbersFrom(100, 5));
    EXPECT_EQ(scheduled.atTime, "261212090000032+");
    ASSERT_TRUE(waitUntil([&] { return count("历史表") == 5; }));
    EXPECT_TRUE(gw.nothingFor(200));
    EXPECT_EQ(status, "免打扰时段，已暂停发送，将于08:00继续");
    EXPECT_EQ(count("要发缓存表"), 13);

    clock.set(QDateTime(QDate(2026, 12, 12), QTime(8, 0)));
    QStringList rest = answer(302).numbers + answer(303).numbers;
    rest.sort();
    EXPECT_EQ(rest, numbersFrom(0, 10) + numbersFrom(200, 3));
    ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
    EXPECT_EQ(count("历史表"), 18);
    EXPECT_EQ(count("要发缓存表"), 0);
}

TEST_P(DispatchTest, WhetherARunIsHeldFollowsTheSettingAndTheKindOfRun)
{
    clock.set(QDateTime(QDate(2026, 12, 11), QTime(21, 30)));
    struct Case {
        const char *on, *from, *to;
        bool answersRun; // answers and forwards of received messages queue their parts as replies
        bool ignore;     // the command line's "--quiet-hours ignore"
        bool held;
    };
    const Case cases[] = {
        {"1", "21:00", "08:00", false, false, true},  {"1", "21:00", "22:00", false, false, true},
        {"0", "21:00", "08:00", false, false, false}, {"1", "21:00", "21:00", false, false, false},
        {"1", "12:00", "14:00", false, false, false}, {"1", "25:00", "08:00", false, false, false},
        {"2", "21:00", "08:00", false, false, false}, {"1", "21:00", "08:00", true, false, false},
        {"1", "21:00", "08:00", false, true, false},
    };
    int id = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.on) + " " + c.from + "-" + c.to + (c.answersRun ? " answers" : "") +
                     (c.ignore ? " ignore" : ""));
        quietHours(c.on, c.from, c.to);
        status.clear();
        const int part = queuePart("晚上好", numbersFrom(0, 2));
        if (c.answersRun)
            dispatch->exemptFromQuietHours(part);
        dispatch->ignoreQuietHours = c.ignore;
        c.answersRun ? dispatch->startQuietRun() : dispatch->startRun();
        if (c.held) {
            EXPECT_TRUE(gw.nothingFor(150));
            EXPECT_TRUE(dispatch->SendingInProgress);
            EXPECT_TRUE(status.startsWith("免打扰时段，已暂停发送")) << status.toStdString();
            dispatch->finishRun(false);
            dm->db().ExecSql("delete from 要发缓存表");
        } else {
            EXPECT_EQ(answer(++id).numbers.size(), 2u);
            ASSERT_TRUE(waitUntil([&] { return !dispatch->SendingInProgress; }));
            EXPECT_EQ(count("历史表 where 群发编号='" + QString::number(id) + "'"), 2);
        }
        EXPECT_EQ(count("临时缓存表"), 0);
    }
}

TEST_P(DispatchTest, AnswersQueuedWhileARunIsHeldGoAtOnceTheCampaignStillWaits)
{
    quietHours("1", "21:00", "08:00");
    clock.set(QDateTime(QDate(2026, 12, 11), QTime(23, 0)));
    queuePart("促销", numbersFrom(0, 300));
    // A campaign left from before the window, and its run held.
    dispatch->startRun();
    ASSERT_TRUE(waitUntil([&] { return dispatch->quietHeldUntil().isValid(); }));
    EXPECT_TRUE(gw.nothingFor(100));

    // An automatic answer to a received message comes in.
    const int reply = queuePart("已收到，谢谢", {"13900000042"}, "普通", QString(), 1);
    dispatch->exemptFromQuietHours(reply);
    EXPECT_EQ(answer(701).numbers, QStringList{"13900000042"});
    ASSERT_TRUE(waitUntil([&] { return count("历史表") == 1; }));
    EXPECT_TRUE(gw.nothingFor(200));
    EXPECT_TRUE(dispatch->SendingInProgress);
    EXPECT_EQ(status, "免打扰时段，已暂停发送，将于08:00继续");
    EXPECT_EQ(count("要发缓存表"), 300);

    // A run started for answers alone holds the campaign rows it finds with them.
    dispatch->finishRun(false);
    const int again = queuePart("好的", {"13900000043"}, "普通", QString(), 1);
    dispatch->exemptFromQuietHours(again);
    dispatch->startQuietRun();
    EXPECT_EQ(answer(702).numbers, QStringList{"13900000043"});
    ASSERT_TRUE(waitUntil([&] { return count("历史表") == 2; }));
    EXPECT_TRUE(gw.nothingFor(200));
    EXPECT_TRUE(dispatch->quietHeldUntil().isValid());
    EXPECT_EQ(count("要发缓存表"), 300);
}
