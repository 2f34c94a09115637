#pragma once
#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <vector>

// A row of the holiday table: kind 0 and 2 are Gregorian month and day, 1 and 3 lunar.
struct HolidayRow {
    int kind = 0;
    int month = 0;
    int day = 0;
    QString name;
};

struct HolidayDate {
    QDate date;
    QString name;
    bool operator==(const HolidayDate &) const = default;
};

// Gregorian years whose days the lunar tables cover whole (lunar years year - 1 and year).
inline constexpr int HolidayFirstYear = 1901;
inline constexpr int HolidayLastYear = 2056;

// The holiday table, in its stored order; raises VelaroError when it cannot be read.
std::vector<HolidayRow> ReadHolidayRows(const QSqlDatabase &phraseDb);

// The days of a Gregorian year on which the rows fall, in date order (rows of one day in table
// order). A lunar date may fall in the year from two lunar years; a lunar day 30 of a 29-day
// month falls on its day 29. Rows with no such day (kind unknown, 2-30, 2-29 in a common
// year, month 13) are left out.
std::vector<HolidayDate> HolidaysInYear(const std::vector<HolidayRow> &rows, int year);
