/*
 * Tests DeliveryStats on both database kinds: rows are written straight into 历史表 and 发送内容表, and
 * status reports go through Dispatch::StoreStatusReports as the gateway's reports do. count
 * tallies delivered, failed, waiting and unconfirmed rows over a date range, optionally for one
 * submit, with failure reasons. runs lists submits newest first with the start of their text, and
 * reasonText builds the wording of one failure. Each test opens a fresh StoreFixture in SetUp.
 */
#include "inbox/DeliveryStats.h"
#include "../store/StoreFixture.h"
#include "common/VelaroError.h"
#include "sending/Dispatch.h"
#include <QSignalSpy>
#include <ostream>

// Failures show the reasons as text.
inline void PrintTo(const DeliveryStats::Reason &r, std::ostream *os)
{
    *os << r.text.toStdString() << " ×" << r.count;
}

namespace {

using Reason = DeliveryStats::Reason;
using Scope = DeliveryStats::Scope;

class DeliveryStatsTest : public OnBothDbKinds {
protected:
    void SetUp() override
    {
        OnBothDbKinds::SetUp();
        // A skipped kind returns before opening, leaving every pointer null; the resets in
        // TearDown accept that.
        if (IsSkipped())
            return;
        f = std::make_unique<StoreFixture>(GetParam());
        ASSERT_TRUE(f->open("1"));
        dispatch = std::make_unique<Dispatch>(*f->dm);
        stats = std::make_unique<DeliveryStats>(*f->dm);
    }
    // Stats and dispatch are built on the fixture's dm, so they are freed before it.
    void TearDown() override
    {
        stats.reset();
        dispatch.reset();
        f.reset();
    }
    AccountDatabase &db() { return f->db(); }
    void part(const QString &run, int no, const QString &text)
    {
        db().execBound("insert into 发送内容表(子号,群发号,内容) values (?,?,?)", {no, run, text});
    }
    // Rows as a submit answer (or a batch without one, or a number no group took) leaves them.
    void rows(const QString &run, const QString &state, const QString &at, const QStringList &numbers,
              const QVariant &report = {})
    {
        // Every row gets the same group, length, part count and type; only the submit id, number,
        // state, time and report column vary.
        for (const QString &n : numbers)
            db().execBound(
                "insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型,报告) "
                "values (?,?,?,?,'客户','',10,1,1,'普通',?)",
                {run, n, state, at, report});
    }
    // Reports through the path the gateway's reports take.
    void reports(quint64 msgId, const QList<std::tuple<QString, QString, quint32>> &list)
    {
        std::vector<Gateway::TMessage_Report> r;
        for (const auto &[number, stat, code] : list) {
            Gateway::TMessage_Report m;
            m.MsgID = msgId;
            m.SrcNo = number;
            m.DestNo = "10086";
            m.Stat = stat;
            m.ErrCode = code;
            m.SubmitTime = m.DoneTime = "0805041002";
            r.push_back(m);
        }
        // All reports of one call are stored in one transaction.
        db().inTransaction([&] { dispatch->StoreStatusReports(r); });
    }
    static Scope on(const QString &from, const QString &to, const QString &run = {})
    {
        return Scope{QDate::fromString(from, Qt::ISODate), QDate::fromString(to, Qt::ISODate), run};
    }
    // A submit on 05-04 with every kind of outcome, an unanswered batch, a number no group took,
    // and a submit the next day.
    void fixture()
    {
        // Submit 1001 on 05-04 yields 3 delivered (numbers 1, 2 and 6), 4 failed (3, 4, 5 and 8)
        // and 1 waiting (7). The day adds 2 unconfirmed rows from S7 and 1 failed row with no
        // submit, giving 3, 5, 1 and 2.
        part("1001", 1, "周年庆典 全场八折 欢迎光临本店选购");
        rows("1001", "成功", "2008-05-04 10:00:00",
             {"13800000001", "13800000002", "13800000003", "13800000004", "13800000005", "13300000006",
              "13800000007", "13800000008"});
        reports(1001, {{"13800000001", "DELIVRD", 0},
                       {"13800000001", "DELIVRD", 0}, // sent twice by the gateway: one number still
                       {"13800000002", "0", 0},
                       {"13800000003", "UNDELIV", 13},
                       {"13800000004", "UNDELIV", 13},
                       {"13800000005", "EXPIRED", 6},
                       {"8613300000006", "DELIVRD", 0}, // class-two carriers report with "86"
                       {"13800000008", "illegal", 3}});
        // A batch no answer confirmed: its rows count as unconfirmed, never as waiting.
        rows("S7", Dispatch::unconfirmedStatus(), "2008-05-04 11:00:00", {"13900000001", "13900000002"});
        // No submit id, with the reason text in the report column; the reason list shows it as
        // 号码无效.
        rows("", "失败", "2008-05-04 09:00:00", {"12345"}, "号码无效");
        part("1002", 1, "明日特惠");
        rows("1002", "成功", "2008-05-05 08:00:00", {"13800000007", "13800000009"});
        // Delivered in the other submit only: 13800000007 still waits in 1001.
        reports(1002, {{"13800000007", "DELIVRD", 0}});
    }
    struct Expect {
        int delivered, failed, waiting, unconfirmed;
        QList<Reason> reasons;
    };
    static void check(const DeliveryStats::Counts &c, const Expect &e, const char *what)
    {
        EXPECT_EQ(c.delivered, e.delivered) << what;
        EXPECT_EQ(c.failed, e.failed) << what;
        EXPECT_EQ(c.waiting, e.waiting) << what;
        EXPECT_EQ(c.unconfirmed, e.unconfirmed) << what;
        EXPECT_EQ(c.total(), e.delivered + e.failed + e.waiting + e.unconfirmed) << what;
        EXPECT_EQ(c.reasons, e.reasons) << what;
    }
    std::unique_ptr<StoreFixture> f;
    std::unique_ptr<Dispatch> dispatch;
    std::unique_ptr<DeliveryStats> stats;
};

TEST_P(DeliveryStatsTest, CountsEachOutcomeOfARangeOrOfOneSubmit)
{
    fixture();
    // The code-3 report with stat illegal is named through its 非法字符 reason; 号码无效 comes only from
    // the row with no submit, so the one-submit case leaves it out.
    const QList<Reason> all{{"UNDELIV（错误代码 13）", 2},
                            {"EXPIRED（错误代码 6）", 1},
                            {"号码无效", 1},
                            {"非法字符（错误代码 3）", 1}};
    struct Case {
        const char *what;
        Scope scope;
        Expect e;
    } cases[] = {
        {"the whole day", on("2008-05-04", "2008-05-04"), {3, 5, 1, 2, all}},
        {"one submit", on("2008-05-04", "2008-05-04", "1001"), {3, 4, 1, 0, all.mid(0, 2) + all.mid(3)}},
        {"the unanswered batch", on("2008-05-04", "2008-05-04", "S7"), {0, 0, 0, 2, {}}},
        {"the next day's submit", on("2008-05-04", "2008-05-05", "1002"), {1, 0, 1, 0, {}}},
        {"both days", on("2008-05-04", "2008-05-05"), {4, 5, 2, 2, all}},
        {"a submit outside the range", on("2008-05-04", "2008-05-04", "1002"), {0, 0, 0, 0, {}}},
        {"a day with nothing", on("2008-05-06", "2008-05-31"), {0, 0, 0, 0, {}}},
        {"start after end", on("2008-05-05", "2008-05-04"), {0, 0, 0, 0, {}}},
        {"an id with a quote",
         on("2008-05-04", "2008-05-05", "1'); delete from 历史表;--"),
         {0, 0, 0, 0, {}}},
    };
    for (const Case &k : cases)
        check(stats->count(k.scope), k.e, k.what);
    // 8 + 2 + 1 + 2 rows: the quoted id found nothing and deleted nothing.
    EXPECT_EQ(f->count("历史表"), 13);
}

TEST_P(DeliveryStatsTest, LaterReportsMoveRowsFromWaitingAndSaySo)
{
    part("2001", 1, "会员日");
    rows("2001", "成功", "2008-05-04 12:00:00", {"13800000001", "13800000002", "13800000003"});
    const Scope run = on("2008-05-04", "2008-05-04", "2001");
    check(stats->count(run), {0, 0, 3, 0, {}}, "before any report");

    QSignalSpy changed(dispatch.get(), &Dispatch::historyChanged);
    reports(2001, {{"13800000001", "DELIVRD", 0}, {"13800000002", "DELIVRD", 0}});
    // One historyChanged per StoreStatusReports call, even for two reports.
    EXPECT_EQ(changed.count(), 1);
    check(stats->count(run), {2, 0, 1, 0, {}}, "two delivered");

    reports(2001, {{"13800000003", "REJECTD", 24}});
    EXPECT_EQ(changed.count(), 2);
    check(stats->count(run), {2, 1, 0, 0, {{"REJECTD（错误代码 24）", 1}}}, "all reported");
}

TEST_P(DeliveryStatsTest, ListsTheSubmitsOfTheRangeNewestFirst)
{
    fixture();
    // The second part changes neither the row count of 8 nor the listed text, which stays the
    // first part's; S7 lists with empty text because it has no content row.
    part("1001", 2, "第二段"); // a second part of the same submit
    struct Case {
        const char *what;
        QString from, to;
        QStringList listed; // id|time|text|count
    } cases[] = {
        {"one day",
         "2008-05-04",
         "2008-05-04",
         {"S7|2008-05-04 11:00:00||2", "1001|2008-05-04 10:00:00|周年庆典 全场八折 欢迎光临本店选购|8"}},
        {"the next day", "2008-05-05", "2008-05-05", {"1002|2008-05-05 08:00:00|明日特惠|2"}},
        {"nothing", "2008-05-06", "2008-05-06", {}},
    };
    for (const Case &k : cases) {
        QStringList got;
        for (const DeliveryStats::Run &r :
             stats->runs(QDate::fromString(k.from, Qt::ISODate), QDate::fromString(k.to, Qt::ISODate)))
            got << QStringList{r.groupId, r.time, r.text, QString::number(r.count)}.join('|');
        EXPECT_EQ(got, k.listed) << k.what;
    }
    // The text is cut to its start; the limit keeps the newest.
    part("3001", 1, QString(50, QChar(u'长')));
    rows("3001", "成功", "2008-05-06 09:00:00", {"13800000001"});
    const auto listed = stats->runs(QDate(2008, 5, 4), QDate(2008, 5, 6), 2);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].groupId, "3001");
    EXPECT_EQ(listed[0].text, QString(DeliveryStats::TextStart, QChar(u'长')));
    EXPECT_EQ(listed[1].groupId, "1002");
}

// Wording order: stat with code, then state with code, a code without digits as the text itself,
// and a bare state, with 失败 when everything is empty.
TEST(DeliveryStatsReasonTest, NamesAFailureAsTheUserReadsIt)
{
    struct Case {
        const char *state, *code, *stat, *text;
    } cases[] = {
        {"失败", "13", "UNDELIV", "UNDELIV（错误代码 13）"},
        {"失败", "13", "", "失败（错误代码 13）"},
        {"失败", "", "", "失败"},
        {"非法字符", "3", "illegal", "非法字符（错误代码 3）"},
        {"失败", "号码无效", "", "号码无效"},
        {"", "", "", "失败"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(DeliveryStats::reasonText(k.state, k.code, k.stat), k.text) << k.state << k.code << k.stat;
}

// Runs every DeliveryStatsTest case once per database kind.
INSTANTIATE_TEST_SUITE_P(Kinds, DeliveryStatsTest, VELARO_BOTH_DB_KINDS);

} // namespace
