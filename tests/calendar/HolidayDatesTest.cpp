/*
 * Checks HolidaysInYear, which turns holiday rows into the Gregorian dates of one year. Its result
 * is printed one "date,name" line per date and compared with expected lists for three years.
 */
#include "calendar/HolidayDates.h"
#include "QDatePrinter.h"
#include <gtest/gtest.h>

namespace {

// Compares the whole text at once, so a failure shows every line.
std::string lines(const std::vector<HolidayDate> &dates)
{
    QStringList out;
    for (const HolidayDate &h : dates)
        out << h.date.toString(Qt::ISODate) + QLatin1Char(',') + h.name;
    return out.join(QLatin1Char('\n')).toStdString();
}

TEST(HolidayDates, LunarRowsComeFromBothLunarYearsThatTouchTheGregorianYear)
{
    // Each row is kind, month, day, name. The rows of kind 5, Gregorian 2/30, lunar month 13 and
    // lunar day 31 appear in no year's list, and the kind-2 row on 2/29 appears only in 2024.
    const std::vector<HolidayRow> rows = {
        {1, 12, 8, QStringLiteral("腊八节")},   {1, 11, 11, QStringLiteral("冬月十一")},
        {3, 12, 30, QStringLiteral("除夕")},    {1, 6, 1, QStringLiteral("六月初一")},
        {0, 1, 1, QStringLiteral("元旦")},      {2, 2, 29, QStringLiteral("闰日")},
        {0, 2, 30, QStringLiteral("二月三十")}, {1, 13, 1, QStringLiteral("十三月")},
        {1, 1, 31, QStringLiteral("正月卅一")}, {5, 1, 1, QStringLiteral("未知类别")},
        {0, 1, 29, QStringLiteral("同一天")},   {1, 1, 1, QStringLiteral("春节")},
    };
    struct Case {
        int year;
        QStringList expected;
    };
    // Expected lines are in date order, and rows sharing a date keep their order in the row list,
    // as 同一天 before 春节 on 2025-01-29.
    const Case cases[] = {
        // 1900-11-11 and 1901-11-11 both fall in 1901.
        {1901,
         {"1901-01-01,冬月十一", "1901-01-01,元旦", "1901-01-27,腊八节", "1901-01-29,同一天",
          "1901-02-18,除夕", "1901-02-19,春节", "1901-07-16,六月初一", "1901-12-21,冬月十一"}},
        // 腊八 of lunar 2024 is in January; that of lunar 2025 in 2026. Lunar 2024's 12th month has 29
        // days; 2025's leap 6th month is not the 6th month.
        {2025,
         {"2025-01-01,元旦", "2025-01-07,腊八节", "2025-01-28,除夕", "2025-01-29,同一天", "2025-01-29,春节",
          "2025-06-25,六月初一", "2025-12-30,冬月十一"}},
        {2024,
         {"2024-01-01,元旦", "2024-01-18,腊八节", "2024-01-29,同一天", "2024-02-09,除夕", "2024-02-10,春节",
          "2024-02-29,闰日", "2024-07-06,六月初一", "2024-12-11,冬月十一"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(lines(HolidaysInYear(rows, c.year)), c.expected.join(QLatin1Char('\n')).toStdString());
    }
}

} // namespace
