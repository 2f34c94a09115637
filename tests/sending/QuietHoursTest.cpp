#include "sending/QuietHours.h"
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

QuietHours window(const char *from, const char *to)
{
    const auto q = QuietHours::parse("1", from, to);
    EXPECT_TRUE(q);
    return q.value_or(QuietHours{});
}

QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm");
}

} // namespace

TEST(QuietHours, WhichMomentsAreInsideAndWhereTheWindowEnds)
{
    struct Case {
        const char *from, *to, *now;
        bool inside;
        const char *end; // when inside
    };
    const Case cases[] = {
        // Past midnight.
        {"21:00", "08:00", "2026-12-13 20:59", false, nullptr},
        {"21:00", "08:00", "2026-12-13 21:00", true, "2026-12-14 08:00"},
        {"21:00", "08:00", "2026-12-13 23:59", true, "2026-12-14 08:00"},
        {"21:00", "08:00", "2026-12-14 00:00", true, "2026-12-14 08:00"},
        {"21:00", "08:00", "2026-12-14 07:59", true, "2026-12-14 08:00"},
        {"21:00", "08:00", "2026-12-14 08:00", false, nullptr},
        {"21:00", "08:00", "2026-12-14 12:00", false, nullptr},
        // The year ends inside the window.
        {"21:00", "08:00", "2026-12-31 22:30", true, "2027-01-01 08:00"},
        // Within one day.
        {"12:00", "14:00", "2026-12-13 11:59", false, nullptr},
        {"12:00", "14:00", "2026-12-13 12:00", true, "2026-12-13 14:00"},
        {"12:00", "14:00", "2026-12-13 13:59", true, "2026-12-13 14:00"},
        {"12:00", "14:00", "2026-12-13 14:00", false, nullptr},
        {"12:00", "14:00", "2026-12-13 23:00", false, nullptr},
        // From midnight, and up to midnight.
        {"00:00", "06:00", "2026-12-13 00:00", true, "2026-12-13 06:00"},
        {"22:00", "00:00", "2026-12-13 23:30", true, "2026-12-14 00:00"},
        {"22:00", "00:00", "2026-12-14 00:00", false, nullptr},
        // Equal ends make no window at all.
        {"08:00", "08:00", "2026-12-13 08:00", false, nullptr},
        {"08:00", "08:00", "2026-12-13 03:00", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + "-" + c.to + " at " + c.now);
        const QuietHours q = window(c.from, c.to);
        const QDateTime now = at(c.now);
        EXPECT_EQ(q.contains(now), c.inside);
        EXPECT_EQ(q.endAfter(now), c.inside ? at(c.end) : now);
    }
}

TEST(QuietHours, StoredValuesAreReadOrRefused)
{
    struct Case {
        const char *enabled, *from, *to;
        bool valid;
        bool active;
    };
    const Case cases[] = {
        {"1", "21:00", "08:00", true, true},
        {"0", "21:00", "08:00", true, false},
        {"", "", "", true, false}, // nothing stored: off, the default window
        {"1", "", "", true, true}, // on with the default window
        {"1", "08:00", "08:00", true, false},
        {" 1 ", " 12:00", "14:00 ", true, true},
        {"yes", "21:00", "08:00", false, false},
        {"1", "25:00", "08:00", false, false},
        {"1", "21:00", "8:00", false, false},
        {"1", "21:60", "08:00", false, false},
        {"1", "21:00:00", "08:00", false, false},
        {"1", "21:00", "早上", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("[") + c.enabled + "|" + c.from + "|" + c.to + "]");
        QString why;
        const auto q = QuietHours::parse(QString::fromUtf8(c.enabled), QString::fromUtf8(c.from),
                                         QString::fromUtf8(c.to), &why);
        ASSERT_EQ(q.has_value(), c.valid);
        EXPECT_EQ(why.isEmpty(), c.valid);
        if (q)
            EXPECT_EQ(q->active(), c.active);
    }
    const auto defaults = QuietHours::parse("1", "", "");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->rangeText(), "21:00-08:00");
}

TEST(QuietHours, TheEndIsTheWallClockTimeAcrossAChangeOfSummerTime)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct Case {
        const char *from, *to;
        QDateTime now;
        QDateTime end;
        qint64 hoursToEnd;
    };
    const Case cases[] = {
        // The clocks go forward at 02:00 on 29 March: 22:00 to 08:00 is nine hours that night.
        {"22:00", "08:00", QDateTime(QDate(2026, 3, 28), QTime(22, 0), berlin),
         QDateTime(QDate(2026, 3, 29), QTime(8, 0), berlin), 9},
        // They go back at 03:00 on 25 October: eleven hours.
        {"22:00", "08:00", QDateTime(QDate(2026, 10, 24), QTime(22, 0), berlin),
         QDateTime(QDate(2026, 10, 25), QTime(8, 0), berlin), 11},
        // A window ending in the skipped hour ends when the clocks show 03:00.
        {"22:00", "02:30", QDateTime(QDate(2026, 3, 28), QTime(23, 0), berlin),
         QDateTime(QDate(2026, 3, 29), QTime(3, 0), berlin), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString() + " " + c.to);
        const QuietHours q = window(c.from, c.to);
        ASSERT_TRUE(q.contains(c.now));
        const QDateTime end = q.endAfter(c.now);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(end.time(), c.end.time());
        EXPECT_EQ(c.now.secsTo(end), c.hoursToEnd * 3600);
        EXPECT_FALSE(q.contains(end));
    }
}
