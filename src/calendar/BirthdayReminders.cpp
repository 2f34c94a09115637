#include "calendar/BirthdayReminders.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>
#include <algorithm>

namespace {

// The month and day of a birthday against today's; a day the month lacks this time (lunar 30,
// 29 February) falls on the month's last day.
bool sameDay(int month, int day, int todayMonth, int todayDay, int monthDays)
{
    if (month != todayMonth)
        return false;
    return day == todayDay || (day > monthDays && todayDay == monthDays);
}

bool lunarTest(const StoredBirthday &b, const ReminderDay &today)
{
    if (today.lunar.isNull())
        return false;
    const LunarYmd l =
        b.lunar ? LunarYmd{b.year, b.month, b.day} : GregorianToLunar(QDate(b.year, b.month, b.day));
    if (l.isNull())
        return false;
    return sameDay(l.month, l.day, today.lunar.month, today.lunar.day, today.lunarMonthDays);
}

bool gregorianTest(const StoredBirthday &b, const ReminderDay &today)
{
    int month = b.month, day = b.day;
    if (b.lunar) {
        // The lunar birth date in its own year.
        const QDate g = LunarToGregorian(b.year, b.month, b.day);
        if (!g.isValid())
            return false;
        month = g.month();
        day = g.day();
    }
    return sameDay(month, day, today.date.month(), today.date.day(), today.date.daysInMonth());
}

// The first limit characters (not UTF-16 units) of the text.
QString leftChars(const QString &text, int limit)
{
    qsizetype units = 0;
    for (int chars = 0; units < text.size() && chars < limit; ++chars)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return text.left(units);
}

} // namespace

StoredBirthday StoredBirthday::parse(const QVariant &value, const QVariant &isLunar)
{
    StoredBirthday b;
    if (value.isNull())
        return b;
    QString text;
    if (value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime)
        text = value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    else
        text = value.toString().trimmed();
    // Read as numbers: a lunar day 30 of a month Gregorian February is no QDate.
    static const QRegularExpression ymd(
        QStringLiteral("^(\\d{1,4})[-/.](\\d{1,2})[-/.](\\d{1,2})(?:[ T].*)?$"));
    const QRegularExpressionMatch m = ymd.match(text);
    if (!m.hasMatch())
        return b;
    b.year = m.captured(1).toInt();
    b.month = m.captured(2).toInt();
    b.day = m.captured(3).toInt();
    b.lunar = isLunar.toString().trimmed() == QLatin1String("1");
    if (b.year == 1899 && b.month == 12 && b.day == 30) // the zero date of older versions
        b.month = b.day = 0;
    return b;
}

ReminderDay ReminderDay::of(const QDate &date)
{
    ReminderDay d;
    d.date = date;
    d.lunar = GregorianToLunar(date);
    if (d.lunar.isNull())
        return d;
    const auto [regular, leap] = LunarMonthLength(d.lunar.year, d.lunar.month);
    d.lunarMonthDays = regular;
    // Past the regular month the day lies in the leap month that follows it.
    const QDate first = LunarToGregorian(d.lunar.year, d.lunar.month, 1);
    if (leap > 0 && first.isValid() && first.daysTo(date) >= regular)
        d.lunarMonthDays = leap;
    return d;
}

bool birthdayIsToday(const StoredBirthday &b, int method, const ReminderDay &today)
{
    if (!b.isSet())
        return false;
    switch (method) {
    case int(BirthdayMethod::Lunar):
        return lunarTest(b, today);
    case int(BirthdayMethod::Gregorian):
        return gregorianTest(b, today);
    case int(BirthdayMethod::Both):
        return lunarTest(b, today) || gregorianTest(b, today);
    case int(BirthdayMethod::StoredMonthDay):
        if (b.lunar)
            return !today.lunar.isNull() &&
                   sameDay(b.month, b.day, today.lunar.month, today.lunar.day, today.lunarMonthDays);
        return sameDay(b.month, b.day, today.date.month(), today.date.day(), today.date.daysInMonth());
    default:
        return false;
    }
}

BirthdayReminders::BirthdayReminders(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

QString BirthdayReminders::todayText() const
{
    return m_dm.clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
}

bool BirthdayReminders::sendEnabled() const
{
    const QString today = todayText();
    return m_sentOn != today && m_dm.ReadSetting(QStringLiteral("sr")) != today;
}

QString BirthdayReminders::caption() const
{
    return QStringLiteral("生日提醒(%1)").arg(m_rows.size());
}

int BirthdayReminders::greetingLimit(const QString &number) const
{
    // Before the first login the session's length is unknown; the heading then says 65.
    const int mobile = m_dm.SegLenMobile > 0 ? m_dm.SegLenMobile : 65;
    const QString n = number.trimmed();
    const bool mobileNumber =
        n.size() == 11 && (n.startsWith(QLatin1String("13")) || n.startsWith(QLatin1String("15")) ||
                           n.startsWith(QLatin1String("18")));
    const int limit = mobileNumber ? mobile : mobile - 25;
    // A number starting with 0 is split at the fixed-line length; one greeting stays one part.
    if (n.startsWith(QLatin1Char('0')) && m_dm.SegLenOther > 0)
        return std::min(limit, m_dm.SegLenOther);
    return limit;
}

void BirthdayReminders::start()
{
    ++m_generation;
    m_rows.clear();
    m_lastId = 0;
    m_building = false;
    m_today = ReminderDay::of(m_dm.clock().now().date());
    emit listChanged();
    if (m_dm.ReadSetting(QStringLiteral("srts")) != QLatin1String("1"))
        return;
    m_greeting = m_dm.ReadSetting(QStringLiteral("srzfy"), QStringLiteral("生日快乐!"));
    m_method = m_dm.ReadSetting(QStringLiteral("srjsfs"), QStringLiteral("1")).trimmed().toInt();
    m_building = true;
}

bool BirthdayReminders::nextSlice()
{
    AccountDatabase &db = m_dm.db();
    // In slices by row number: no statement stays open while the window handles its events.
    QSqlQuery q = db.newQuery();
    PreparedSql::prepare(
        q, QStringLiteral("select 编号,姓名,类别,手机,生日,是农历 from v_user where not (生日 is null) "
                          "and 编号>? order by 编号 limit %1")
               .arg(SliceRows));
    PreparedSql::exec(q, {m_lastId});
    int n = 0;
    while (q.next()) {
        ++n;
        m_lastId = q.value(0).toLongLong();
        const StoredBirthday b = StoredBirthday::parse(q.value(4), q.value(5));
        if (!birthdayIsToday(b, m_method, m_today))
            continue;
        m_rows.push_back(BirthdayRow{q.value(3).toString().trimmed(), q.value(2).toString().trimmed(),
                                     q.value(1).toString().trimmed(), m_greeting, true});
    }
    return n == SliceRows;
}

void BirthdayReminders::buildNow()
{
    start();
    if (!m_building)
        return;
    try {
        while (nextSlice()) {
        }
    } catch (...) {
        m_building = false;
        throw;
    }
    m_building = false;
    emit listChanged();
}

void BirthdayReminders::BuildBirthdayList()
{
    start();
    if (!m_building)
        return;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] { buildStep(generation); });
}

void BirthdayReminders::buildStep(quint64 generation)
{
    // A newer build replaced this one.
    if (generation != m_generation)
        return;
    bool more = false;
    try {
        more = nextSlice();
    } catch (const VelaroError &e) {
        m_building = false;
        emit listChanged();
        m_dm.prompter().information(e.text());
        return;
    }
    if (more) {
        // Each slice is an event of its own, so the window's events run in between.
        QTimer::singleShot(0, this, [this, generation] { buildStep(generation); });
        return;
    }
    m_building = false;
    emit listChanged();
}

int BirthdayReminders::sendChecked(const std::vector<BirthdayRow> &rows)
{
    if (m_sending || !sendEnabled())
        return 0;
    if (!queueMessage)
        throw VelaroError(QStringLiteral("发送队列不可用，生日祝福未能发送。"));
    // Cleared however the send ends, so a failed send can be tried again.
    m_sending = true;
    struct Clear {
        bool &flag;
        ~Clear() { flag = false; }
    } clear{m_sending};
    int queued = 0;
    AccountDatabase &db = m_dm.db();
    db.inTransaction([&] {
        for (const BirthdayRow &r : rows) {
            if (!r.checked)
                continue;
            const QString text = leftChars(r.greeting.trimmed(), greetingLimit(r.number));
            if (text.isEmpty())
                continue;
            if (queueMessage(r.number.trimmed(), r.name, r.folder, text))
                ++queued;
        }
        // Inside the transaction: greetings queued without the day marked could go out twice.
        m_dm.WriteSetting(QStringLiteral("sr"), todayText());
    });
    m_sentOn = todayText();
    emit sendStateChanged();
    if (queued > 0 && !(dispatchRunning && dispatchRunning()) && startDispatch)
        startDispatch();
    return queued;
}
