#include "inbox/StopList.h"
#include "common/Clock.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QSqlQuery>

StopList::StopList(TDataM &dm) : m_dm(dm) {}

bool StopList::isStopText(const QString &text)
{
    QString t = text.trimmed();
    // Full-width forms of the ASCII letters and digits become their half-width ones.
    for (QChar &c : t) {
        const char16_t u = c.unicode();
        if ((u >= u'Ａ' && u <= u'Ｚ') || (u >= u'ａ' && u <= u'ｚ') || (u >= u'０' && u <= u'９'))
            c = QChar(char16_t(u - 0xFEE0));
    }
    t = t.toUpper();
    return t == QLatin1String("TD") || t == QLatin1String("T") || t == QStringLiteral("退订") ||
           t == QLatin1String("0000");
}

bool StopList::add(const QString &number)
{
    const QString n = number.trimmed();
    if (n.isEmpty())
        return false;
    // Another client sharing the database may add the same sender at the same moment.
    QSqlQuery q = m_dm.db().newQuery();
    PreparedSql::prepare(
        q, QStringLiteral("insert into 退订表 (号码,加入时间) values (?,?) on conflict (号码) do nothing"));
    PreparedSql::exec(q, {n, m_dm.clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    return q.numRowsAffected() > 0;
}

bool StopList::remove(const QString &number)
{
    QSqlQuery q = m_dm.db().newQuery();
    PreparedSql::prepare(q, QStringLiteral("delete from 退订表 where 号码=?"));
    PreparedSql::exec(q, {number.trimmed()});
    return q.numRowsAffected() > 0;
}

bool StopList::contains(const QString &number)
{
    return m_dm.db()
        .scalarBound(QStringLiteral("select 1 from 退订表 where 号码=?"), {number.trimmed()})
        .isValid();
}

QStringList StopList::numbers()
{
    QSqlQuery q = m_dm.db().newQuery();
    m_dm.db().ExecSqlOn(q, QStringLiteral("select 号码 from 退订表"), true);
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    // Sorted here: the server's collation may order text otherwise than the file does.
    out.sort();
    return out;
}

int StopList::count()
{
    return m_dm.db().scalar(QStringLiteral("select count(*) from 退订表")).toInt();
}
