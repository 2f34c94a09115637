/*
 * Converts between Gregorian dates and lunar dates through the lunar year table, and names both.
 * The names cover the sexagenary year, month and day, the zodiac animal, solar terms, lunar and
 * Gregorian observances, the star sign and Easter. TTransDate owns one TLunarDate and keeps the
 * two in step both ways: setDate fills the lunar fields directly through toLunar, while TLunarDate
 * setters end in accept(), whose changed signal makes onLunarChanged move the Gregorian date. Both
 * directions count day serials from 1899-12-31, with lunar year 1900 starting at serial 31 and
 * serials 1 to 30 taken as lunar 1899 month 12.
 */
#include "calendar/TransDate.h"

#include "calendar/LunarTables.h"
#include "calendar/TransDateConst.h"
#include "common/Clock.h"

#include <QStringList>

namespace {

const char16_t Stems[] = u"甲乙丙丁戊己庚辛壬癸";
const char16_t Branches[] = u"子丑寅卯辰巳午未申酉戌亥";
const char16_t Animals[] = u"鼠牛虎兔龙蛇马羊猴鸡狗猪";

// Day serials count from here (day 0), as the solar-term and day-name rules do.
const QDate SerialBase(1899, 12, 31);

// Keeps the remainder in 0..n-1 for negative a: mod(-3, 10) is 7, where % alone gives -3.
int mod(int a, int n)
{
    const int r = a % n;
    return r < 0 ? r + n : r;
}

QString sexagenary(int stem, int branch)
{
    return QString(QChar(Stems[mod(stem, 10)])) + QChar(Branches[mod(branch, 12)]);
}

struct LunarFields {
    int year = 0, month = 0, day = 0;
    bool leap = false;
};

const LunarYearTable &table()
{
    return LunarYearTable::component();
}

// Lunar 1900-01-01 is 1900-01-31; the month before it began on 1900-01-01.
bool solarToLunar(const QDate &date, LunarFields &out)
{
    qint64 n = SerialBase.daysTo(date);
    if (n < 1)
        return false;
    // Serials 1 to 30 give lunar 1899 month 12 with the serial as the day, so 1900-01-15 gives day
    // 15.
    if (n < 31) {
        out = {1899, 12, int(n), false};
        return true;
    }
    n -= 31;
    const LunarYearTable &t = table();
    // Past the last table year the conversion fails; lastDate() is the last serial that passes
    // this test.
    if (n >= t.daysBeforeYear(t.lastYear() + 1))
        return false;
    int year = t.firstYear();
    // A linear scan finds the year containing n; n then becomes the day offset within that year.
    while (n >= t.daysBeforeYear(year + 1))
        ++year;
    n -= t.daysBeforeYear(year);
    for (int month = 1; month <= 12; ++month) {
        const LunarMonthDays d = t.monthDays(year, month);
        if (n < d.days) {
            out = {year, month, int(n + 1), false};
            return true;
        }
        n -= d.days;
        // A leap month follows the regular month with the same number, so its days are counted
        // after it.
        if (d.leapDays > 0) {
            if (n < d.leapDays) {
                out = {year, month, int(n + 1), true};
                return true;
            }
            n -= d.leapDays;
        }
    }
    return false;
}

QDate lunarToSolar(const LunarFields &l)
{
    // Inverse of solarToLunar: the serial is 31 plus the days before the year plus day - 1, which
    // is total + 30 below.
    if (l.year == 1899 && l.month == 12)
        return QDate(1900, 1, 1).addDays(l.day - 1);
    const LunarYearTable &t = table();
    if (!t.covers(l.year) || l.month < 1 || l.month > 12)
        return {};
    qint64 total = l.day;
    // The leap flag counts only when this year's leap month is l.month; otherwise the regular
    // month is used.
    if (l.leap && t.leapMonth(l.year) == l.month)
        total += t.monthDays(l.year, l.month).days;
    for (int m = 1; m < l.month; ++m) {
        const LunarMonthDays d = t.monthDays(l.year, m);
        total += d.days + d.leapDays;
    }
    total += t.daysBeforeYear(l.year);
    return SerialBase.addDays(total + 30);
}

} // namespace

// ---------------------------------------------------------------- TLunarDate

TLunarDate::TLunarDate(QObject *parent) : QObject(parent) {}

// Uses the leap month's length when the flag is set and the month has one; a zero length from the
// table falls back to 30.
void TLunarDate::updateMaxMonthDays()
{
    const LunarMonthDays d = table().monthDays(m_year, m_month);
    m_maxMonthDays = m_leap && d.leapDays > 0 ? d.leapDays : d.days;
    if (m_maxMonthDays == 0)
        m_maxMonthDays = 30;
}

// Every setter ends here, and the changed signal emitted here is what makes the owning TTransDate
// recompute its Gregorian date.
void TLunarDate::accept()
{
    // A leap flag only means something in the month that has the leap month.
    if (m_leap && table().leapMonth(m_year) != m_month)
        m_leap = false;
    updateMaxMonthDays();
    if (m_day > m_maxMonthDays)
        m_day = m_maxMonthDays;
    emit changed(this);
}

void TLunarDate::setLYear(int year)
{
    if (year == m_year || !table().covers(year))
        return;
    m_year = year;
    accept();
}

void TLunarDate::setLMonth(int month)
{
    if (month == m_month || month < 1 || month > 12)
        return;
    m_month = month;
    accept();
}

void TLunarDate::setLDay(int day)
{
    // An out-of-range day is dropped, but accept still runs and still emits.
    if (day >= 1 && day <= m_maxMonthDays)
        m_day = day;
    accept();
}

void TLunarDate::setFlagLeapMonth(bool leap)
{
    if (leap == m_leap)
        return;
    m_leap = leap;
    accept();
}

int TLunarDate::yearForNames() const
{
    if (!m_bookOfChanges || !m_solar.isValid())
        return m_year;
    // The year turns at 立春.
    int liChun = SolarTerms::day(m_solar.year(), 2, 0);
    if (liChun == 0)
        liChun = 4;
    const bool before = m_solar.month() < 2 || (m_solar.month() == 2 && m_solar.day() < liChun);
    return m_solar.year() - (before ? 1 : 0);
}

int TLunarDate::monthForNames() const
{
    if (!m_bookOfChanges || !m_solar.isValid())
        return m_month;
    // Months turn at each Gregorian month's first term; the one starting at 立春 is month 1.
    int first = SolarTerms::day(m_solar.year(), m_solar.month(), 0);
    if (first == 0)
        first = 6;
    // Days before a Gregorian month's first term belong to the previous month. So 3 January before
    // its term gives 0, wrapped to 12, named month 11, and 10 February after 立春 gives 2, named
    // month 1.
    int solarMonth = m_solar.month() - (m_solar.day() < first ? 1 : 0);
    if (solarMonth <= 0)
        solarMonth += 12;
    return solarMonth == 1 ? 12 : solarMonth - 1;
}

QString TLunarDate::cYear() const
{
    const int y = yearForNames();
    // The offsets align 1984 with the first pair: (1984+6) % 10 = 0 and (1984+8) % 12 = 0, giving
    // 甲子.
    return sexagenary(y + 6, y + 8);
}

QString TLunarDate::cMonth() const
{
    // Months are counted continuously, so stem and branch advance together; lunar 1900 month 1
    // gives k = 14, that is 戊寅.
    const int k = (yearForNames() - 1900 + 1) * 12 + monthForNames() + 1;
    return sexagenary(k, k);
}

QString TLunarDate::cDay() const
{
    // Serial 1 (1900-01-01) gives index 10: stem 甲, branch 戌.
    const int n = int(SerialBase.daysTo(m_solar));
    return sexagenary(n + 9, n + 9);
}

QString TLunarDate::animalYear() const
{
    return QString(QChar(Animals[mod(yearForNames() + 8, 12)]));
}

QString TLunarDate::solarTerm() const
{
    if (!m_solar.isValid())
        return {};
    // Days before the 15th are compared with the month's first term, later days with its second.
    // The name index is two per month from January, so March's second term is index 5.
    const int which = m_solar.day() < 15 ? 0 : 1;
    if (SolarTerms::day(m_solar.year(), m_solar.month(), which) != m_solar.day())
        return {};
    return SolarTerms::name(2 * (m_solar.month() - 1) + which);
}

QString TLunarDate::feastOfLunar() const
{
    QString result;
    const bool inLeapMonth = m_leap && table().leapMonth(m_year) == m_month;
    // Observances keep to the regular month.
    if (!inLeapMonth) {
        const int key = m_month * 256 + m_day;
        for (const FeastOfLunarStr &f : TransDateConst::lunarFeasts()) {
            if (f.key == key) {
                result = QString::fromUtf16(f.name);
                break;
            }
        }
    }
    // The last day of the year: in a year with a leap 12th month that is the leap month's end.
    const bool yearHasLeap12 = table().leapMonth(m_year) == 12;
    // m_maxMonthDays is the shown month's length, leap length included, so this matches only on
    // that month's last day.
    if (m_month == 12 && m_day == m_maxMonthDays && (inLeapMonth || !yearHasLeap12))
        result = QStringLiteral("除夕");
    // 清明 is a solar term, so it replaces any lunar name found above.
    if (solarTerm() == QStringLiteral("清明"))
        result = QStringLiteral("清明节");
    return result;
}

// ---------------------------------------------------------------- TTransDate

TTransDate::TTransDate(const QDate &today, QObject *parent) : QObject(parent), m_lunar(new TLunarDate(this))
{
    // m_date starts invalid, so this first setDate always passes its equality test and fills the
    // lunar view.
    setDate(inRange(today) ? today : firstDate());
    connect(m_lunar, &TLunarDate::changed, this, &TTransDate::onLunarChanged);
}

TTransDate::TTransDate(const Clock &clock, QObject *parent) : TTransDate(clock.today(), parent) {}

QDate TTransDate::firstDate()
{
    return QDate(1900, 1, 1);
}

QDate TTransDate::lastDate()
{
    const LunarYearTable &t = table();
    return SerialBase.addDays(t.daysBeforeYear(t.lastYear() + 1) + 30);
}

void TTransDate::setDate(const QDate &date)
{
    if (!date.isValid() || !inRange(date) || date == m_date)
        return;
    m_date = date;
    toLunar();
    emit changed();
}

void TTransDate::toLunar()
{
    LunarFields l;
    solarToLunar(m_date, l); // in range, so always found
    // Fields are written directly, not through the setters, so no changed(TLunarDate*) is emitted
    // and onLunarChanged does not convert back.
    m_lunar->m_year = l.year;
    m_lunar->m_month = l.month;
    m_lunar->m_day = l.day;
    m_lunar->m_leap = l.leap;
    m_lunar->m_solar = m_date;
    m_lunar->updateMaxMonthDays();
}

void TTransDate::onLunarChanged()
{
    // A lunar date that maps outside the range or to nothing leaves m_date as it was, yet changed
    // is still emitted.
    const QDate d = lunarToSolar({m_lunar->m_year, m_lunar->m_month, m_lunar->m_day, m_lunar->m_leap});
    if (d.isValid() && inRange(d)) {
        m_date = d;
        m_lunar->m_solar = d;
    }
    emit changed();
}

void TTransDate::setLunarDate(const TLunarDate *other)
{
    // Only day 1 of the regular month is tested, so any table month passes; accept then clamps the
    // day and clears a leap flag the month lacks.
    if (!other || other == m_lunar || !lunarToSolar({other->m_year, other->m_month, 1, false}).isValid())
        return;
    m_lunar->m_year = other->m_year;
    m_lunar->m_month = other->m_month;
    m_lunar->m_day = other->m_day;
    m_lunar->m_leap = other->m_leap;
    m_lunar->accept();
}

void TTransDate::setLeapMonth(bool leap)
{
    // The preference is always stored; the lunar flag moves only while the current month is this
    // year's leap month.
    m_leapMonth = leap;
    const int leapOfYear = table().leapMonth(m_lunar->m_year);
    if (leapOfYear > 0 && m_lunar->m_month == leapOfYear && m_lunar->m_leap != leap)
        m_lunar->setFlagLeapMonth(leap);
}

void TTransDate::setBookOfChanges(bool on)
{
    m_bookOfChanges = on;
    m_lunar->m_bookOfChanges = on;
}

int TTransDate::week() const
{
    const int iso = m_date.dayOfWeek();
    // Without ISO numbering Sunday is 1 and Monday 2, so Saturday gives 6 % 7 + 1 = 7.
    return m_iso8601 ? iso : iso % 7 + 1;
}

QString TTransDate::constellation() const
{
    // month * 100 + day makes dates comparable as integers, so 21 March is 321. 摩羯座 spans the year
    // end, so it is the fallback instead of a range.
    const int md = m_date.month() * 100 + m_date.day();
    struct Range {
        int from, to;
        const char16_t *name;
    };
    static const Range Ranges[] = {
        {321, 419, u"白羊座"},   {420, 520, u"金牛座"}, {521, 620, u"双子座"},  {621, 722, u"巨蟹座"},
        {723, 822, u"狮子座"},   {823, 922, u"处女座"}, {923, 1022, u"天秤座"}, {1023, 1121, u"天蝎座"},
        {1122, 1221, u"射手座"}, {120, 218, u"水瓶座"}, {219, 320, u"双鱼座"},
    };
    for (const Range &r : Ranges)
        if (md >= r.from && md <= r.to)
            return QString::fromUtf16(r.name);
    return QStringLiteral("摩羯座");
}

QDate TTransDate::easter(int year)
{
    // The full moon after 春分, taken from the lunar day of 春分 itself.
    const int springDay = SolarTerms::day(year, 3, 1);
    if (springDay == 0)
        return {};
    const QDate spring(year, 3, springDay);
    LunarFields l;
    if (!solarToLunar(spring, l))
        return {};
    const LunarMonthDays d = table().monthDays(l.year, l.month);
    const int monthLength = l.leap && d.leapDays > 0 ? d.leapDays : d.days;
    // The full moon is taken as lunar day 15. From day 10 it is 5 days later; from day 20 of a
    // 29-day month it is 29 - 20 + 15 = 24 days later.
    const QDate fullMoon = spring.addDays(l.day < 16 ? 15 - l.day : monthLength - l.day + 15);
    // Moves to the next Sunday strictly after the full moon: a Sunday adds 7 (7 % 7 = 0), a Monday
    // adds 6.
    return fullMoon.addDays(7 - fullMoon.dayOfWeek() % 7);
}

QString TTransDate::feast() const
{
    QStringList parts;
    const int month = m_date.month(), day = m_date.day(), weekday = m_date.dayOfWeek();
    const int md = month * 100 + day;
    if (md >= 321 && md <= 425 && m_date == easter(m_date.year()))
        parts << QStringLiteral("复活节 Easter Sunday");
    // The Thursday of November's fourth ISO week is always its fourth Thursday.
    if (month == 11 && weekday == 4 && (day - 1) / 7 + 1 == 4)
        parts << QStringLiteral("感恩节(United States) Thanksgiving Day");
    // All matching dynamic and last-week entries are added, while the fixed-date table stops at
    // its first match.
    for (const FeastDynamicStr &f : TransDateConst::dynamicFeasts())
        if (f.month == month && f.occurrence == (day - 1) / 7 + 1 && f.weekday == weekday)
            parts << QString::fromUtf16(f.name);
    for (const FeastLastWeekStr &f : TransDateConst::lastWeekFeasts())
        if (f.month == month && day > m_date.daysInMonth() - 7 && f.weekday == weekday)
            parts << QString::fromUtf16(f.name);
    const int key = month * 256 + day;
    for (const FeastStr &f : TransDateConst::feasts()) {
        if (f.key == key) {
            parts << QString::fromUtf16(f.name);
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}
