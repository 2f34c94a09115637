#pragma once
#include <QDate>
#include <utility>

struct LunarYmd {
    int year = 0, month = 0, day = 0;
    bool isNull() const { return year == 0; }
    bool operator==(const LunarYmd &) const = default;
};

// Gregorian to lunar for 1901-01-01 .. 2050-01-01; (0, 0, 0) outside. A day of a leap month
// reports the number of the month the leap month follows.
LunarYmd GregorianToLunar(const QDate &date);
inline QDate GregorianToLunarFirst()
{
    return QDate(1901, 1, 1);
}
inline QDate GregorianToLunarLast()
{
    return QDate(2050, 1, 1);
}

// Lunar (regular month, never the leap month) to Gregorian for lunar years 1900..2056. A day past
// the month's end means its last day (a day-30 birthday in a 29-day month falls on day 29).
// Invalid QDate for a year outside the tables, a month outside 1..12 or a day below 1.
QDate LunarToGregorian(int lunarYear, int lunarMonth, int lunarDay);

// Over the tables of lunar years 1900..2056. Outside them: no leap month, 30-day months, year 0.
int LunarLeapMonth(int lunarYear);
// Days of the regular month and of the leap month following it (0 when none).
std::pair<int, int> LunarMonthLength(int lunarYear, int lunarMonth);
int LunarYearLength(int lunarYear);
