#include "calendar/DailyTasks.h"
#include "calendar/HolidayTable.h"
#include "calendar/LunarCalendar.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/dm.h"

DailyTasks::DailyTasks(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

QString DailyTasks::weekdayName(const QDate &date)
{
    static const QString names[] = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                                    QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"),
                                    QStringLiteral("日")};
    return names[date.dayOfWeek() - 1];
}

void DailyTasks::tick()
{
    // A step that fails says so and does not keep the later ones (a backup) from running.
    for (void (DailyTasks::*step)() : {&DailyTasks::remindHoliday, &DailyTasks::clearSentHistoryCache,
                                       &DailyTasks::runWeeklyBackup, &DailyTasks::runDailyBackup}) {
        try {
            (this->*step)();
        } catch (const VelaroError &e) {
            m_dm.prompter().information(e.text());
        }
    }
}

void DailyTasks::remindHoliday()
{
    if (m_dm.ReadSetting(QStringLiteral("kqjrtx")) != QLatin1String("1"))
        return;
    const QDate today = m_dm.clock().now().date();
    const QString todayText = today.toString(QStringLiteral("yyyy-MM-dd"));
    if (m_dm.ReadSetting(QStringLiteral("jr")) == todayText)
        return;
    const LunarYmd lunar = GregorianToLunar(today);
    const auto holiday = HolidayTable(m_dm).holidayOn(today.month(), today.day(), lunar.month, lunar.day);
    // Nothing today: asked again at the next tick, which finds it once the day's holiday is added.
    if (!holiday || holiday->name.trimmed().isEmpty())
        return;
    // Marked before asking: the question box runs the event loop, and the next tick must not ask again.
    m_dm.WriteSetting(QStringLiteral("jr"), todayText);
    const Prompter::Answer a = m_dm.prompter().question(
        QStringLiteral("今天是") + todayText + holiday->name + QStringLiteral(", 是否下发信息?") +
            QStringLiteral("\r\n\r\n") + QStringLiteral("点\"是\"将替换当前正在编辑的发送内容. "),
        Prompter::Buttons::YesNo, QStringLiteral("提醒信息"));
    if (a == Prompter::Answer::Yes)
        emit composeTextRequested(holiday->greeting);
}

void DailyTasks::clearSentHistoryCache()
{
    m_dm.db().ExecSql(QStringLiteral(" delete from  发送历史缓存表 "));
}

void DailyTasks::setFlag(const QString &key, const QString &value)
{
    // Ticks come every six seconds; the settings are written only when a flag changes.
    if (m_dm.ReadSetting(key) != value)
        m_dm.WriteSetting(key, value);
}

void DailyTasks::backup()
{
    m_dm.db().BackupDatabase();
}

void DailyTasks::runWeeklyBackup()
{
    if (m_dm.ReadSetting(QStringLiteral("autoback")) != QLatin1String("1"))
        return;
    const bool backupDay =
        weekdayName(m_dm.clock().now().date()) == m_dm.ReadSetting(QStringLiteral("everywork")).trimmed();
    if (!backupDay) {
        setFlag(QStringLiteral("alreadyweek"), QStringLiteral("0"));
        return;
    }
    if (m_dm.ReadSetting(QStringLiteral("alreadyweek")) == QLatin1String("1"))
        return;
    // Marked first: a backup that fails is not tried again every six seconds.
    setFlag(QStringLiteral("alreadyweek"), QStringLiteral("1"));
    backup();
}

void DailyTasks::runDailyBackup()
{
    if (m_dm.ReadSetting(QStringLiteral("dayautoback")) != QLatin1String("1"))
        return;
    // The clock's hours are 0..23; the setting's "24" means midnight. No hour chosen, no backup.
    bool ok = false;
    const int hour = m_dm.ReadSetting(QStringLiteral("everyday")).trimmed().toInt(&ok);
    if (!ok || hour < 1 || hour > 24)
        return;
    if (m_dm.clock().now().time().hour() != hour % 24) {
        setFlag(QStringLiteral("alreadyday"), QStringLiteral("0"));
        return;
    }
    if (m_dm.ReadSetting(QStringLiteral("alreadyday")) == QLatin1String("1"))
        return;
    setFlag(QStringLiteral("alreadyday"), QStringLiteral("1"));
    backup();
}
