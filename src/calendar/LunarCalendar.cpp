/*
 * Converts between Gregorian and lunar dates: GregorianToLunar walks the converter tables' running
 * year totals and month lengths, while LunarToGregorian and the length queries read the component
 * tables, the conversion itself going through TTransDate.
 */
#include "calendar/LunarCalendar.h"

#include "calendar/LunarTables.h"
#include "calendar/TransDate.h"

LunarYmd GregorianToLunar(const QDate &date)
{
    if (!date.isValid() || date < GregorianToLunarFirst() || date > GregorianToLunarLast())
        return {};
    qint64 n = GregorianToLunarFirst().daysTo(date);
    // 1901-01-01 is lunar 1900-11-11; the 12th month of 1900 starts 1901-01-20.
    if (n <= 48)
        return n > 18 ? LunarYmd{1900, 12, int(n - 18)} : LunarYmd{1900, 11, int(n + 11)};

    const LunarYearTable &t = LunarYearTable::converter();
    // Offsets 0..48 were lunar 1900 above, so offset 49 is day 1 of month 1 of the table's first
    // year.
    n -= 49;
    int year = t.firstYear();
    // Whole years by their running totals, the same walk without re-summing each year.
    while (year < t.lastYear() && n >= t.daysBeforeYear(year + 1))
        ++year;
    n -= t.daysBeforeYear(year);

    int month = 1;
    // A leap month is tested right after its regular month, so its days report that month's
    // number; running past all twelve months (a date beyond the last year's end) gives (0, 0, 0).
    for (; month <= 12; ++month) {
        const LunarMonthDays d = t.monthDays(year, month);
        if (n < d.days)
            break;
        n -= d.days;
        if (d.leapDays > 0) {
            if (n < d.leapDays)
                break;
            n -= d.leapDays;
        }
    }
    if (month > 12)
        return {};
    return {year, month, int(n + 1)};
}

QDate LunarToGregorian(int lunarYear, int lunarMonth, int lunarDay)
{
    const LunarYearTable &t = LunarYearTable::component();
    if (!t.covers(lunarYear) || lunarMonth < 1 || lunarMonth > 12 || lunarDay < 1)
        return {};
    // Clamping turns day 30 of a 29-day month into its day 29 before TTransDate sees it.
    const int day = std::min(lunarDay, t.monthDays(lunarYear, lunarMonth).days);

    // Any fixed start day: the result must not depend on today.
    TTransDate trans(TTransDate::firstDate());
    TLunarDate *lunar = trans.lunarDate();
    lunar->setFlagLeapMonth(false);
    lunar->setLYear(lunarYear);
    lunar->setLMonth(lunarMonth);
    lunar->setLDay(day);
    return trans.date();
}

int LunarLeapMonth(int lunarYear)
{
    return LunarYearTable::component().leapMonth(lunarYear);
}

std::pair<int, int> LunarMonthLength(int lunarYear, int lunarMonth)
{
    const LunarMonthDays d = LunarYearTable::component().monthDays(lunarYear, lunarMonth);
    return {d.days, d.leapDays};
}

int LunarYearLength(int lunarYear)
{
    return LunarYearTable::component().yearDays(lunarYear);
}
