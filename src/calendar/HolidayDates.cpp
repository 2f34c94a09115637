/*
 * Reads the phrase database's holiday rows in key order and places them on a Gregorian year;
 * reading and dating are separate, so one read can serve several years.
 */
#include "calendar/HolidayDates.h"

#include "calendar/LunarCalendar.h"
#include "common/VelaroError.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

std::vector<HolidayRow> ReadHolidayRows(const QSqlDatabase &phraseDb)
{
    QSqlQuery q(phraseDb);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select 农历,月,日,节日名称 from 节日表 order by 编号")))
        throw VelaroError(QStringLiteral("无法读取节日表：%1").arg(q.lastError().text()));
    std::vector<HolidayRow> rows;
    while (q.next())
        rows.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toString()});
    return rows;
}

std::vector<HolidayDate> HolidaysInYear(const std::vector<HolidayRow> &rows, int year)
{
    std::vector<HolidayDate> out;
    for (const HolidayRow &r : rows) {
        if (r.kind == 0 || r.kind == 2) {
            const QDate d(year, r.month, r.day);
            if (d.isValid())
                out.push_back({d, r.name});
        } else if (r.kind == 1 || r.kind == 3) {
            if (r.day > 30)
                continue;
            // A lunar year begins in January or February, so the end of lunar year year - 1 falls
            // in this Gregorian year too; any date that lands in another year is dropped.
            for (const int lunarYear : {year - 1, year}) {
                const QDate d = LunarToGregorian(lunarYear, r.month, r.day);
                if (d.isValid() && d.year() == year)
                    out.push_back({d, r.name});
            }
        }
    }
    // Stable, so holidays on one day keep their table order.
    std::stable_sort(out.begin(), out.end(),
                     [](const HolidayDate &a, const HolidayDate &b) { return a.date < b.date; });
    return out;
}
