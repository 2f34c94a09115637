#include "inbox/DeliveryStats.h"
#include "sending/Dispatch.h"
#include "store/PreparedSql.h"
#include "store/SqlDialect.h"
#include "store/dm.h"
#include <QHash>
#include <algorithm>

namespace {

QString dayText(const QDate &d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// A row's report answers to the submit's identifier and the number as sent, which has "86" before
// it for the carriers that get it so. Two probes, the plain number first: most rows stop there,
// where one probe for both forms would look for both every time.
QString reportOfRow(const QString &statCondition, const QString &what)
{
    const QString probe =
        QStringLiteral("(select %1 from 状态报告表 r where r.MSID=h.群发编号 and r.源号码=%2 and "
                       "r.状态 %3 limit 1)");
    return probe.arg(what, QStringLiteral("h.号码"), statCondition) + QStringLiteral(",") +
           probe.arg(what, QStringLiteral("'86'||h.号码"), statCondition);
}

// The number as the reports give it, without the "86" that goes before an 11-digit number.
QString numberKey(const QString &column)
{
    return QStringLiteral("case when length(%1)=13 and substr(%1,1,2)='86' then substr(%1,3) else %1 end")
        .arg(column);
}

} // namespace

DeliveryStats::DeliveryStats(TDataM &dm) : m_dm(dm) {}

QString DeliveryStats::reasonText(const QString &state, const QString &code, const QString &reportStat)
{
    const QString s = state.trimmed(), c = code.trimmed(), stat = reportStat.trimmed();
    // A number no group took never reached the gateway; its mark says why.
    if (!c.isEmpty() && !c.at(0).isDigit())
        return c;
    QString head = s.isEmpty() ? QStringLiteral("失败") : s;
    if (!stat.isEmpty() && s == QStringLiteral("失败"))
        head = stat;
    return c.isEmpty() ? head : head + QStringLiteral("（错误代码 %1）").arg(c);
}

DeliveryStats::Counts DeliveryStats::count(const Scope &scope)
{
    const QString sent = SqlDialect::quote(QStringLiteral("成功"));
    const QString unconfirmed = SqlDialect::quote(Dispatch::unconfirmedStatus());
    const QString settled = QStringLiteral("h.状态 in (%1,%2)").arg(sent, unconfirmed);
    // Delivered reports leave the row at its submit state, so they are looked up; failed ones
    // mark the row and are looked up only for their own state text.
    // Delivered reports leave the row at its submit state, so they are looked up; failed ones
    // mark the row and are looked up only for their own state text.
    const QString delivered = QStringLiteral("in ('DELIVRD','0')");
    QString scopeWhere = QStringLiteral("h.时间>=? and h.时间<?");
    const QVariantList range{dayText(scope.from), dayText(scope.to.addDays(1))};
    QVariantList values = range;
    if (!scope.groupId.isEmpty()) {
        scopeWhere += QStringLiteral(" and h.群发编号=?");
        values << scope.groupId;
    }
    const QString kinds =
        QStringLiteral("select case when h.状态=%1 then case when %2 then 'D' else 'W' end"
                       " when h.状态=%3 then 'U' else 'F' end,"
                       " case when %4 then '' else coalesce(h.状态,'') end,"
                       " case when %4 then '' else coalesce(h.报告,'') end,"
                       " case when %4 then '' else coalesce(%5,'') end, count(*) from 历史表 h");
    QString sql;
    if (m_dm.db().dialect().isServer()) {
        // A server pays for a probe per row with an index walk each, and plans "the reports of the
        // scope's submits" as a walk over all reports. Submit by submit, the submit's reports are
        // folded per number and joined to its rows in memory.
        sql = QStringLiteral("select k.* from (select distinct h.群发编号 s from 历史表 h where %1) g"
                             " cross join lateral (")
                  .arg(scopeWhere) +
              kinds.arg(sent, QStringLiteral("a.d=1"), unconfirmed, settled, QStringLiteral("a.f")) +
              QStringLiteral(" left join (select %1 n, max(case when r.状态 %2 then 1 else 0 end) d,"
                             " min(case when r.状态 %2 then null else r.状态 end) f from 状态报告表 r"
                             " where r.MSID=g.s group by 1) a on a.n=%3"
                             " where h.群发编号=g.s and h.时间>=? and h.时间<? group by 1,2,3,4) k")
                  .arg(numberKey(QStringLiteral("r.源号码")), delivered, numberKey(QStringLiteral("h.号码")));
        values += range;
    } else {
        sql = kinds.arg(sent,
                        QStringLiteral("coalesce(") + reportOfRow(delivered, QStringLiteral("1")) +
                            QStringLiteral(") is not null"),
                        unconfirmed, settled,
                        QStringLiteral("coalesce(") +
                            reportOfRow(QStringLiteral("not ") + delivered, QStringLiteral("r.状态")) +
                            QStringLiteral(")")) +
              QStringLiteral(" where ") + scopeWhere + QStringLiteral(" group by 1,2,3,4");
    }

    QSqlQuery q = m_dm.db().newQuery();
    q.setForwardOnly(true);
    PreparedSql::prepare(q, sql);
    PreparedSql::exec(q, values);
    Counts c;
    QHash<QString, int> reasons;
    QStringList order;
    while (q.next()) {
        const int n = q.value(4).toInt();
        const QString kind = q.value(0).toString();
        if (kind == QLatin1String("D"))
            c.delivered += n;
        else if (kind == QLatin1String("W"))
            c.waiting += n;
        else if (kind == QLatin1String("U"))
            c.unconfirmed += n;
        else {
            c.failed += n;
            const QString text =
                reasonText(q.value(1).toString(), q.value(2).toString(), q.value(3).toString());
            if (!reasons.contains(text))
                order << text;
            reasons[text] += n;
        }
    }
    for (const QString &text : order)
        c.reasons.append(Reason{text, reasons.value(text)});
    std::stable_sort(c.reasons.begin(), c.reasons.end(), [](const Reason &a, const Reason &b) {
        return a.count != b.count ? a.count > b.count : a.text < b.text;
    });
    return c;
}

QList<DeliveryStats::Run> DeliveryStats::runs(const QDate &from, const QDate &to, int limit)
{
    QSqlQuery q = m_dm.db().newQuery();
    q.setForwardOnly(true);
    PreparedSql::prepare(
        q, QStringLiteral(
               "select h.群发编号, min(h.时间), count(*), (select substr(b.内容,1,%1) from 发送内容表 b "
               "where b.群发号=h.群发编号 order by b.子号 limit 1) from 历史表 h "
               "where h.时间>=? and h.时间<? and h.群发编号<>'' group by h.群发编号 "
               "order by 2 desc, 1 desc limit ?")
               .arg(TextStart));
    PreparedSql::exec(q, {dayText(from), dayText(to.addDays(1)), limit});
    QList<Run> out;
    while (q.next())
        out.append(Run{q.value(0).toString(), SqlDialect::displayText(q.value(1)), q.value(3).toString(),
                       q.value(2).toInt()});
    return out;
}
