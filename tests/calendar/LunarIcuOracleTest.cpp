// ICU's Chinese calendar is worked out astronomically, independently of the tables.
#include "calendar/LunarCalendar.h"
#include "calendar/TransDate.h"
#include <gtest/gtest.h>
#include <memory>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace {

struct IcuLunar {
    int year = 0, month = 0, day = 0;
    bool leap = false;
};

class IcuChinese {
public:
    IcuChinese()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_cal.reset(icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"),
                                                  icu::Locale("zh@calendar=chinese"), status));
        m_ok = U_SUCCESS(status);
    }
    bool ok() const { return m_ok; }
    IcuLunar at(const QDate &d)
    {
        UErrorCode status = U_ZERO_ERROR;
        const qint64 days = QDate(1970, 1, 1).daysTo(d);
        m_cal->setTime(UDate(days * 86400000.0 + 12 * 3600000.0), status);
        IcuLunar l;
        // Extended year 1 is 2637 BC.
        l.year = m_cal->get(UCAL_EXTENDED_YEAR, status) - 2637;
        l.month = m_cal->get(UCAL_MONTH, status) + 1;
        l.day = m_cal->get(UCAL_DATE, status);
        l.leap = m_cal->get(UCAL_IS_LEAP_MONTH, status) != 0;
        return U_SUCCESS(status) ? l : IcuLunar{};
    }

private:
    std::unique_ptr<icu::Calendar> m_cal;
    bool m_ok = false;
};

// Runs of consecutive days on which the two differ, as "first..last".
class Disagreements {
public:
    void day(const QDate &d, bool differs)
    {
        if (differs) {
            if (!m_open)
                m_first = d;
            m_open = true;
            m_last = d;
        } else {
            close();
        }
    }
    QStringList runs()
    {
        close();
        return m_runs;
    }

private:
    void close()
    {
        if (m_open)
            m_runs << m_first.toString(Qt::ISODate) + QStringLiteral("..") + m_last.toString(Qt::ISODate);
        m_open = false;
    }
    bool m_open = false;
    QDate m_first, m_last;
    QStringList m_runs;
};

// ICU works the calendar out astronomically and parts from the published calendar in ten months
// (the published dates agree with a second calendar library): it places the leap months of 1917,
// 1922 and 1987 one month later, and it puts seven new moons close to midnight on the other day
// (1954 and 2027 new year one day late, 2030 one day early, and four months in 1955, 1999, 2012, 2018).
const QStringList IcuDiffers = {
    QStringLiteral("1917-03-23..1917-04-20"), QStringLiteral("1922-06-25..1922-07-23"),
    QStringLiteral("1954-02-03..1954-03-04"), QStringLiteral("1955-02-22..1955-03-23"),
    QStringLiteral("1987-07-26..1987-08-23"), QStringLiteral("1999-01-17..1999-02-15"),
    QStringLiteral("2012-08-17..2012-09-15"), QStringLiteral("2018-11-07..2018-12-06"),
    QStringLiteral("2027-02-06..2027-03-07"), QStringLiteral("2030-02-02..2030-03-03"),
};

TEST(LunarIcuOracle, GregorianToLunarAgreesOnEveryDay)
{
    IcuChinese icu;
    ASSERT_TRUE(icu.ok());
    Disagreements diff;
    for (QDate d(1901, 1, 1); d <= QDate(2050, 1, 1); d = d.addDays(1)) {
        const LunarYmd got = GregorianToLunar(d);
        const IcuLunar want = icu.at(d);
        diff.day(d, got.year != want.year || got.month != want.month || got.day != want.day);
    }
    EXPECT_EQ(diff.runs(), IcuDiffers);
}

TEST(LunarIcuOracle, TheComponentAgreesOnEveryDayOfItsTables)
{
    IcuChinese icu;
    ASSERT_TRUE(icu.ok());
    TTransDate t(TTransDate::firstDate());
    const TLunarDate *l = t.lunarDate();
    Disagreements diff;
    for (QDate d = TTransDate::firstDate(); d <= TTransDate::lastDate(); d = d.addDays(1)) {
        t.setDate(d);
        const IcuLunar want = icu.at(d);
        diff.day(d, t.date() != d || l->lYear() != want.year || l->lMonth() != want.month ||
                        l->lDay() != want.day || l->flagLeapMonth() != want.leap);
    }
    // The day flag of a leap month placed elsewhere differs for two months.
    QStringList expected = IcuDiffers;
    expected.replaceInStrings(QStringLiteral("1917-04-20"), QStringLiteral("1917-05-20"));
    expected.replaceInStrings(QStringLiteral("1922-07-23"), QStringLiteral("1922-08-22"));
    expected.replaceInStrings(QStringLiteral("1987-08-23"), QStringLiteral("1987-09-22"));
    EXPECT_EQ(diff.runs(), expected);
    // The day after the tables end starts lunar 2057.
    EXPECT_EQ(icu.at(TTransDate::lastDate().addDays(1)).year, 2057);
    EXPECT_EQ(icu.at(TTransDate::lastDate().addDays(1)).day, 1);
}

} // namespace
