#include "calendar/DailyTasks.h"
#include "calendar/BirthdayReminders.h"
#include "calendar/HolidayTable.h"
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
    // Not between sessions, not inside a change under way (a queueing lets the window's events run
    // inside its transaction: a backup cannot run there), and not again from a question box's loop.
    AccountDatabase &db = m_dm.db();
    if (m_ticking || !db.isOpen() || db.transactionOpen())
        return;
    m_ticking = true;
    struct Clear {
        bool &flag;
        ~Clear() { flag = false; }
    } clear{m_ticking};
    const QDate today = m_dm.clock().now().date();
    if (m_day.isValid() && today != m_day)
        emit dayChanged();
    m_day = today;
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
    const ReminderDay day = ReminderDay::of(today);
    // On the last day of a 29-day lunar month a holiday of day 30 comes too.
    const int lastDay = day.lunarMonthDays == 29 && day.lunar.day == 29 ? 30 : 0;
    const auto holiday =
        HolidayTable(m_dm).holidayOn(today.month(), today.day(), day.lunar.month, day.lunar.day, lastDay);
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
    const QDate today = m_dm.clock().now().date();
    const bool backupDay = weekdayName(today) == m_dm.ReadSetting(QStringLiteral("everywork")).trimmed();
    if (!backupDay) {
        setFlag(QStringLiteral("alreadyweek"), QStringLiteral("0"));
        return;
    }
    // "Done" counts for the day it was done on: a program that runs on no other day still backs
    // up a week later.
    const QString stamp = today.toString(QStringLiteral("yyyy-MM-dd"));
    if (m_dm.ReadSetting(QStringLiteral("alreadyweek")) == QLatin1String("1") &&
        m_dm.ReadSetting(QStringLiteral("weekbackupday")) == stamp)
        return;
    // Marked first: a backup that fails is not tried again every six seconds.
    setFlag(QStringLiteral("alreadyweek"), QStringLiteral("1"));
    setFlag(QStringLiteral("weekbackupday"), stamp);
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
    const QDateTime now = m_dm.clock().now();
    if (now.time().hour() != hour % 24) {
        setFlag(QStringLiteral("alreadyday"), QStringLiteral("0"));
        return;
    }
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH"));
    if (m_dm.ReadSetting(QStringLiteral("alreadyday")) == QLatin1String("1") &&
        m_dm.ReadSetting(QStringLiteral("daybackuphour")) == stamp)
        return;
    setFlag(QStringLiteral("alreadyday"), QStringLiteral("1"));
    setFlag(QStringLiteral("daybackuphour"), stamp);
    backup();
}
