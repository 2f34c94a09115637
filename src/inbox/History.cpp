#include "inbox/History.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "inbox/Inbox.h"
#include "store/PreparedSql.h"
#include "store/SqlDialect.h"
#include "store/dm.h"

namespace {

QString dayText(const QDate &d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

History::History(TDataM &dm, Inbox &inbox) : m_dm(dm), m_inbox(inbox) {}

QString History::receivedIdColumn() const
{
    return m_inbox.idColumn();
}

// Times are "yyyy-MM-dd HH:mm:ss" texts on both kinds, so "its day lies from..to" is the range
// [from, the day after to): the same rows as comparing the first ten characters, but the time
// column's index serves it.
// Both tables name the contact 姓名 and the text 内容.
void History::addNameAndText(Where &w, const Criteria &c)
{
    const QString name = c.name.trimmed(), text = c.text.trimmed();
    if (!name.isEmpty()) {
        w.sql += QStringLiteral(" and 姓名=?");
        w.values << name;
    }
    if (!text.isEmpty()) {
        // "%" and "_" typed by the user stay wildcards, as the search has always treated them.
        w.sql += QStringLiteral(" and 内容 like ?");
        w.values << QString(QLatin1Char('%') + text + QLatin1Char('%'));
    }
}

History::Where History::sentWhere(const Criteria &c) const
{
    Where w{QStringLiteral(" where 时间>=? and 时间<?"), {dayText(c.from), dayText(c.to.addDays(1))}};
    const QString number = c.number.trimmed();
    if (!number.isEmpty()) {
        w.sql += QStringLiteral(" and 号码=?");
        w.values << number;
    }
    addNameAndText(w, c);
    return w;
}

History::Where History::receivedWhere(const Criteria &c) const
{
    Where w{QStringLiteral(" where 创建时间>=? and 创建时间<?"), {dayText(c.from), dayText(c.to.addDays(1))}};
    const QString number = c.number.trimmed();
    if (!number.isEmpty()) {
        // The table keeps the sender and the number it wrote to; the user may look for either.
        w.sql += QStringLiteral(" and (源号码=? or 目的号码=?)");
        w.values << number << number;
    }
    addNameAndText(w, c);
    return w;
}

QSqlQuery History::run(const QString &statement, const QVariantList &values)
{
    // Not forward-only: the grids move about in the result.
    QSqlQuery q(m_dm.db().mainConnection());
    PreparedSql::prepare(q, statement);
    PreparedSql::exec(q, values);
    return q;
}

QSqlQuery History::searchSent(const Criteria &c)
{
    const Where w = sentWhere(c);
    return run(QStringLiteral("select 群发编号,号码,时间,组别,姓名,内容,状态,编号,类型 from v_history") +
                   w.sql + QStringLiteral(" order by 时间,编号"),
               w.values);
}

QSqlQuery History::searchReceived(const Criteria &c)
{
    m_inbox.prepareTables();
    const Where w = receivedWhere(c);
    return run(QStringLiteral("select %1 as 编号,源号码,目的号码,内容,姓名,创建时间,类别 from 收信表")
                       .arg(receivedIdColumn()) +
                   w.sql + QStringLiteral(" order by 创建时间,%1").arg(receivedIdColumn()),
               w.values);
}

qint64 History::count(const QString &from, const Where &w)
{
    QSqlQuery q = m_dm.db().newQuery();
    q.setForwardOnly(true);
    PreparedSql::prepare(q, QStringLiteral("select count(*) from ") + from + w.sql);
    PreparedSql::exec(q, w.values);
    return q.next() ? q.value(0).toLongLong() : 0;
}

qint64 History::countSent(const Criteria &c)
{
    return count(QStringLiteral("v_history"), sentWhere(c));
}

qint64 History::countReceived(const Criteria &c)
{
    m_inbox.prepareTables();
    return count(QStringLiteral("收信表"), receivedWhere(c));
}

qint64 History::saveSent(const Criteria &c, const QString &path, TableWriter::Format format)
{
    const Where w = sentWhere(c);
    QSqlQuery q = m_dm.db().newQuery();
    PreparedSql::prepare(q, QStringLiteral("select 时间,号码,姓名,状态,(select h.报告 from 历史表 h where "
                                           "h.编号=v_history.编号),内容 from v_history") +
                                w.sql + QStringLiteral(" order by 时间,编号"));
    PreparedSql::exec(q, w.values);
    std::unique_ptr<TableWriter> writer = TableWriter::create(path, format, QStringLiteral("发送记录"));
    writer->writeHeader({QStringLiteral("时间"), QStringLiteral("号码"), QStringLiteral("姓名"),
                         QStringLiteral("状态"), QStringLiteral("报告"), QStringLiteral("内容")});
    QStringList cells;
    while (q.next()) {
        cells.clear();
        for (int i = 0; i < 6; ++i)
            cells << SqlDialect::displayText(q.value(i));
        writer->writeRow(cells);
    }
    writer->finish();
    return writer->rowsWritten();
}

QSqlQuery History::todaySent()
{
    const QDate today = m_dm.clock().now().date();
    return run(QStringLiteral(
                   " Select 编号,内容,时间 from 发送内容历史表 where 时间>=? and 时间<? order by  编号 desc"),
               {dayText(today), dayText(today.addDays(1))});
}

bool History::confirm(const QString &text)
{
    return m_dm.prompter().question(text, Prompter::Buttons::YesNo, QStringLiteral("提示")) ==
           Prompter::Answer::Yes;
}

bool History::deleteSearched(Page page, const Criteria &c, bool searched)
{
    if (!confirm(QStringLiteral("确定要删除吗? 删除后这部分发送或接收记录将只保存在服务器中.")) || !searched)
        return false;
    AccountDatabase &db = m_dm.db();
    db.inTransaction([&] {
        if (page == Page::Sent) {
            // Exactly the rows the search shows with the fields as they are now, the text
            // condition tested on the text of each row's part.
            const Where w = sentWhere(c);
            run(QStringLiteral("delete from 历史表 where 编号 in (select 编号 from v_history") + w.sql +
                    QLatin1Char(')'),
                w.values);
        } else {
            const Where w = receivedWhere(c);
            run(QStringLiteral("delete  from 收信表") + w.sql, w.values);
        }
    });
    if (page == Page::Received)
        emit m_inbox.inboxChanged();
    return true;
}

bool History::deleteSelected(Page page, const QList<qint64> &ids, bool searched)
{
    if (!confirm(QStringLiteral("确定要删除吗? 删除后这些记录将只保存在服务器中.")) || !searched)
        return false;
    if (page == Page::Received)
        m_inbox.prepareTables();
    AccountDatabase &db = m_dm.db();
    const QString statement = page == Page::Sent
                                  ? QStringLiteral("delete from 历史表 where 编号=?")
                                  : QStringLiteral("delete from 收信表 where %1=?").arg(receivedIdColumn());
    db.inTransaction([&] {
        QSqlQuery q = db.newQuery();
        PreparedSql::prepare(q, statement);
        for (qint64 id : ids)
            PreparedSql::exec(q, {id});
    });
    if (page == Page::Received)
        emit m_inbox.inboxChanged();
    return true;
}

bool History::clearAll(Page page, bool searched)
{
    if (!confirm(QStringLiteral("确定要清空吗? 清空后发送或接收记录将只保存在服务器中.")) || !searched)
        return false;
    AccountDatabase &db = m_dm.db();
    db.inTransaction([&] {
        if (page == Page::Sent) {
            db.ExecSql(QStringLiteral("delete from 历史表"));
            db.ExecSql(QStringLiteral("delete from 发送内容表"));
        } else {
            db.ExecSql(QStringLiteral("delete from 收信表"));
        }
    });
    if (page == Page::Received)
        emit m_inbox.inboxChanged();
    return true;
}
