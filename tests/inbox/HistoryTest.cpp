/*
 * Checks History's searches, searched and selected deletions, page clears, CSV saving and
 * today's-text query, once for each database kind through OnBothDbKinds. SetUp opens account "1"
 * and builds an Inbox over the fixture's data manager, then a History over both. Helpers write run
 * parts into 发送内容表, sent rows into 历史表 and received rows into 收信表. column() turns a query into one
 * column's strings, so each case compares a whole ordered result. Any call that deletes or clears
 * asks the fixture's scripted prompter, so each test sets that prompter's next answer before the
 * call.
 */
#include "inbox/History.h"
#include "../store/StoreFixture.h"
#include "common/VelaroError.h"
#include "inbox/Inbox.h"
#include "sending/TableReader.h"
#include <QSqlRecord>
#include <QTemporaryDir>

namespace {

using Criteria = History::Criteria;

// Shared by every history test; the store, inbox and history are rebuilt for each test and each
// database kind.
class HistoryTest : public OnBothDbKinds {
protected:
    void SetUp() override
    {
        OnBothDbKinds::SetUp();
        // Nothing is opened for a skipped kind, so the members stay null.
        if (IsSkipped())
            return;
        f = std::make_unique<StoreFixture>(GetParam());
        // On failure ASSERT_TRUE returns from SetUp, so inbox and history are never built.
        ASSERT_TRUE(f->open("1"));
        inbox = std::make_unique<Inbox>(*f->dm);
        // History refers to the inbox as well as the data manager, so the inbox is built first.
        history = std::make_unique<History>(*f->dm, *inbox);
    }
    void TearDown() override
    {
        // Reset in reverse order of building, so History goes before the inbox and store it refers
        // to.
        history.reset();
        inbox.reset();
        f.reset();
    }
    AccountDatabase &db() { return f->db(); }
    // One part of a run; each history row points at it by run and part number.
    void part(const QString &run, int no, const QString &text)
    {
        // The bound values follow the column list: part number, run, then text.
        db().execBound("insert into 发送内容表(子号,群发号,内容) values (?,?,?)", {no, run, text});
    }
    // Each row is a success to group '客户', of type '普通', with 字数 10 and one split. The part number
    // is stored in 内容, which joins the row to the part with the same run and number. The new row's
    // id comes from max(编号), so sentFixture's rows are numbered 1 to 7 in order.
    qint64 sent(const QString &run, int no, const QString &number, const QString &name, const QString &at)
    {
        db().execBound("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) "
                       "values (?,?,'成功',?,'客户',?,10,?,1,'普通')",
                       {run, number, at, name, no});
        return db().scalar("select max(编号) from 历史表").toLongLong();
    }
    void received(const QString &from, const QString &to, const QString &text, const QString &name,
                  const QString &at, int read = 0)
    {
        // read is stored in 标记; left at 0 the row is unread.
        db().execBound("insert into 收信表(源号码,内容,目的号码,标记,创建时间,姓名) values (?,?,?,?,?,?)",
                       {from, text, to, read, at, name});
    }
    // Takes the query by value and steps through every row, reading the named column as text; a
    // query with no rows gives an empty list.
    static QStringList column(QSqlQuery q, const QString &name)
    {
        QStringList out;
        while (q.next())
            out << q.record().value(name).toString();
        return out;
    }
    static Criteria on(const QString &from, const QString &to, const QString &number = {},
                       const QString &name = {}, const QString &text = {})
    {
        // Dates are parsed as ISO yyyy-MM-dd. An empty number, name or text puts no condition on
        // that field, as the cases below show.
        return Criteria{QDate::fromString(from, Qt::ISODate), QDate::fromString(to, Qt::ISODate), number,
                        name, text};
    }
    // The sent fixture: a two-part run to two numbers on 05-04, one run on 05-05, one on 05-06, and
    // a number no group took (run ''), which the sent view never shows.
    void sentFixture()
    {
        part("R1", 1, "周年庆 第一段");
        part("R1", 2, "第二段 100%_好");
        part("R2", 7, "O'Brien 的生日");
        part("R3", 9, "abc 促销");
        // Rows 1 to 4 hold R1's two parts for each of two numbers, so a day search shows each
        // number's part 1 and part 2 texts.
        sent("R1", 1, "13800000001", "张三", "2008-05-04 00:00:00");
        sent("R1", 2, "13800000001", "张三", "2008-05-04 00:00:00");
        // 23:59:59 still falls on 05-04 and tests the end of a whole-day range.
        sent("R1", 1, "13900000002", "O'Brien", "2008-05-04 23:59:59");
        sent("R1", 2, "13900000002", "O'Brien", "2008-05-04 23:59:59");
        sent("R2", 7, "13900000002", "O'Brien", "2008-05-05 08:00:00");
        sent("R3", 9, "13700000003", "李四", "2008-05-06 10:00:00");
        // Row 7 has an empty run. The sent view omits it, and it survives the searched deletions
        // below.
        sent("", 9, "12345", "", "2008-05-05 09:00:00");
    }
    std::unique_ptr<StoreFixture> f;
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<History> history;
};

TEST_P(HistoryTest, SentSearchShowsEachNumberAndPartWithinTheFields)
{
    sentFixture();
    // texts are the expected 内容 values in row order; the view's 内容 is the text of the row's part,
    // not its stored part number.
    struct Case {
        const char *what;
        Criteria c;
        QStringList texts;
    } cases[] = {
        {"one whole day, both parts per number",
         on("2008-05-04", "2008-05-04"),
         {"周年庆 第一段", "第二段 100%_好", "周年庆 第一段", "第二段 100%_好"}},
        {"a range of days", on("2008-05-05", "2008-05-06"), {"O'Brien 的生日", "abc 促销"}},
        {"start after end", on("2008-05-06", "2008-05-04"), {}},
        {"a day with nothing", on("2008-05-07", "2008-05-31"), {}},
        {"number, trimmed",
         on("2008-05-01", "2008-05-31", " 13900000002 "),
         {"周年庆 第一段", "第二段 100%_好", "O'Brien 的生日"}},
        {"name with a quote", on("2008-05-05", "2008-05-31", "", "O'Brien"), {"O'Brien 的生日"}},
        {"text of the part",
         on("2008-05-01", "2008-05-31", "", "", "第二段"),
         {"第二段 100%_好", "第二段 100%_好"}},
        {"text with a quote", on("2008-05-01", "2008-05-31", "", "", "O'Brien"), {"O'Brien 的生日"}},
        {"'_' is a wildcard as typed", on("2008-05-01", "2008-05-31", "", "", "a_c"), {"abc 促销"}},
        {"'%' is a wildcard as typed",
         on("2008-05-01", "2008-05-31", "13800000001", "", "周%段"),
         {"周年庆 第一段"}},
        {"all three", on("2008-05-04", "2008-05-04", "13900000002", "O'Brien", "第一段"), {"周年庆 第一段"}},
    };
    // The searches leave the data unchanged, so all cases run against the same seven rows.
    for (const Case &k : cases)
        EXPECT_EQ(column(history->searchSent(k.c), "内容"), k.texts) << k.what;

    // Columns 0 to 6 are run, number, time, group, name, part text and status. They are read
    // through displayText so the time compares as text on both kinds; column 8 holds the type.
    QSqlQuery q = history->searchSent(on("2008-05-06", "2008-05-06"));
    ASSERT_TRUE(q.next());
    const QStringList expected{"R3",       "13700000003", "2008-05-06 10:00:00", "客户", "李四",
                               "abc 促销", "成功"};
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(SqlDialect::displayText(q.value(i)), expected[i]) << i;
    EXPECT_EQ(q.value(History::SentContentColumn).toString(), "abc 促销");
    // R3's row is the sixth one sentFixture inserts, so its id is 6.
    EXPECT_EQ(q.value(History::SentIdColumn).toLongLong(), 6);
    EXPECT_EQ(q.value(8).toString(), "普通");
}

TEST_P(HistoryTest, ReceivedSearchFindsReadAndUnreadByEitherNumber)
{
    // Only this row is marked read. The day search returns it together with the unread row.
    received("13800000001", "10086", "好的 O'Brien", "张三", "2008-05-04 08:00:00", 1);
    received("13900000002", "10086", "不要了", "", "2008-05-04 09:00:00");
    // This row is addressed to a different number, so a number condition matches either the sender
    // or the number written to.
    received("13900000002", "1008601", "50%_折扣", "", "2008-05-05 09:00:00");
    struct Case {
        const char *what;
        Criteria c;
        QStringList texts;
    } cases[] = {
        {"read and unread", on("2008-05-04", "2008-05-04"), {"好的 O'Brien", "不要了"}},
        {"start after end", on("2008-05-05", "2008-05-04"), {}},
        {"sender's number", on("2008-05-01", "2008-05-31", "13900000002"), {"不要了", "50%_折扣"}},
        {"number written to", on("2008-05-01", "2008-05-31", "1008601"), {"50%_折扣"}},
        {"name", on("2008-05-01", "2008-05-31", "", "张三"), {"好的 O'Brien"}},
        {"text with a quote", on("2008-05-01", "2008-05-31", "", "", "O'Brien"), {"好的 O'Brien"}},
        {"'_' as typed", on("2008-05-01", "2008-05-31", "", "", "50%_"), {"50%_折扣"}},
    };
    for (const Case &k : cases)
        EXPECT_EQ(column(history->searchReceived(k.c), "内容"), k.texts) << k.what;

    // Columns 1, 2, 4 and 5 are sender, number written to, name and time.
    QSqlQuery q = history->searchReceived(on("2008-05-04", "2008-05-04", "13800000001"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(1).toString(), "13800000001");
    EXPECT_EQ(q.value(2).toString(), "10086");
    EXPECT_EQ(q.value(History::ReceivedContentColumn).toString(), "好的 O'Brien");
    EXPECT_EQ(q.value(4).toString(), "张三");
    EXPECT_EQ(SqlDialect::displayText(q.value(5)), "2008-05-04 08:00:00");
}

TEST_P(HistoryTest, DeletingTheSearchUsesTheFieldsAsTheyAreNowAfterTheQuestion)
{
    sentFixture();
    // The question asked before a searched deletion; its title is checked below as 提示.
    const QString question = "确定要删除吗? 删除后这部分发送或接收记录将只保存在服务器中.";
    // Never searched: asked, nothing deleted.
    f->prompter.answer(Prompter::Answer::Yes);
    // The last argument tells whether a search was made. With false the question is still asked,
    // as the first of the two shown, but nothing is deleted and the call returns false.
    EXPECT_FALSE(history->deleteSearched(History::Page::Sent, on("2008-05-01", "2008-05-31"), false));
    // Declined.
    f->prompter.answer(Prompter::Answer::No);
    EXPECT_FALSE(history->deleteSearched(History::Page::Sent, on("2008-05-01", "2008-05-31"), true));
    // All seven rows, the hidden one included, are still there after the declined deletion.
    EXPECT_EQ(f->count("历史表"), 7);
    ASSERT_EQ(f->prompter.shown().size(), 2u);
    EXPECT_EQ(f->prompter.shown()[0].text, question);
    EXPECT_EQ(f->prompter.shown()[0].title, "提示");

    // The text condition picks rows by the text of their part; other parts of the run stay.
    f->prompter.answer(Prompter::Answer::Yes);
    // Rows on 05-04 to 05-05 whose part text holds 第二段 are rows 2 and 4, R1's part-2 rows; the
    // part-1 rows stay.
    EXPECT_TRUE(
        history->deleteSearched(History::Page::Sent, on("2008-05-04", "2008-05-05", "", "", "第二段"), true));
    EXPECT_EQ(column(history->searchSent(on("2008-05-01", "2008-05-31")), "内容"),
              (QStringList{"周年庆 第一段", "周年庆 第一段", "O'Brien 的生日", "abc 促销"}));
    f->prompter.answer(Prompter::Answer::Yes);
    // Deletes 13900000002's remaining rows in range, rows 3 and 5, leaving rows 1, 6 and 7.
    EXPECT_TRUE(
        history->deleteSearched(History::Page::Sent, on("2008-05-04", "2008-05-05", "13900000002"), true));
    EXPECT_EQ(column(history->searchSent(on("2008-05-01", "2008-05-31")), "号码"),
              (QStringList{"13800000001", "13700000003"}));
    // The row no run took is not shown, so a deletion of what is shown leaves it.
    EXPECT_EQ(f->count("历史表"), 3);
    // Deleting history rows leaves the parts in 发送内容表; all four remain.
    EXPECT_EQ(f->count("发送内容表"), 4);

    received("13800000001", "10086", "一", "", "2008-05-04 08:00:00");
    received("13800000001", "10086", "二", "", "2008-05-05 08:00:00");
    received("13900000002", "10086", "三", "", "2008-05-05 09:00:00");
    f->prompter.answer(Prompter::Answer::Yes);
    // Only '二' is both from 13800000001 and dated 05-05; '三' has the same date but another sender.
    EXPECT_TRUE(history->deleteSearched(History::Page::Received,
                                        on("2008-05-05", "2008-05-05", "13800000001"), true));
    EXPECT_EQ(column(history->searchReceived(on("2008-05-01", "2008-05-31")), "内容"),
              (QStringList{"一", "三"}));
}

TEST_P(HistoryTest, DeletesSelectedRowsAndClearsEachPage)
{
    sentFixture();
    received("13800000001", "10086", "一", "", "2008-05-04 08:00:00");
    received("13800000002", "10086", "二", "", "2008-05-05 08:00:00");
    received("13800000003", "10086", "三", "", "2008-05-05 09:00:00");

    f->prompter.answer(Prompter::Answer::Yes);
    // Ids 1 and 6 are R1's first part-1 row and the R3 row. That leaves 2 to 5 shown, and row 7
    // stays hidden.
    EXPECT_TRUE(history->deleteSelected(History::Page::Sent, {1, 6}, true));
    EXPECT_EQ(column(history->searchSent(on("2008-05-01", "2008-05-31")), "编号"),
              (QStringList{"2", "3", "4", "5"}));

    // The received ids are taken from the search order, so ids[0] is '一' and ids[2] is '三'.
    QSqlQuery q = history->searchReceived(on("2008-05-01", "2008-05-31"));
    QList<qint64> ids;
    while (q.next())
        ids << q.value(History::ReceivedIdColumn).toLongLong();
    ASSERT_EQ(ids.size(), 3);
    f->prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(history->deleteSelected(History::Page::Received, {ids[0], ids[2]}, true));
    EXPECT_EQ(column(history->searchReceived(on("2008-05-01", "2008-05-31")), "内容"), (QStringList{"二"}));

    f->prompter.answer(Prompter::Answer::No);
    // Declining the clear returns false and keeps all five history rows.
    EXPECT_FALSE(history->clearAll(History::Page::Sent, true));
    EXPECT_EQ(f->count("历史表"), 5);
    f->prompter.answer(Prompter::Answer::Yes);
    // Clearing the sent page empties 历史表, hidden row included, and 发送内容表, but leaves 收信表 alone.
    EXPECT_TRUE(history->clearAll(History::Page::Sent, true));
    EXPECT_EQ(f->count("历史表"), 0);
    EXPECT_EQ(f->count("发送内容表"), 0);
    EXPECT_EQ(f->count("收信表"), 1);
    f->prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(history->clearAll(History::Page::Received, true));
    EXPECT_EQ(f->count("收信表"), 0);
    // Five questions in order: two for the selected deletions and three for the clears, the
    // declined one included.
    EXPECT_EQ(f->prompter.texts(ScriptedPrompter::Kind::Question),
              (QStringList{"确定要删除吗? 删除后这些记录将只保存在服务器中.",
                           "确定要删除吗? 删除后这些记录将只保存在服务器中.",
                           "确定要清空吗? 清空后发送或接收记录将只保存在服务器中.",
                           "确定要清空吗? 清空后发送或接收记录将只保存在服务器中.",
                           "确定要清空吗? 清空后发送或接收记录将只保存在服务器中."}));
}

TEST_P(HistoryTest, TodaysTextsNewestFirstAndAFailingSearchRaises)
{
    // For the fixture clock today is 2008-05-04, as the expected result shows. The rows at
    // 23:59:59 the day before and at midnight after it fall outside; the rest come newest first.
    for (const char *at :
         {"2008-05-03 23:59:59", "2008-05-04 00:00:00", "2008-05-04 13:00:00", "2008-05-05 00:00:00"})
        db().execBound("insert into 发送内容历史表(内容,时间) values (?,?)", {QString("发于 ") + at, at});
    EXPECT_EQ(column(history->todaySent(), "内容"),
              (QStringList{"发于 2008-05-04 13:00:00", "发于 2008-05-04 00:00:00"}));

    // Without the view the next search fails. It raises a VelaroError whose text starts with the
    // SQL and also contains ' >> '.
    db().ExecSql("drop view v_history");
    try {
        history->searchSent(on("2008-05-04", "2008-05-04"));
        // Reached only if searchSent returns instead of raising.
        FAIL() << "no error";
    } catch (const VelaroError &e) {
        EXPECT_TRUE(e.text().startsWith("select ") && e.text().contains("from v_history where") &&
                    e.text().contains(" >> "))
            << e.text().toStdString();
    }
}

TEST_P(HistoryTest, AnOlderDatabaseGetsTheSearchIndexesAtOpen)
{
    // Dropping these indexes makes the store look like an older database; reopening must create
    // each one again.
    const QStringList names{"历史表_id_sj", "历史表_id_hm", "收信表_id_sj", "发送内容历史表_id_sj",
                            "发送内容表_id_qfzh"};
    for (const QString &n : names)
        db().ExecSql("DROP INDEX IF EXISTS " + SqlDialect::quoteIdent(n));
    // Closing and reopening account 1 runs the open-time step that adds missing indexes.
    db().closeMain();
    ASSERT_TRUE(f->open("1"));
    // The server kind lists indexes in pg_indexes, the file kind in sqlite_master.
    const QString look = f->onServer() ? "select count(*) from pg_indexes where indexname=?"
                                       : "select count(*) from sqlite_master where type='index' and name=?";
    for (const QString &n : names)
        EXPECT_EQ(db().scalarBound(look, {n}).toInt(), 1) << n.toStdString();
    if (!f->onServer()) {
        // The date range is answered from the time index, not by reading every row.
        QSqlQuery q = db().newQuery();
        // In SQLite's EXPLAIN QUERY PLAN output, column 3 is the detail text, which names any
        // index used.
        ASSERT_TRUE(q.exec("explain query plan select 编号 from v_history where 时间>='2008-05-04' and "
                           "时间<'2008-05-05'"));
        QString plan;
        while (q.next())
            plan += q.value(3).toString() + '\n';
        EXPECT_TRUE(plan.contains("历史表_id_sj")) << plan.toStdString();
    }
}

} // namespace

TEST_P(HistoryTest, SavedSentRowsCarryTimeNumberNameStatusReportAndText)
{
    sentFixture();
    // R2's row becomes a failure with report 17, so the saved status and report differ between
    // rows.
    db().ExecSql("update 历史表 set 状态='失败',报告='17' where 群发编号='R2'");
    QTemporaryDir dir;
    const QString path = dir.filePath("sent.csv");
    // The same conditions as the search: whole days, the text tested on each part's text.
    EXPECT_EQ(
        history->saveSent(on("2008-05-04", "2008-05-05", {}, "O'Brien"), path, TableWriter::Format::Csv), 3);
    // The file holds a header row followed by the three data rows.
    const TableReader::Rows rows = TableReader::open(path)->readRows(0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.at(0), QStringList({"时间", "号码", "姓名", "状态", "报告", "内容"}));
    EXPECT_EQ(rows.at(1),
              QStringList({"2008-05-04 23:59:59", "13900000002", "O'Brien", "成功", "", "周年庆 第一段"}));
    EXPECT_EQ(rows.at(3),
              QStringList({"2008-05-05 08:00:00", "13900000002", "O'Brien", "失败", "17", "O'Brien 的生日"}));
    // With no rows in range the call returns 0 and the file holds only its header.
    EXPECT_EQ(history->saveSent(on("2008-05-07", "2008-05-08"), path, TableWriter::Format::Csv), 0);
    EXPECT_EQ(TableReader::open(path)->readRows(0).size(), 1u);
}

// Each test runs once for every database kind.
INSTANTIATE_TEST_SUITE_P(Kinds, HistoryTest, VELARO_BOTH_DB_KINDS);
