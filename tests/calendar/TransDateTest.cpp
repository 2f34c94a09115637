/*
 * Tests TTransDate, which turns a Gregorian date into a TLunarDate. The lunar date gives
 * sexagenary names, the zodiac animal, solar terms, observances, constellations and weekday
 * numbers. Each test builds a TTransDate from a QDate or a clock, reads the results through
 * lunarDate(), and may change either side through setters. Accepted changes move the Gregorian
 * date and emit changed. Dates outside the range firstDate() to lastDate() are refused without a
 * signal.
 */
#include "calendar/TransDate.h"
#include "QDatePrinter.h"
#include "calendar/TransDateConst.h"
#include "common/Clock.h"
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <set>

namespace {

// Turns UTF-8 literals into QString, so expectations compare directly with the QString results of
// the lunar accessors.
QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// Day names checked against a second calendar library; the year and month follow the lunar date.
TEST(TransDate, SexagenaryNamesAndAnimal)
{
    struct Case {
        QDate date;
        const char *year, *month, *day, *animal;
    };
    const Case cases[] = {
        {QDate(1900, 1, 1), "己亥", "丁丑", "甲戌", "猪"},
        {QDate(1900, 1, 31), "庚子", "戊寅", "甲辰", "鼠"},
        {QDate(2000, 1, 1), "己卯", "丙子", "戊午", "兔"},
        {QDate(2023, 3, 22), "癸卯", "乙卯", "己卯", "兔"}, // leap 2nd month: named as month 2
        {QDate(2024, 2, 10), "甲辰", "丙寅", "甲辰", "龙"},
        {QDate(2050, 1, 1), "己巳", "丁丑", "辛巳", "蛇"}, // month 12: 丁丑 (by solar terms still 丙子)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        // The returned TLunarDate pointer is only used while t is in scope.
        TTransDate t(c.date);
        const TLunarDate *l = t.lunarDate();
        EXPECT_EQ(l->cYear(), q(c.year));
        EXPECT_EQ(l->cMonth(), q(c.month));
        EXPECT_EQ(l->cDay(), q(c.day));
        EXPECT_EQ(l->animalYear(), q(c.animal));
    }
}

// With the Book of Changes switched on, the year turns at 立春 rather than at the lunar new year.
// For example, 2024-02-03 is still 癸卯/兔 and 2024-02-04 is 甲辰/龙. Likewise 1900-01-31 stays 己亥/猪
// here, where the lunar reckoning in the test above already gives 庚子/鼠.
TEST(TransDate, BookOfChangesTurnsTheYearAtLiChunAndMonthsAtTheirFirstTerm)
{
    struct Case {
        QDate date;
        const char *year, *month, *animal;
    };
    const Case cases[] = {
        {QDate(2024, 2, 3), "癸卯", "乙丑", "兔"},  {QDate(2024, 2, 4), "甲辰", "丙寅", "龙"},
        {QDate(2024, 3, 4), "甲辰", "丙寅", "龙"},  {QDate(2024, 3, 5), "甲辰", "丁卯", "龙"},
        {QDate(2000, 1, 5), "己卯", "丙子", "兔"},  {QDate(2000, 1, 6), "己卯", "丁丑", "兔"},
        {QDate(1900, 1, 31), "己亥", "丁丑", "猪"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        TTransDate t(c.date);
        // The switch is made after construction, so the names read below must be recomputed for
        // the new rule.
        t.setBookOfChanges(true);
        EXPECT_EQ(t.lunarDate()->cYear(), q(c.year));
        EXPECT_EQ(t.lunarDate()->cMonth(), q(c.month));
        EXPECT_EQ(t.lunarDate()->animalYear(), q(c.animal));
    }
}

// A term is reported only on its own day and is empty otherwise. 2024-12-21 is 冬至 and 2024-12-22
// is empty. The 1900 cases show the tables reaching back to their first year.
TEST(TransDate, SolarTermsOnTheirDays)
{
    struct Case {
        QDate date;
        const char *term;
    };
    const Case cases[] = {
        {QDate(2024, 2, 4), "立春"},   {QDate(2024, 4, 4), "清明"},  {QDate(2023, 12, 22), "冬至"},
        {QDate(2024, 3, 20), "春分"},  {QDate(2024, 6, 21), "夏至"}, {QDate(2024, 9, 22), "秋分"},
        {QDate(2025, 2, 3), "立春"},   {QDate(2024, 1, 6), "小寒"},  {QDate(1900, 1, 6), "小寒"},
        {QDate(1900, 1, 20), "大寒"},  {QDate(2024, 4, 5), ""},      {QDate(2024, 2, 5), ""},
        {QDate(2024, 12, 21), "冬至"}, {QDate(2024, 12, 22), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(TTransDate(c.date).lunarDate()->solarTerm(), q(c.term));
    }
}

// 除夕 follows the real length of the 12th month, so 2025-01-28 (day 29 of 29) qualifies and
// 2025-01-27 does not. 2023-02-20, the regular 2nd month's first day, gives 中和节. The same day of
// the leap month, 2023-03-22, gives nothing.
TEST(TransDate, LunarObservances)
{
    struct Case {
        QDate date;
        const char *feast;
    };
    const Case cases[] = {
        {QDate(2024, 2, 10), "春节"},   {QDate(2024, 2, 24), "元宵节"},
        {QDate(2024, 9, 17), "中秋节"}, {QDate(2024, 2, 9), "除夕"},  // 30th of a 30-day 12th month
        {QDate(2025, 1, 28), "除夕"},                                 // 29th of a 29-day 12th month
        {QDate(2025, 1, 27), ""},       {QDate(1900, 1, 30), "除夕"}, // before the tables' first lunar year
        {QDate(2024, 4, 4), "清明节"},  {QDate(2023, 2, 20), "中和节"},
        {QDate(2023, 3, 22), ""}, // first day of the leap 2nd month
        {QDate(2024, 1, 18), "腊八节"}, {QDate(2024, 2, 2), "小年(北方)"},
        {QDate(2024, 2, 3), "小年"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(TTransDate(c.date).lunarDate()->feastOfLunar(), q(c.feast));
    }
}

// Easter by the rule of the lunar day of 春分, beside the church's date where they part.
TEST(TransDate, GregorianObservances)
{
    struct Case {
        QDate date;
        const char *feast;
    };
    // Several observances on one day come joined by single spaces. Fixed-date, weekday-rule,
    // last-week and Easter entries all share one string. 2024-05-12 mixes a second-Sunday rule
    // with fixed dates, and Easter is listed before the fixed-date names (2018-04-01).
    const Case cases[] = {
        {QDate(2024, 1, 1), "元旦"},
        {QDate(2024, 10, 1), "国庆节 国际音乐日 国际老人节"},
        {QDate(2024, 12, 25), "圣诞节"},
        {QDate(2024, 5, 12), "母亲节 救助贫困母亲日 国际护士节 全国防灾减灾日"},
        {QDate(2024, 5, 5), "碘缺乏病防治日"}, // first Sunday of May
        {QDate(2024, 6, 16), "父亲节"},
        {QDate(2024, 11, 28), "感恩节(United States) Thanksgiving Day"},
        {QDate(2024, 11, 21), "世界问候日 世界电视日"}, // third Thursday
        {QDate(2024, 10, 14), "感恩节(Canada) Thanksgiving Day 世界标准日"},
        {QDate(2024, 1, 28), "世界麻风日"},
        {QDate(2024, 1, 21), ""}, // a Sunday outside the last seven days
        {QDate(2024, 3, 25), "全国中小学生安全教育日"},
        {QDate(2024, 9, 29), "国际海事日 世界心脏日"},
        {QDate(2024, 9, 22), "国际聋人节 世界儿童日"},
        {QDate(2024, 3, 31), "复活节 Easter Sunday"},
        {QDate(2024, 3, 24), "世界防治结核病日"},
        // 春分 2019-03-21 is lunar 02-15, its own full moon: the church keeps 04-21.
        {QDate(2019, 3, 24), "复活节 Easter Sunday 世界防治结核病日"},
        {QDate(2019, 4, 21), "世界儿童日"},
        {QDate(2025, 4, 13), "复活节 Easter Sunday"}, // the church keeps 04-20
        {QDate(2025, 4, 20), "世界儿童日"},
        {QDate(2026, 4, 5), "复活节 Easter Sunday"},
        {QDate(2018, 4, 1), "复活节 Easter Sunday 愚人节"},
        {QDate(2024, 4, 2), "国际儿童图书日"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        // feast() on TTransDate gives the Gregorian observances, while lunarDate()->feastOfLunar()
        // gives the lunar ones.
        EXPECT_EQ(TTransDate(c.date).feast(), q(c.feast));
    }
}

// Each key packs the month above the low 8 bits and the day into them: 10-01 is 0x0A01 = 2561.
// Keys are checked against the leap year 2024 so that 02-29 counts as valid.
TEST(TransDate, ObservanceTablesAreWellFormed)
{
    std::set<int> keys;
    for (const FeastStr &f : TransDateConst::feasts()) {
        const int m = f.key >> 8, d = f.key & 0xFF;
        EXPECT_TRUE(QDate(2024, m, d).isValid()) << f.key;
        EXPECT_TRUE(keys.insert(f.key).second) << "twice: " << f.key;
        EXPECT_FALSE(QString::fromUtf16(f.name).trimmed().isEmpty());
    }
    // The set holds only distinct keys, so 129 counts dates, not entries. A repeated key already
    // fails the insert check above.
    EXPECT_EQ(keys.size(), 129u);
    EXPECT_EQ(TransDateConst::lunarFeasts().size(), 13u);
    EXPECT_EQ(TransDateConst::dynamicFeasts().size(), 17u);
    EXPECT_EQ(TransDateConst::lastWeekFeasts().size(), 3u);
}

// Each sign is checked on both sides of its boundary, for example 03-20 双鱼座 against 03-21 白羊座.
// 2024-02-10 is a Saturday: it is 7 by default, where Sunday is 1. Under ISO 8601 it becomes 6,
// and Sunday becomes 7.
TEST(TransDate, ConstellationBoundariesAndWeek)
{
    struct Case {
        int month, day;
        const char *sign;
    };
    const Case cases[] = {
        {3, 20, "双鱼座"},  {3, 21, "白羊座"},  {4, 19, "白羊座"},  {4, 20, "金牛座"},
        {12, 21, "射手座"}, {12, 22, "摩羯座"}, {1, 19, "摩羯座"},  {1, 20, "水瓶座"},
        {2, 18, "水瓶座"},  {2, 19, "双鱼座"},  {10, 23, "天蝎座"}, {8, 22, "狮子座"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TTransDate(QDate(2024, c.month, c.day)).constellation(), q(c.sign))
            << c.month << "-" << c.day;

    TTransDate sat(QDate(2024, 2, 10)), sun(QDate(2024, 2, 11));
    EXPECT_EQ(sat.week(), 7);
    EXPECT_EQ(sun.week(), 1);
    sat.setIso8601(true);
    sun.setIso8601(true);
    EXPECT_EQ(sat.week(), 6);
    EXPECT_EQ(sun.week(), 7);
    EXPECT_EQ(sat.maxMonthDays(), 29);
}

TEST(TransDate, StartsOnTheClocksDayAndIgnoresDatesOutsideItsTables)
{
    // 23:59 on the clock still yields that day, so only the clock's date is taken.
    ManualClock clock(QDateTime(QDate(2024, 2, 10), QTime(23, 59)));
    TTransDate t(clock);
    EXPECT_EQ(t.date(), QDate(2024, 2, 10));
    EXPECT_EQ(t.lunarDate()->lYear(), 2024);
    // A date before the tables is clamped to firstDate() by the constructor.
    EXPECT_EQ(TTransDate(QDate(1800, 1, 1)).date(), TTransDate::firstDate());

    EXPECT_EQ(TTransDate::lastDate(), QDate(2057, 2, 3));
    QSignalSpy spy(&t, &TTransDate::changed);
    // An invalid QDate and dates on either side of the range, including the day after lastDate(),
    // are all refused. The date stays put and no changed signal is emitted.
    for (const QDate &bad : {QDate(1899, 12, 31), QDate(2057, 2, 4), QDate(9999, 1, 1), QDate()}) {
        t.setDate(bad);
        EXPECT_EQ(t.date(), QDate(2024, 2, 10));
    }
    EXPECT_EQ(spy.count(), 0);

    // The range ends on lunar 2056-12-30 and begins inside lunar 1899's 12th month. The spy counts
    // exactly these two accepted moves.
    t.setDate(TTransDate::lastDate());
    EXPECT_EQ(t.lunarDate()->lYear(), 2056);
    EXPECT_EQ(t.lunarDate()->lMonth(), 12);
    EXPECT_EQ(t.lunarDate()->lDay(), 30);
    t.setDate(QDate(1900, 1, 1));
    EXPECT_EQ(t.lunarDate()->lYear(), 1899);
    EXPECT_EQ(t.lunarDate()->lMonth(), 12);
    EXPECT_EQ(t.lunarDate()->lDay(), 1);
    EXPECT_EQ(spy.count(), 2);
}

// The lunar setters silently drop out-of-range years (1899, 2057) and months (0, 13). setLYear
// with the current year emits nothing. setLDay emits changed even when the value is unchanged or
// refused. Accepted values move the Gregorian date.
TEST(TransDate, LunarSettersAcceptValidValuesAndMoveTheDate)
{
    TTransDate t(QDate(2024, 3, 9)); // lunar 2024-01-29
    TLunarDate *l = t.lunarDate();
    QSignalSpy lunarSpy(l, &TLunarDate::changed);
    QSignalSpy dateSpy(&t, &TTransDate::changed);

    l->setLYear(2024); // unchanged: nothing happens
    l->setLYear(2057);
    l->setLYear(1899);
    l->setLMonth(13);
    l->setLMonth(0);
    EXPECT_EQ(lunarSpy.count(), 0);
    EXPECT_EQ(t.date(), QDate(2024, 3, 9));

    // The date side announces as well, so both spies see one signal.
    l->setLDay(29); // unchanged, still announced
    EXPECT_EQ(lunarSpy.count(), 1);
    EXPECT_EQ(dateSpy.count(), 1);

    l->setLDay(30); // month 1 of 2024 has 29 days: not taken
    EXPECT_EQ(l->lDay(), 29);
    EXPECT_EQ(lunarSpy.count(), 2);

    l->setLMonth(2); // 30 days
    EXPECT_EQ(t.date(), QDate(2024, 4, 7));
    l->setLDay(30);
    EXPECT_EQ(t.date(), QDate(2024, 4, 8));
    // Moving from day 30 of month 2 to the 29-day month 12 clamps the day to 29. That day is
    // 2025-01-28, which is 除夕.
    l->setLMonth(12); // 29 days: the day comes down to it
    EXPECT_EQ(l->lDay(), 29);
    EXPECT_EQ(l->maxMonthDays(), 29);
    EXPECT_EQ(t.date(), QDate(2025, 1, 28));
    EXPECT_EQ(l->feastOfLunar(), q("除夕"));
    // Only the year changes here: lunar 1900-12-29 is 1901-02-17, which still falls in the 庚子
    // year.
    l->setLYear(1900);
    EXPECT_EQ(t.date(), QDate(1901, 2, 17));
    EXPECT_EQ(t.lunarDate()->cYear(), q("庚子"));
}

// setLeapMonth keeps the day number and moves between the regular and the leap month of the same
// year. Regular 02-01 (2023-02-20) becomes leap 02-01 (2023-03-22). Leap 02-29 (2023-04-19) goes
// back to regular 02-29 (2023-03-20).
TEST(TransDate, LeapMonthMovesBetweenTheRegularAndTheLeapMonth)
{
    TTransDate t(QDate(2023, 2, 20)); // lunar 2023-02-01, the regular month
    TLunarDate *l = t.lunarDate();
    EXPECT_FALSE(l->flagLeapMonth());
    EXPECT_EQ(l->maxMonthDays(), 30);

    t.setLeapMonth(true);
    EXPECT_TRUE(l->flagLeapMonth());
    EXPECT_EQ(t.date(), QDate(2023, 3, 22));
    EXPECT_EQ(l->maxMonthDays(), 29);

    l->setLDay(29);
    EXPECT_EQ(t.date(), QDate(2023, 4, 19));
    t.setLeapMonth(false);
    EXPECT_EQ(t.date(), QDate(2023, 3, 20));

    // A month without a leap month ignores the request.
    t.setDate(QDate(2024, 2, 10));
    t.setLeapMonth(true);
    EXPECT_FALSE(l->flagLeapMonth());
    EXPECT_EQ(t.date(), QDate(2024, 2, 10));

    // A 30th day in the regular month comes down to the leap month's 29.
    t.setDate(QDate(2023, 3, 21)); // lunar 2023-02-30
    t.setLeapMonth(true);
    EXPECT_EQ(l->lDay(), 29);
    EXPECT_EQ(t.date(), QDate(2023, 4, 19));
}

// setLunarDate takes every lunar field, including the leap flag. The move produces exactly one
// changed signal.
TEST(TransDate, TakesAnotherComponentsLunarDate)
{
    TTransDate from(QDate(2023, 4, 1)); // in the leap 2nd month
    TTransDate to(QDate(2000, 6, 1));
    QSignalSpy spy(&to, &TTransDate::changed);
    to.setLunarDate(from.lunarDate());
    EXPECT_EQ(to.date(), QDate(2023, 4, 1));
    EXPECT_TRUE(to.lunarDate()->flagLeapMonth());
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
