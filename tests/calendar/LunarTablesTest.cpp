/*
 * Checks the lunar year tables, which are kept in two copies: one for the component and one for
 * the converter. A few known rows are read straight out of both copies, and the copies must agree
 * wherever their year ranges overlap. Every entry must keep to its bit patterns and value ranges,
 * and the test also checks the month and year lengths LunarYearTable derives. Leap months are read
 * both raw from the arrays and through LunarYearTable, so a wrong table and a wrong reader show up
 * separately.
 */
#include "calendar/LunarTables.h"
#include <gtest/gtest.h>

namespace {

// One year's expected raw entries: its month word, its leap month, and the first three bytes of
// its SolarTermDays row.
struct TellingRow {
    int year;
    quint16 word;
    int leap;
    quint8 jan, feb, mar;
};

const TellingRow TellingRows[] = {
    {1900, 0x4B68, 8, 0x95, 0xB4, 0x96},
    {1901, 0x4AE0, 0, 0x96, 0xB4, 0x96},
    {1903, 0x5268, 5, 0x96, 0xA5, 0x87},
    {1984, 0xB258, 10, 0x96, 0xB4, 0xA5},
    {2023, 0x4DA8, 2, 0xA5, 0xB4, 0x96},
    {2050, 0x55B0, 3, 0xA5, 0xC3, 0xA5},
    // 2056 has no leap month (the next is in 2058): its twelve months fill bits 15..4 of the word.
    {2056, 0xEA50, 0, 0xA5, 0xB4, 0xA5},
};

// Reads the 4-bit entry at offset from a packed byte array, two entries per byte, high nibble
// first. Offset 0 is the high nibble of byte 0; offset 3 is the low nibble of byte 1.
int nibble(const quint8 *table, int offset)
{
    return offset % 2 == 0 ? table[offset / 2] >> 4 : table[offset / 2] & 0x0F;
}

TEST(LunarTables, TellingRowsComeOutExactlyInBothCopies)
{
    const LunarYearTable &component = LunarYearTable::component();
    const LunarYearTable &converter = LunarYearTable::converter();
    for (const TellingRow &r : TellingRows) {
        SCOPED_TRACE(r.year);
        // The year's index in the component tables; SolarTermDays holds twelve bytes per year at
        // that index.
        const int c = r.year - LunarComponentTables::FirstYear;
        EXPECT_EQ(LunarComponentTables::LunarMonthBits[c], r.word);
        EXPECT_EQ(nibble(LunarComponentTables::LunarLeapMonths, c), r.leap);
        EXPECT_EQ(component.leapMonth(r.year), r.leap);
        EXPECT_EQ(LunarComponentTables::SolarTermDays[c * 12 + 0], r.jan);
        EXPECT_EQ(LunarComponentTables::SolarTermDays[c * 12 + 1], r.feb);
        EXPECT_EQ(LunarComponentTables::SolarTermDays[c * 12 + 2], r.mar);
        // Only years inside the converter's range are checked in its copy.
        if (converter.covers(r.year)) {
            const int v = r.year - LunarConverterTables::FirstYear;
            EXPECT_EQ(LunarConverterTables::LunarMonthBits[v], r.word);
            EXPECT_EQ(nibble(LunarConverterTables::LunarLeapMonths, v), r.leap);
        }
    }
}

TEST(LunarTables, CopiesAgreeWhereTheyOverlap)
{
    for (int y = LunarConverterTables::FirstYear; y <= LunarConverterTables::LastYear; ++y) {
        SCOPED_TRACE(y);
        const int c = y - LunarComponentTables::FirstYear, v = y - LunarConverterTables::FirstYear;
        EXPECT_EQ(LunarConverterTables::LunarMonthBits[v], LunarComponentTables::LunarMonthBits[c]);
        EXPECT_EQ(nibble(LunarConverterTables::LunarLeapMonths, v),
                  nibble(LunarComponentTables::LunarLeapMonths, c));
    }
}

// The encodings leave bits unused; a table that sets them was generated or typed wrongly.
TEST(LunarTables, EveryEntryKeepsToItsEncoding)
{
    const LunarYearTable &t = LunarYearTable::component();
    for (int y = LunarComponentTables::FirstYear; y <= LunarComponentTables::LastYear; ++y) {
        SCOPED_TRACE(y);
        const quint16 word = LunarComponentTables::LunarMonthBits[y - LunarComponentTables::FirstYear];
        const int leap = t.leapMonth(y);
        EXPECT_LE(leap, 12);
        // With a leap month, the word's low three bits must be clear; without one, the low four.
        EXPECT_EQ(word & (leap > 0 ? 0x7 : 0xF), 0);
        const int days = t.yearDays(y);
        // A year must be 383 to 385 days long with a leap month, and 353 to 355 without.
        EXPECT_TRUE(leap > 0 ? days >= 383 && days <= 385 : days >= 353 && days <= 355) << days;
        for (int m = 1; m <= 12; ++m) {
            const quint8 b =
                LunarComponentTables::SolarTermDays[(y - LunarComponentTables::FirstYear) * 12 + m - 1];
            // For each byte, 15 minus its high nibble must lie between 3 and 9, and 15 plus its
            // low nibble between 18 and 24.
            EXPECT_GE(15 - (b >> 4), 3);
            EXPECT_LE(15 - (b >> 4), 9);
            EXPECT_GE(15 + (b & 0x0F), 18);
            EXPECT_LE(15 + (b & 0x0F), 24);
        }
    }
    // The odd year count leaves the last byte's low nibble unused.
    EXPECT_EQ(LunarComponentTables::LunarLeapMonths[78] & 0x0F, 0);
}

TEST(LunarTables, MonthLengthsFollowTheLeapMonth)
{
    const LunarYearTable &t = LunarYearTable::component();
    // 2023: leap month after month 2; 0x4DA8 = 0100 1101 1010 1000.
    struct Case {
        int year, month, days, leapDays;
    };
    const Case cases[] = {
        {2023, 1, 29, 0}, {2023, 2, 30, 29}, {2023, 3, 29, 0},
        {2023, 4, 30, 0}, {2023, 12, 30, 0}, {2024, 12, 29, 0}, // 2025-01-28 is 除夕
        {1899, 5, 30, 0}, {2057, 1, 30, 0},                     // outside: 30 days, no leap month
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month);
        // leapDays holds the length of the leap month that follows this month, and is 0 for any
        // other month.
        const LunarMonthDays d = t.monthDays(c.year, c.month);
        EXPECT_EQ(d.days, c.days);
        EXPECT_EQ(d.leapDays, c.leapDays);
    }
    EXPECT_EQ(t.yearDays(2023), 384);
    EXPECT_EQ(t.yearDays(2024), 354);
    // Outside the tables, yearDays is 0.
    EXPECT_EQ(t.yearDays(1899), 0);
    EXPECT_EQ(t.yearDays(2057), 0);
    EXPECT_EQ(t.leapMonth(2057), 0);
}

} // namespace
