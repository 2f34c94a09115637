#pragma once
#include <QString>
#include <QtGlobal>
#include <utility>
#include <vector>

// Compact tables of the Chinese calendar. A month word has bit 15 for month 1, bit 14 for month 2
// and so on (set: 30 days, clear: 29); a leap month takes the bit right after its regular month.
// Leap months are nibbles, two years a byte, the earlier year high. Solar-term bytes: one per
// Gregorian month, first term on day 15 - high nibble, second on day 15 + low nibble.

// The copy GregorianToLunar reads.
namespace LunarConverterTables {
inline constexpr int FirstYear = 1901;
inline constexpr int LastYear = 2050;
extern const quint16 LunarMonthBits[LastYear - FirstYear + 1];
extern const quint8 LunarLeapMonths[(LastYear - FirstYear + 2) / 2];
} // namespace LunarConverterTables

// The copy the date component reads.
namespace LunarComponentTables {
inline constexpr int FirstYear = 1900;
inline constexpr int LastYear = 2056;
extern const quint16 LunarMonthBits[LastYear - FirstYear + 1];
extern const quint8 LunarLeapMonths[(LastYear - FirstYear + 2) / 2];
extern const quint8 SolarTermDays[(LastYear - FirstYear + 1) * 12];
} // namespace LunarComponentTables

struct LunarMonthDays {
    int days = 0;     // the regular month
    int leapDays = 0; // the leap month following it, 0 when there is none
};

// Reads one copy of the month tables. Year lengths are summed once at construction, since the
// conversions walk whole years.
class LunarYearTable {
public:
    LunarYearTable(const quint16 *monthBits, const quint8 *leapMonths, int firstYear, int lastYear);

    int firstYear() const { return m_first; }
    int lastYear() const { return m_last; }
    bool covers(int year) const { return year >= m_first && year <= m_last; }

    // 0 when the year has no leap month or lies outside the table.
    int leapMonth(int year) const;
    // Outside the table: 30 days, no leap month.
    LunarMonthDays monthDays(int year, int month) const;
    // Outside the table: 0.
    int yearDays(int year) const;
    // Days from the first day of the table's first year to the first day of year (covered years
    // and the year after the last).
    int daysBeforeYear(int year) const;

    static const LunarYearTable &converter();
    static const LunarYearTable &component();

private:
    const quint16 *m_bits;
    const quint8 *m_leaps;
    int m_first;
    int m_last;
    std::vector<int> m_yearStart; // m_last - m_first + 2 entries
};

namespace SolarTerms {
// The 24 names, 小寒 first.
QString name(int index);
int indexOf(const QString &name);
// Day of month (1..31) of the first (which = 0) or second (which = 1) term of Gregorian month;
// 0 outside the table.
int day(int year, int month, int which);
} // namespace SolarTerms
