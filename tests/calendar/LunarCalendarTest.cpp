#include "calendar/LunarCalendar.h"
#include "QDatePrinter.h"
#include "calendar/TransDate.h"
#include <gtest/gtest.h>

namespace {

TEST(GregorianToLunar, KnownDaysAndTheEdgesOfItsRange)
{
    struct Case {
        QDate date;
        LunarYmd lunar;
    };
    const Case cases[] = {
        {QDate(1901, 1, 1), {1900, 11, 11}},
        {QDate(1901, 1, 19), {1900, 11, 29}},
        {QDate(1901, 1, 20), {1900, 12, 1}},
        {QDate(1901, 2, 18), {1900, 12, 30}},
        {QDate(1901, 2, 19), {1901, 1, 1}},
        {QDate(2023, 3, 21), {2023, 2, 30}},
        {QDate(2023, 3, 22), {2023, 2, 1}}, // first day of the leap month, under its month's number
        {QDate(2023, 4, 20), {2023, 3, 1}},
        {QDate(2024, 2, 9), {2023, 12, 30}},
        {QDate(2024, 2, 10), {2024, 1, 1}},
        {QDate(2050, 1, 1), {2049, 12, 8}},
        {QDate(2050, 1, 2), {}},
        {QDate(1900, 12, 31), {}},
        {QDate(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        const LunarYmd got = GregorianToLunar(c.date);
        EXPECT_EQ(got.year, c.lunar.year);
        EXPECT_EQ(got.month, c.lunar.month);
        EXPECT_EQ(got.day, c.lunar.day);
    }
}

// A day past the month's end is its last day, and nothing depends on today: the result is
// the same whatever the day the conversion runs.
TEST(LunarToGregorian, ConvertsRegularMonthsAndRejectsWhatLiesOutsideTheTables)
{
    struct Case {
        int year, month, day;
        QDate expected;
    };
    const Case cases[] = {
        {1900, 1, 1, QDate(1900, 1, 31)},
        {1900, 12, 1, QDate(1901, 1, 20)},
        {2024, 1, 1, QDate(2024, 2, 10)},
        {2023, 2, 1, QDate(2023, 2, 20)},  // the regular month, not the leap month after it
        {2023, 3, 1, QDate(2023, 4, 20)},  // after the leap month
        {2023, 1, 30, QDate(2023, 2, 19)}, // month 1 of 2023 has 29 days: its day 29
        {2023, 1, 99, QDate(2023, 2, 19)},
        {2024, 12, 30, QDate(2025, 1, 28)},
        {2056, 12, 30, QDate(2057, 2, 3)}, // the last day of the tables
        {1899, 12, 1, QDate()},
        {2057, 1, 1, QDate()},
        {2024, 0, 1, QDate()},
        {2024, 13, 1, QDate()},
        {2024, 1, 0, QDate()},
        {2024, 1, -5, QDate()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(LunarToGregorian(c.year, c.month, c.day), c.expected);
    }
}

// Both directions over every day of their common range. Days of a leap month come back through
// the component with its leap flag, since the plain conversion always means the regular month.
TEST(LunarConversions, RoundTripEveryDayOfTheCommonRange)
{
    TTransDate back(QDate(2000, 1, 1));
    int leapDays = 0, failures = 0;
    for (QDate d(1901, 2, 19); d <= QDate(2050, 1, 1) && failures < 10; d = d.addDays(1)) {
        const LunarYmd l = GregorianToLunar(d);
        TTransDate here(d);
        const TLunarDate *hl = here.lunarDate();
        const bool same = hl->lYear() == l.year && hl->lMonth() == l.month && hl->lDay() == l.day;
        QDate again;
        if (!hl->flagLeapMonth()) {
            again = LunarToGregorian(l.year, l.month, l.day);
        } else {
            ++leapDays;
            back.lunarDate()->setLYear(l.year);
            back.lunarDate()->setLMonth(l.month);
            back.lunarDate()->setFlagLeapMonth(true);
            back.lunarDate()->setLDay(l.day);
            again = back.date();
        }
        if (!same || again != d) {
            ++failures;
            ADD_FAILURE() << d.toString(Qt::ISODate).toStdString() << " -> " << l.year << "-" << l.month
                          << "-" << l.day << " -> " << again.toString(Qt::ISODate).toStdString();
        }
    }
    // About 55 leap months of 29 or 30 days in 150 years.
    EXPECT_GT(leapDays, 50 * 29);
}

TEST(LunarConversions, TableHelpers)
{
    EXPECT_EQ(LunarLeapMonth(2023), 2);
    EXPECT_EQ(LunarLeapMonth(2024), 0);
    EXPECT_EQ(LunarMonthLength(2023, 2), std::make_pair(30, 29));
    EXPECT_EQ(LunarMonthLength(2024, 12), std::make_pair(29, 0));
    EXPECT_EQ(LunarYearLength(2023), 384);
    EXPECT_EQ(LunarYearLength(1899), 0);
}

} // namespace
