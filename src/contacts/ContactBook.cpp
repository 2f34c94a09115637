/*
 * Answers the contact book's simple questions and whole-contact edits straight from the account
 * database held by TDataM. It provides the folder rows for the tree, a contact's name and folder
 * found by mobile number, the filing of an unknown number, and the deletion of one or several
 * contacts. Each method that changes rows emits contactsChanged afterwards so the tree can
 * recount. The deletions ask the prompter first and change nothing unless the answer is Yes.
 */
#include "contacts/ContactBook.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "contacts/ContactFolders.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QSqlQuery>

ContactBook::ContactBook(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

bool ContactBook::hidesSystemFolders()
{
    // Only the exact stored text "1" hides the system folders; any other value shows them.
    return m_dm.ReadSetting(QStringLiteral("NoSystemLB"), QStringLiteral("0")) == QLatin1String("1");
}

std::vector<ContactBook::Folder> ContactBook::LoadFolders(bool noSystemFolders)
{
    AccountDatabase &db = m_dm.db();
    QString sql = QStringLiteral("select 编码,名称,父级,数量 from 类别表 ");
    // The prefix test drops the four system codes and every code that starts with them, so their
    // subfolders go too: "0105" is hidden, while "05" and "0501" stay.
    if (noSystemFolders)
        sql += QStringLiteral(" where not substr(编码,1,2) in ('01','02','03','04')");
    sql += QStringLiteral(" order by 编码");
    std::vector<Folder> out;
    QSqlQuery q = db.newQuery();
    db.ExecSqlOn(q, sql, true);
    // Code and parent are trimmed so they compare equal to the trimmed codes used elsewhere; the
    // name is kept as stored.
    while (q.next())
        out.push_back({q.value(0).toString().trimmed(), q.value(1).toString(),
                       q.value(2).toString().trimmed(), q.value(3).toLongLong()});
    return out;
}

QString ContactBook::ContactNameByNumber(const QString &number)
{
    // With several contacts on one number, limit 1 without an order takes whichever row the
    // database returns first, unlike LookupContactByNumber, which orders by 编号.
    return m_dm.db()
        .scalarBound(QStringLiteral("select 姓名 from 用户表 where 手机=? limit 1"), {number})
        .toString();
}

QString ContactBook::FolderNameByNumber(const QString &number)
{
    return m_dm.db()
        .scalarBound(
            QStringLiteral("select 名称 from 类别表 where 编码=(select 类别 from 用户表 where 手机=? "
                           "limit 1) limit 1"),
            {number})
        .toString();
}

ContactBook::Found ContactBook::LookupContactByNumber(const QString &number)
{
    QString n = number;
    // Example: "8613800000000" becomes "13800000000". mid keeps at most 11 characters, so anything
    // after them is dropped as well.
    if (n.startsWith(QLatin1String("86")))
        n = n.mid(2, 11);
    AccountDatabase &db = m_dm.db();
    QSqlQuery q = db.newQuery();
    PreparedSql::prepare(q,
                         QStringLiteral("select 类别,姓名 from 用户表 where 手机=? order by 编号 limit 1"));
    PreparedSql::exec(q, {n});
    // No match gives a Found whose two names are both empty.
    if (!q.next())
        return {};
    Found f;
    f.name = q.value(1).toString().trimmed();
    // The folder name comes from a second query on the contact's trimmed folder code; an unknown
    // code gives an empty folder name.
    f.folderName = db.scalarBound(QStringLiteral("select 名称 from 类别表 where 编码=?"),
                                  {q.value(0).toString().trimmed()})
                       .toString()
                       .trimmed();
    return f;
}

bool ContactBook::AddAsNewContact(const QString &number)
{
    AccountDatabase &db = m_dm.db();
    if (db.scalarBound(QStringLiteral("select count(*) from 用户表 where 手机=?"), {number}).toLongLong() !=
        0)
        return false;
    // The new contact goes into folder "03" with an empty note, 生日提醒 0 and 是农历 '0', stamped with
    // today's date from the TDataM clock as yyyy-MM-dd.
    db.execBound(QStringLiteral("insert into 用户表(手机,类别,备注,生日提醒,是农历,姓名,加入时间) "
                                "values(?,'03','',0,'0','新联系人',?)"),
                 {number, m_dm.clock().now().date().toString(QStringLiteral("yyyy-MM-dd"))});
    emit contactsChanged();
    return true;
}

bool ContactBook::DeleteContact(qint64 id, const QString &number)
{
    if (m_dm.prompter().question(QStringLiteral("确认要删除手机号为") + number +
                                 QStringLiteral("客户吗(Y/N?)")) != Prompter::Answer::Yes)
        return false;
    // Deletes by row id, so other contacts filed under the same number stay.
    m_dm.db().execBound(QStringLiteral("delete from 用户表 where 编号=?"), {id});
    emit contactsChanged();
    return true;
}

bool ContactBook::DeleteContacts(const std::vector<qint64> &ids)
{
    if (m_dm.prompter().question(QStringLiteral("您确定要把所选定的名片信息全部删除吗?")) !=
        Prompter::Answer::Yes)
        return false;
    AccountDatabase &db = m_dm.db();
    // All deletions share one transaction and one prepared statement reused for each id; an empty
    // list still asks and still emits contactsChanged.
    db.inTransaction([&] {
        QSqlQuery &d = db.prepared(QStringLiteral("delete from 用户表 where 编号=?"));
        for (qint64 id : ids)
            PreparedSql::exec(d, {id});
    });
    emit contactsChanged();
    return true;
}
