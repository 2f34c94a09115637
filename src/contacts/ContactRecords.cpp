/*
 * Reads, saves, copies and searches contacts in 用户表, with each folder looked up by name in 类别表 and
 * its 编码 stored in the contact's 类别. Times are written as "yyyy-MM-dd HH:mm:ss" text, dates as
 * "yyyy-MM-dd", and missing values as a text-typed null; dateOf and timeOf also read looser forms
 * back. The user-defined columns from the schema are appended by quoted name to each select,
 * insert and update, in field-list order. Saving and copying emit contactsChanged after writing,
 * and every message to the user goes through the prompter. SearchCondition builds a condition text
 * with its bound values, in the form other queries append after their from clause.
 */
#include "contacts/ContactRecords.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "sending/NumberRules.h"
#include "store/PreparedSql.h"
#include "store/SqlDialect.h"
#include "store/dm.h"
#include <QSqlQuery>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

QVariant nullText()
{
    // A null of string type, so the bound parameter is a text NULL rather than an empty string.
    return QVariant(QMetaType::fromType<QString>());
}

QVariant timeValue(const QDateTime &t)
{
    return t.isValid() ? QVariant(t.toString(kTimeFormat)) : nullText();
}

// Times are kept as "yyyy-MM-dd HH:mm:ss" text, dates as "yyyy-MM-dd"; rows written by older
// versions may use slashes or leave out leading zeros.
std::optional<QDate> dateOf(const QVariant &v)
{
    const QString s = v.toString().trimmed();
    if (v.isNull() || s.isEmpty())
        return std::nullopt;
    // Only the part before the first space is read, so a trailing time is ignored.
    const QString day = s.section(QLatin1Char(' '), 0, 0);
    // Tried in order; the first format giving a valid date wins.
    for (const QString &f : {kDateFormat, QStringLiteral("yyyy-M-d"), QStringLiteral("yyyy/M/d")}) {
        const QDate d = QDate::fromString(day, f);
        if (d.isValid())
            return d;
    }
    return std::nullopt;
}

QDateTime timeOf(const QVariant &v)
{
    const QString s = v.toString().trimmed();
    QDateTime t = QDateTime::fromString(s, kTimeFormat);
    // The fallback for rows whose date uses slashes or no leading zeros: the date comes from
    // dateOf and the time from the second space-separated part, read as H:m:s.
    if (!t.isValid()) {
        if (const auto d = dateOf(v))
            t = QDateTime(*d, QTime::fromString(s.section(QLatin1Char(' '), 1, 1), QStringLiteral("H:m:s")));
    }
    return t;
}

// LIKE pattern that finds the text anywhere, with its own wildcards taken literally.
QString containsPattern(const QString &text)
{
    QString s = text;
    // '!' is doubled first, so the escapes added next are not doubled again: "50%_a" becomes
    // "%50!%!_a%".
    s.replace(QLatin1Char('!'), QLatin1String("!!"));
    s.replace(QLatin1Char('%'), QLatin1String("!%"));
    s.replace(QLatin1Char('_'), QLatin1String("!_"));
    return QLatin1Char('%') + s + QLatin1Char('%');
}

} // namespace

ContactRecords::ContactRecords(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

QString ContactRecords::unknownFolderText(const QString &name)
{
    return QStringLiteral("名片夹【") + name + QStringLiteral("】不存在，请选择一个已有的名片夹。");
}

QString ContactRecords::folderCode(const QString &name)
{
    // Callers take an empty result as an unknown folder name.
    return m_dm.db()
        .scalarBound(QStringLiteral("select 编码 from 类别表 where 名称=?"), {name})
        .toString()
        .trimmed();
}

QStringList ContactRecords::names(const QString &statement, const QVariantList &values)
{
    // The first column of each result row, as text, in query order.
    AccountDatabase &db = m_dm.db();
    QSqlQuery q = db.newQuery();
    PreparedSql::prepare(q, statement);
    PreparedSql::exec(q, values);
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

QStringList ContactRecords::ContactFolderNames()
{
    // Setting NoSystemLB to "1" hides the folders whose top code, as the dialect's folderTop
    // expression gives it, is 01 to 04; the default "0" lists every folder.
    if (m_dm.ReadSetting(QStringLiteral("NoSystemLB"), QStringLiteral("0")).trimmed() == QLatin1String("1"))
        return names(QStringLiteral("select 名称 from 类别表 where not ") + m_dm.db().dialect().folderTop() +
                         QStringLiteral(" in ('01','02','03','04') order by 编码"),
                     {});
    return names(QStringLiteral("select 名称 from 类别表 order by 编码"), {});
}

QStringList ContactRecords::CopyTargetNames(const QString &sourceFolderName)
{
    // Every folder is offered whatever NoSystemLB says; removeAll drops each entry with the source
    // name.
    QStringList all = names(QStringLiteral("select 名称 from 类别表 order by 编码"), {});
    all.removeAll(sourceFolderName);
    return all;
}

std::optional<ContactRecord> ContactRecords::ReadContact(qint64 id)
{
    AccountDatabase &db = m_dm.db();
    const auto fields = m_dm.schema().customColumns();
    // Indices 0 to 7 are read below by place, so the custom fields start at index 8.
    QString columns = QStringLiteral("手机,姓名,备注,类别,生日,是农历,加入时间,到期时间");
    for (const auto &f : fields)
        columns += QLatin1Char(',') + SqlDialect::quoteIdent(f.first);
    QSqlQuery q = db.newQuery();
    PreparedSql::prepare(q,
                         QStringLiteral("select ") + columns + QStringLiteral(" from 用户表 where 编号=?"));
    PreparedSql::exec(q, {id});
    if (!q.next())
        return std::nullopt;
    ContactRecord r;
    r.id = id;
    r.number = q.value(0).toString().trimmed();
    r.name = q.value(1).toString().trimmed();
    r.notes = q.value(2).toString();
    const QString code = q.value(3).toString().trimmed();
    r.birthday = dateOf(q.value(4));
    // Lunar only for the exact text "1".
    r.lunar = q.value(5).toString().trimmed() == QLatin1String("1");
    r.joined = timeOf(q.value(6));
    r.expires = timeOf(q.value(7));
    for (size_t i = 0; i < fields.size(); ++i)
        r.custom[fields[i].first] = q.value(int(8 + i)).toString().trimmed();
    // The select is finished before the folder lookup runs another statement on the same database.
    q.finish();
    r.folderName = db.scalarBound(QStringLiteral("select 名称 from 类别表 where 编码=?"), {code}).toString();
    return r;
}

std::map<QString, QString> ContactRecords::ReadCustomValues(qint64 id)
{
    const auto fields = m_dm.schema().customColumns();
    std::map<QString, QString> out;
    // With no custom fields no query is run, since its select list would be empty.
    if (fields.empty())
        return out;
    QStringList columns;
    for (const auto &f : fields)
        columns << SqlDialect::quoteIdent(f.first);
    QSqlQuery q = m_dm.db().newQuery();
    PreparedSql::prepare(q, QStringLiteral("select ") + columns.join(QLatin1Char(',')) +
                                QStringLiteral(" from 用户表 where 编号=?"));
    PreparedSql::exec(q, {id});
    // An unknown identifier gives an empty map.
    if (q.next())
        for (size_t i = 0; i < fields.size(); ++i)
            out[fields[i].first] = q.value(int(i)).toString().trimmed();
    return out;
}

ContactRecords::SaveResult ContactRecords::SaveContact(ContactRecord &record, bool newMode, qint64 editId)
{
    Prompter &p = m_dm.prompter();
    AccountDatabase &db = m_dm.db();
    const QString folder = record.folderName.trimmed();
    // Number, folder and name are all required; blanks are refused before the number is checked.
    if (record.number.trimmed().isEmpty() || folder.isEmpty() || record.name.trimmed().isEmpty()) {
        p.information(QStringLiteral("请输入必要信息"));
        return SaveResult::Refused;
    }
    if (!IsValidNumber(record.number.trimmed())) {
        p.information(QStringLiteral("请输入正确的手机号"));
        return SaveResult::Refused;
    }
    // The number is normalized before the duplicate checks and the write, and the record is
    // updated so the caller sees the stored form.
    record.number = NormalizeNumber(record.number.trimmed());
    const QString number = record.number.trimmed();
    try {
        // A contact filed under no folder would drop out of every list.
        const QString code = folderCode(folder);
        if (code.isEmpty()) {
            p.information(unknownFolderText(folder));
            return SaveResult::Refused;
        }

        // An absent or invalid birthday is stored as NULL.
        const QVariant birthday = record.birthday && record.birthday->isValid()
                                      ? QVariant(record.birthday->toString(kDateFormat))
                                      : nullText();
        const QString lunar = record.lunar ? QStringLiteral("1") : QStringLiteral("0");
        // User-defined fields in the order of the field list; only those the caller supplies.
        std::vector<std::pair<QString, QString>> custom;
        // Only fields present in record.custom are written; on update the others keep their
        // values.
        for (const auto &f : m_dm.schema().customColumns()) {
            const auto it = record.custom.find(f.first);
            if (it != record.custom.end())
                custom.emplace_back(f.first, it->second.trimmed());
        }

        QSqlQuery q = db.newQuery();
        if (newMode) {
            // New mode refuses a number already filed under the same folder code.
            if (!db.scalarBound(QStringLiteral("select 手机 from 用户表 where 手机=? and 类别=?"),
                                {number, code})
                     .isNull()) {
                p.information(QStringLiteral("手机号【") + number + QStringLiteral("】在类别【") + folder +
                              QStringLiteral("】中已经存在，不能再添加!"));
                return SaveResult::Refused;
            }
            // 生日提醒 is written as a literal 0, so the eight "?" marks line up with the eight
            // values.
            QString columns = QStringLiteral("手机,类别,姓名,备注,生日提醒,生日,是农历,加入时间,到期时间");
            QString marks = QStringLiteral("?,?,?,?,0,?,?,?,?");
            QVariantList values{number,   code,  record.name.trimmed(),    record.notes,
                                birthday, lunar, timeValue(record.joined), timeValue(record.expires)};
            for (const auto &[name, value] : custom) {
                columns += QLatin1Char(',') + SqlDialect::quoteIdent(name);
                marks += QStringLiteral(",?");
                values << value;
            }
            PreparedSql::prepare(q, QStringLiteral("insert into 用户表 (") + columns +
                                        QStringLiteral(") values (") + marks + QLatin1Char(')'));
            PreparedSql::exec(q, values);
        } else {
            // Edit mode leaves the edited contact itself out (编号<>?) and matches the folder by
            // name through its code.
            if (!db.scalarBound(QStringLiteral("select 手机 from 用户表 where 编号<>? and 手机=? and 类别 in "
                                               "(select 编码 from 类别表 where 名称=?)"),
                                {editId, number, folder})
                     .isNull()) {
                p.information(QStringLiteral("手机号【") + number + QStringLiteral("】在类别【") + folder +
                              QStringLiteral("】中已经存在。本次修改无效!"));
                return SaveResult::Refused;
            }
            QString sets =
                QStringLiteral("手机=?,类别=?,姓名=?,备注=?,加入时间=?,到期时间=?,生日=?,是农历=?");
            QVariantList values{number,
                                code,
                                record.name.trimmed(),
                                record.notes,
                                timeValue(record.joined),
                                timeValue(record.expires),
                                birthday,
                                lunar};
            for (const auto &[name, value] : custom) {
                sets += QLatin1Char(',') + SqlDialect::quoteIdent(name) + QStringLiteral("=?");
                values << value;
            }
            // The identifier goes last because it binds the where clause, after every set value in
            // order.
            values << editId;
            PreparedSql::prepare(q, QStringLiteral("update 用户表 set ") + sets +
                                        QStringLiteral(" where 编号=?"));
            PreparedSql::exec(q, values);
            // No row changed means the contact is gone; the throw is caught below and reported as
            // a failure.
            if (q.numRowsAffected() == 0)
                throw VelaroError(QStringLiteral("这张名片已被删除。"));
        }
    } catch (const VelaroError &e) {
        // Any database error is shown and reported as Failed, and contactsChanged is not emitted.
        p.information(QStringLiteral("编辑失败，错误信息为:　") + e.text());
        return SaveResult::Failed;
    }
    emit contactsChanged();
    if (!newMode) {
        p.information(QStringLiteral("修改成功!!"));
        return SaveResult::SavedClose;
    }
    // After an addition the user chooses between adding another contact (SavedContinue) and
    // closing.
    return p.question(QStringLiteral("保存成功, 是否继续增加(Y/N?)")) == Prompter::Answer::Yes
               ? SaveResult::SavedContinue
               : SaveResult::SavedClose;
}

int ContactRecords::CopyContacts(const std::vector<qint64> &ids, const QString &targetFolderName)
{
    AccountDatabase &db = m_dm.db();
    // -1 for an unknown folder, so callers can tell it from zero copies.
    const QString target = folderCode(targetFolderName.trimmed());
    if (target.isEmpty()) {
        m_dm.prompter().information(unknownFolderText(targetFolderName.trimmed()));
        return -1;
    }
    // The user-defined fields go along: a copy without them would lose the customer's data.
    QString columns = QStringLiteral("手机,类别,姓名,备注,生日提醒,生日,是农历,加入时间,到期时间");
    QString sourceColumns =
        QStringLiteral("s.手机,?,s.姓名,s.备注,s.生日提醒,s.生日,s.是农历,s.加入时间,s.到期时间");
    for (const auto &f : m_dm.schema().customColumns()) {
        columns += QLatin1Char(',') + SqlDialect::quoteIdent(f.first);
        sourceColumns += QStringLiteral(",s.") + SqlDialect::quoteIdent(f.first);
    }
    // "not exists" rather than "not in": a contact without a number in the target folder must not
    // block every copy.
    const QString statement =
        QStringLiteral("insert into 用户表 (") + columns + QStringLiteral(") select ") + sourceColumns +
        QStringLiteral(" from 用户表 s where s.编号=? and not exists (select 1 from 用户表 t "
                       "where t.类别=? and t.手机=s.手机)");
    int copied = 0;
    // All copies share one transaction; an error thrown inside it reaches the caller, and
    // contactsChanged is then not emitted.
    db.inTransaction([&] {
        copied = 0;
        QSqlQuery q = db.newQuery();
        PreparedSql::prepare(q, statement);
        for (qint64 id : ids) {
            PreparedSql::exec(q, {target, id, target});
            // numRowsAffected may be -1 when the driver cannot tell; the max keeps it from
            // lowering the count.
            copied += std::max(0, q.numRowsAffected());
        }
    });
    emit contactsChanged();
    return copied;
}

SqlCondition ContactRecords::SearchCondition(const ContactSearch &search, const QString &currentFolderCode,
                                             const SqlDialect &dialect)
{
    SqlCondition c;
    if (search.allFolders) {
        // "(1=1)" lets every later clause start with " and" whichever branch is taken.
        c.text = QStringLiteral(" where (1=1) ");
    } else {
        c.text = QStringLiteral(" where 编码=? ");
        c.values << currentFolderCode.trimmed();
    }
    // Dates and times are fixed-width "yyyy-MM-dd[ HH:mm:ss]" text, so text order is time order; the
    // upper bound is the start of the next day so that the whole last day counts.
    auto range = [&](const QString &column, const std::optional<std::pair<QDate, QDate>> &r) {
        if (!r)
            return;
        c.text +=
            QStringLiteral(" and ") + column + QStringLiteral(">=? and ") + column + QStringLiteral("<? ");
        // A range from day A to day B becomes column >= A and column < the day after B, so a time
        // on day B still counts.
        c.values << r->first.toString(kDateFormat) << r->second.addDays(1).toString(kDateFormat);
    };
    range(QStringLiteral("生日"), search.birthday);
    range(QStringLiteral("加入时间"), search.joined);
    range(QStringLiteral("到期时间"), search.expires);
    // Case does not matter on either kind, as on the desktop file.
    const QString like =
        dialect.isServer() ? QStringLiteral(" ilike ? escape '!' ") : QStringLiteral(" like ? escape '!' ");
    auto contains = [&](const QString &column, const QString &text) {
        const QString t = text.trimmed();
        // Blank search texts add no clause.
        if (t.isEmpty())
            return;
        c.text += QStringLiteral(" and ") + column + like;
        c.values << containsPattern(t);
    };
    contains(QStringLiteral("手机"), search.number);
    contains(QStringLiteral("姓名"), search.name);
    contains(QStringLiteral("备注"), search.notes);
    // Custom field names are quoted as columns; their texts are matched like the fixed ones.
    for (const auto &[name, text] : search.custom)
        contains(SqlDialect::quoteIdent(name), text);
    return c;
}
