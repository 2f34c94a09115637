/*
 * Tests HolidayTable against the holiday table (节日表) kept in the phrase database. It covers the
 * pages shown by kind, the keys and kinds given to user holidays, the checks on month, day and
 * name, removal after a question, and the lookup of the holiday to offer on a day. The fixture
 * runs raw SQL on the phrase connection to set up states the class cannot make itself. It prints
 * rows as "kind month/day name|greeting", so pages compare as string lists. Refusals are checked
 * through the messages the scripted prompter recorded.
 */
#include "calendar/HolidayTable.h"
#include "../store/StoreFixture.h"
#include "calendar/PhraseLibrary.h"
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

struct HolidayFixture : StoreFixture {
    HolidayTable table{*dm};

    void exec(const QString &sql)
    {
        // Every statement must succeed; on failure the SQL and the driver's error are printed with
        // the assertion.
        QSqlQuery q(db().phraseConnection());
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << q.lastError().text().toStdString();
    }
    // Reads the first column of the query's first row as an int.
    int count(const QString &sql) { return PhraseSql::scalar(db().phraseConnection(), sql).toInt(); }
    // "kind month/day name|greeting" for each row of a page.
    QStringList page(HolidayTable::Page p)
    {
        QStringList out;
        for (const auto &h : table.rows(p))
            out << QStringLiteral("%1 %2/%3 %4|%5")
                       .arg(h.kind)
                       .arg(h.month)
                       .arg(h.day)
                       .arg(h.name, h.greeting);
        return out;
    }
};

} // namespace

TEST(HolidayTable, PagesHoldTheirKindsAndUserHolidaysAreAddedAsKindTwoOrThree)
{
    HolidayFixture f;
    const auto gregorian = f.table.rows(HolidayTable::GregorianPage);
    const auto lunar = f.table.rows(HolidayTable::LunarPage);
    ASSERT_FALSE(gregorian.empty());
    ASSERT_FALSE(lunar.empty());
    EXPECT_EQ(gregorian.front().name, "元旦");
    EXPECT_EQ(lunar.front().name, "春节");
    for (const auto &h : gregorian)
        EXPECT_EQ(h.kind, 0) << h.name.toStdString();
    for (const auto &h : lunar)
        EXPECT_EQ(h.kind, 1) << h.name.toStdString();
    EXPECT_EQ(f.page(HolidayTable::UserPage), QStringList{});

    // A user holiday's key is one more than the largest existing 编号.
    const int next = f.count("select max(编号) from 节日表") + 1;
    // Quotes in the name are stored unchanged. A holiday that is not lunar gets kind 2 and a lunar
    // one kind 3, as the page lines show.
    EXPECT_EQ(f.table.addHoliday(6, 18, "店庆's \"日\"", false), next);
    EXPECT_EQ(f.table.addHoliday(3, 3, "上巳节", true), next + 1);
    // The greeting after "|" stays empty until one is set.
    EXPECT_EQ(f.page(HolidayTable::UserPage), (QStringList{"2 6/18 店庆's \"日\"|", "3 3/3 上巳节|"}));
    // Adding user holidays leaves the built-in pages the same size.
    EXPECT_EQ(f.table.rows(HolidayTable::GregorianPage).size(), gregorian.size());
    EXPECT_EQ(f.table.rows(HolidayTable::LunarPage).size(), lunar.size());

    f.exec("delete from 节日表");
    // With the table emptied, the first key is 1, and no message is shown.
    EXPECT_EQ(f.table.addHoliday(1, 1, "开业", false), 1);
    EXPECT_TRUE(f.prompter.texts().isEmpty());
}

TEST(HolidayTable, ImpossibleDatesAndMissingNamesAreRefusedWithAReason)
{
    struct Case {
        int month, day;
        const char *name;
        bool lunar;
        const char *message; // nullptr: accepted
    };
    // Months must be 1 to 12 in either calendar. Gregorian day limits follow the month, and
    // February allows 29 since no year is given. Lunar months allow days 1 to 30. A name made only
    // of spaces counts as missing.
    const Case cases[] = {
        {0, 1, "节", false, "月份必须是1到12之间的数字!"},
        {13, 1, "节", true, "月份必须是1到12之间的数字!"},
        {1, 0, "节", false, "公历1月的日期必须是1到31之间的数字!"},
        {1, 32, "节", false, "公历1月的日期必须是1到31之间的数字!"},
        {2, 30, "节", false, "公历2月的日期必须是1到29之间的数字!"},
        {4, 31, "节", false, "公历4月的日期必须是1到30之间的数字!"},
        {1, 31, "节", true, "农历1月的日期必须是1到30之间的数字!"},
        {5, 5, "", false, "请输入节日名称!"},
        {5, 5, "  ", true, "请输入节日名称!"},
        {2, 29, "闰日", false, nullptr},
        {12, 31, "年末", false, nullptr},
        {12, 30, "除夕", true, nullptr},
    };
    for (const Case &c : cases) {
        // A fresh fixture for each case keeps the prompter's messages and the row count to that
        // case alone.
        HolidayFixture f;
        const int rows = f.count("select count(*) from 节日表");
        const auto key = f.table.addHoliday(c.month, c.day, c.name, c.lunar);
        const std::string what = QStringLiteral("%1/%2 %3").arg(c.month).arg(c.day).arg(c.name).toStdString();
        if (c.message) {
            EXPECT_EQ(key, std::nullopt) << what;
            EXPECT_EQ(f.prompter.texts(), QStringList{c.message}) << what;
            // A refused holiday writes no row.
            EXPECT_EQ(f.count("select count(*) from 节日表"), rows) << what;
        } else {
            EXPECT_TRUE(key) << what;
            EXPECT_TRUE(f.prompter.texts().isEmpty()) << what;
            EXPECT_EQ(f.count("select count(*) from 节日表"), rows + 1) << what;
        }
    }
}

TEST(HolidayTable, RemovingAsksAndGreetingsAreStoredAsTyped)
{
    HolidayFixture f;
    const auto key = f.table.addHoliday(6, 18, "店庆", false);
    ASSERT_TRUE(key);
    // Quotes, a semicolon, a comment marker and a line break in the greeting must all come back
    // exactly as typed.
    const QString greeting = QStringLiteral("It's 店庆'; drop table 节日表; --\r\n\"欢迎\"");
    f.table.setGreeting(*key, greeting);
    EXPECT_EQ(f.page(HolidayTable::UserPage), QStringList{"2 6/18 店庆|" + greeting});
    // The built-in row with key 1 still holds its own greeting, so setGreeting changed only the
    // user's row.
    EXPECT_EQ(f.count("select count(*) from 节日表 where 编号=1 and 可用类别 like '元旦快乐%'"), 1);

    // With No, removeHoliday returns false and the row stays; with Yes it is removed. Both calls
    // ask the same question.
    f.prompter.answer(Prompter::Answer::No);
    EXPECT_FALSE(f.table.removeHoliday(*key));
    EXPECT_EQ(f.page(HolidayTable::UserPage).size(), 1);
    f.prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(f.table.removeHoliday(*key));
    EXPECT_EQ(f.page(HolidayTable::UserPage), QStringList{});
    ASSERT_EQ(f.prompter.shown().size(), 2u);
    for (const auto &s : f.prompter.shown()) {
        EXPECT_EQ(s.text, "确认要删除吗?");
        EXPECT_EQ(s.title, "提示");
        EXPECT_EQ(s.kind, ScriptedPrompter::Kind::Question);
    }
}

TEST(HolidayTable, TheHolidayOfADayIsTheFirstWithAGreetingOnItsCalendarsDate)
{
    HolidayFixture f;
    // A user's lunar holiday on the lunar date of a built-in Gregorian one, and one on a day that
    // also has a built-in lunar holiday.
    const auto lunarUser = f.table.addHoliday(1, 1, "公司年会", true);
    const auto gregorianUser = f.table.addHoliday(6, 18, "店庆", false);
    const auto quiet = f.table.addHoliday(7, 20, "无祝福", false);
    ASSERT_TRUE(lunarUser && gregorianUser && quiet);
    f.table.setGreeting(*lunarUser, "年会快乐");
    f.table.setGreeting(*gregorianUser, "店庆快乐");
    // Sets one built-in holiday's greeting to null, for the 8/1 case below.
    f.exec(QStringLiteral("update 节日表 set 可用类别=null where 节日名称='建军节'"));

    struct Case {
        int month, day, lunarMonth, lunarDay;
        const char *name; // nullptr: none
    };
    // A holiday matches when its Gregorian row fits the month and day, or its lunar row fits the
    // lunar month and day, and only if its greeting is not empty. When several match, the one
    // first by key wins.
    const Case cases[] = {
        {1, 1, 11, 13, "元旦"},   // Gregorian built-in
        {9, 17, 8, 15, "中秋节"}, // lunar built-in
        {8, 15, 6, 20, nullptr},  // a lunar holiday's month and day as a Gregorian date
        {2, 14, 1, 15, "情人节"}, // both: the first by key
        {6, 18, 5, 3, "店庆"},    // user Gregorian
        {7, 20, 6, 6, nullptr},   // a holiday without greeting
        {8, 1, 6, 19, nullptr},   // a greeting of null
        {2, 10, 1, 1, "春节"},    // built-in before the user's on the same lunar day
        {1, 1, 0, 0, "元旦"},     // outside the lunar range
        {3, 3, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        const auto h = f.table.holidayOn(c.month, c.day, c.lunarMonth, c.lunarDay);
        const std::string what = QStringLiteral("%1/%2 lunar %3/%4")
                                     .arg(c.month)
                                     .arg(c.day)
                                     .arg(c.lunarMonth)
                                     .arg(c.lunarDay)
                                     .toStdString();
        if (!c.name) {
            // Prints the unexpected holiday's name when one was found.
            EXPECT_FALSE(h.has_value()) << what << " " << (h ? h->name.toStdString() : "");
            continue;
        }
        ASSERT_TRUE(h) << what;
        EXPECT_EQ(h->name, c.name) << what;
        // Any holiday that is returned carries a greeting.
        EXPECT_FALSE(h->greeting.isEmpty()) << what;
    }

    // Without the built-in spring festival's greeting the user's holiday of that day is offered.
    f.exec(QStringLiteral("update 节日表 set 可用类别='' where 节日名称='春节'"));
    const auto h = f.table.holidayOn(2, 10, 1, 1);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name, "公司年会");
    EXPECT_EQ(h->greeting, "年会快乐");
    // The user's lunar holiday comes back with its own greeting and kind.
    EXPECT_EQ(h->kind, HolidayTable::UserLunar);
}
