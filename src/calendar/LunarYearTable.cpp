/*
 * Decodes the packed month and leap-month tables into month and year lengths with running year
 * totals, and serves the two table copies as function-local statics built on first use. It also
 * names the 24 solar terms and reads their days from the component copy.
 */
#include "calendar/LunarTables.h"

#include <QStringList>

LunarYearTable::LunarYearTable(const quint16 *monthBits, const quint8 *leapMonths, int firstYear,
                               int lastYear)
    : m_bits(monthBits), m_leaps(leapMonths), m_first(firstYear), m_last(lastYear)
{
    m_yearStart.reserve(m_last - m_first + 2);
    int total = 0;
    m_yearStart.push_back(0);
    for (int y = m_first; y <= m_last; ++y) {
        total += yearDays(y);
        m_yearStart.push_back(total);
    }
}

int LunarYearTable::leapMonth(int year) const
{
    if (!covers(year))
        return 0;
    const int offset = year - m_first;
    const quint8 b = m_leaps[offset / 2];
    // Even offsets take the high nibble: offset 3 reads byte 1, low nibble.
    return offset % 2 == 0 ? b >> 4 : b & 0x0F;
}

LunarMonthDays LunarYearTable::monthDays(int year, int month) const
{
    if (!covers(year))
        return {30, 0};
    if (month < 1 || month > 12)
        return {0, 0};
    const int leap = leapMonth(year);
    int bit = 16 - month;
    // Months after the leap month shift one bit down: with leap month 4, month 4 uses bit 12, its
    // leap month bit 11 and month 5 bit 10.
    if (leap > 0 && month > leap)
        --bit;
    const quint16 word = m_bits[year - m_first];
    LunarMonthDays d;
    d.days = (word >> bit) & 1 ? 30 : 29;
    if (month == leap)
        d.leapDays = (word >> (bit - 1)) & 1 ? 30 : 29;
    return d;
}

int LunarYearTable::yearDays(int year) const
{
    if (!covers(year))
        return 0;
    // The constructor calls yearDays while m_yearStart is still being filled, when entry year -
    // m_first + 1 does not exist yet, so the year is summed from its months; afterwards every
    // covered year is a lookup.
    if (year - m_first + 1 < int(m_yearStart.size()))
        return m_yearStart[year - m_first + 1] - m_yearStart[year - m_first];
    int total = 0;
    for (int m = 1; m <= 12; ++m) {
        const LunarMonthDays d = monthDays(year, m);
        total += d.days + d.leapDays;
    }
    return total;
}

int LunarYearTable::daysBeforeYear(int year) const
{
    // Year m_last + 1 reads the final entry, the total of all covered years.
    Q_ASSERT(year >= m_first && year <= m_last + 1);
    return m_yearStart[year - m_first];
}

const LunarYearTable &LunarYearTable::converter()
{
    static const LunarYearTable t(LunarConverterTables::LunarMonthBits, LunarConverterTables::LunarLeapMonths,
                                  LunarConverterTables::FirstYear, LunarConverterTables::LastYear);
    return t;
}

const LunarYearTable &LunarYearTable::component()
{
    static const LunarYearTable t(LunarComponentTables::LunarMonthBits, LunarComponentTables::LunarLeapMonths,
                                  LunarComponentTables::FirstYear, LunarComponentTables::LastYear);
    return t;
}

namespace SolarTerms {

static const char16_t *const Names[24] = {u"小寒", u"大寒", u"立春", u"雨水", u"惊蛰", u"春分",
                                          u"清明", u"谷雨", u"立夏", u"小满", u"芒种", u"夏至",
                                          u"小暑", u"大暑", u"立秋", u"处暑", u"白露", u"秋分",
                                          u"寒露", u"霜降", u"立冬", u"小雪", u"大雪", u"冬至"};

QString name(int index)
{
    return index >= 0 && index < 24 ? QString::fromUtf16(Names[index]) : QString();
}

int indexOf(const QString &n)
{
    for (int i = 0; i < 24; ++i)
        if (n == QString::fromUtf16(Names[i]))
            return i;
    return -1;
}

int day(int year, int month, int which)
{
    using namespace LunarComponentTables;
    if (year < FirstYear || year > LastYear || month < 1 || month > 12)
        return 0;
    const quint8 b = SolarTermDays[(year - FirstYear) * 12 + month - 1];
    // Any which other than 0 reads the second term; a byte with high nibble 9 and low nibble 6
    // would give days 6 and 21.
    return which == 0 ? 15 - (b >> 4) : 15 + (b & 0x0F);
}

} // namespace SolarTerms
