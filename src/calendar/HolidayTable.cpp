/*
 * Reads and edits the holiday table through the phrase connection and finds a day's holiday for
 * the reminder. holidayOf reads a row selected with Columns by position, so every query built on
 * Columns must keep its six columns in that order. Edits that store a change emit changed
 * afterwards.
 */
#include "calendar/HolidayTable.h"
#include "calendar/PhraseLibrary.h"
#include "common/Prompter.h"
#include "store/dm.h"
#include <QDate>

using PhraseSql::run;

namespace {

HolidayTable::Holiday holidayOf(const QSqlQuery &q)
{
    return {q.value(0).toLongLong(), q.value(1).toInt(),    q.value(2).toInt(),
            q.value(3).toInt(),      q.value(4).toString(), q.value(5).toString()};
}

const QString Columns = QStringLiteral("select 编号, 农历, 月, 日, 节日名称, 可用类别 from 节日表 ");

} // namespace

HolidayTable::HolidayTable(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

std::vector<HolidayTable::Holiday> HolidayTable::rows(Page page)
{
    QString filter;
    // A page value outside the three leaves the filter empty, so every row is read.
    switch (page) {
    case GregorianPage:
        filter = QStringLiteral("where 农历=0");
        break;
    case LunarPage:
        filter = QStringLiteral("where 农历=1");
        break;
    case UserPage:
        filter = QStringLiteral("where (农历=2) or (农历=3)");
        break;
    }
    std::vector<Holiday> out;
    QSqlQuery q = run(m_dm.db().phraseConnection(), Columns + filter + QStringLiteral(" order by 编号"));
    while (q.next())
        out.push_back(holidayOf(q));
    return out;
}

QString HolidayTable::dateRefusal(int month, int day, bool lunar)
{
    if (month < 1 || month > 12)
        return QStringLiteral("月份必须是1到12之间的数字!");
    // A lunar month has at most 30 days; a Gregorian one its calendar length, February 29.
    const int most = lunar ? 30 : QDate(2000, month, 1).daysInMonth();
    if (day < 1 || day > most)
        return QStringLiteral("%1%2月的日期必须是1到%3之间的数字!")
            .arg(lunar ? QStringLiteral("农历") : QStringLiteral("公历"))
            .arg(month)
            .arg(most);
    return QString();
}

std::optional<qint64> HolidayTable::addHoliday(int month, int day, const QString &name, bool lunar)
{
    QString refusal = dateRefusal(month, day, lunar);
    // The date is judged first; a missing name is only reported once the date passes.
    if (refusal.isEmpty() && name.trimmed().isEmpty())
        refusal = QStringLiteral("请输入节日名称!");
    if (!refusal.isEmpty()) {
        m_dm.prompter().information(refusal);
        return std::nullopt;
    }
    const QSqlDatabase db = m_dm.db().phraseConnection();
    qint64 key = 0;
    PhraseSql::inTransaction(db, [&] {
        // Key and insert share one transaction; an empty table gives key 1.
        key =
            PhraseSql::scalar(db, QStringLiteral("select coalesce(max(编号),0)+1 from 节日表")).toLongLong();
        // The greeting starts empty, and holidayOn skips rows without one, so a new holiday is not
        // offered until setGreeting fills it.
        run(db,
            QStringLiteral(
                "insert into 节日表 (编号, 农历, 月, 日, 节日名称, 可用类别) values (?,?,?,?,?,?)"),
            {key, lunar ? UserLunar : UserGregorian, month, day, name, QString(QLatin1String(""))});
    });
    emit changed();
    return key;
}

bool HolidayTable::removeHoliday(qint64 id)
{
    // Any answer but Yes declines, leaving the row and emitting nothing.
    if (m_dm.prompter().question(QStringLiteral("确认要删除吗?"), Prompter::Buttons::YesNo,
                                 QStringLiteral("提示")) != Prompter::Answer::Yes)
        return false;
    run(m_dm.db().phraseConnection(), QStringLiteral("delete from 节日表 where 编号=?"), {id});
    emit changed();
    return true;
}

void HolidayTable::setGreeting(qint64 id, const QString &text)
{
    // The id is not checked; changed is emitted either way.
    run(m_dm.db().phraseConnection(), QStringLiteral("update 节日表 set 可用类别=? where 编号=?"),
        {text, id});
    emit changed();
}

std::optional<HolidayTable::Holiday> HolidayTable::holidayOn(int month, int day, int lunarMonth, int lunarDay,
                                                             int alsoLunarDay)
{
    // With alsoLunarDay 0 the last placeholder repeats lunarDay, keeping two values in the IN
    // list; lunar 3-29 of a 29-day month with alsoLunarDay 30 matches 日 in (29, 30). 可用类别<>'' also
    // drops NULL greetings, since NULL compares as unknown.
    QSqlQuery q =
        run(m_dm.db().phraseConnection(),
            Columns + QStringLiteral("where ((月=? and 日=? and (农历=0 or 农历=2)) or "
                                     "(月=? and 日 in (?,?) and (农历=1 or 农历=3))) and 可用类别<>'' "
                                     "order by 编号"),
            {month, day, lunarMonth, lunarDay, alsoLunarDay > 0 ? alsoLunarDay : lunarDay});
    if (!q.next())
        return std::nullopt;
    return holidayOf(q);
}
