/*
 * Manages user-defined contact fields, which live in three places kept in step: a row in 自定义名片列, a
 * column in 用户表 added or dropped through SchemaManager, and the v_user view, which is dropped and
 * rebuilt after each change. Names are checked first, by refusal for new fields and by unusable
 * for any name. Each change then runs in one transaction after lockSchemaChanges. VelaroError is
 * caught and shown through the prompter, so callers see only false or -1, and fieldsChanged is
 * emitted only after a change succeeds.
 */
#include "contacts/ContactFields.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/dm.h"

namespace {

// The server cuts longer identifiers short without an error, which would part a field from its column.
constexpr int ServerNameBytes = 63;
// The width of 自定义名片列.名称.
constexpr int NameChars = 255;

} // namespace

ContactFields::ContactFields(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

const QStringList &ContactFields::reservedNames()
{
    // Built once on first use; refusal compares against it with exact case, unlike the case-blind
    // column check.
    static const QStringList names{
        QStringLiteral("编号"),     QStringLiteral("手机"),     QStringLiteral("类别"),
        QStringLiteral("备注"),     QStringLiteral("生日提醒"), QStringLiteral("生日"),
        QStringLiteral("是农历"),   QStringLiteral("姓名"),     QStringLiteral("加入时间"),
        QStringLiteral("到期时间"), QStringLiteral("编码"),     QStringLiteral("父级")};
    return names;
}

QString ContactFields::kindName(int kind)
{
    // Any kind other than LongText shows as 简短型.
    return kind == LongText ? QStringLiteral("较长型") : QStringLiteral("简短型");
}

QStringList ContactFields::kindChoices()
{
    // The order must follow Kind: index 0 is ShortText and index 1 is LongText.
    return {QStringLiteral("简短型(120以内个汉字,250以内英文数字字符时)"),
            QStringLiteral("较长型(简单型不足容纳时)")};
}

std::vector<std::pair<QString, int>> ContactFields::fields()
{
    return m_dm.schema().customColumns();
}

QString ContactFields::unusable(const QString &name) const
{
    // A placeholder is the name in square brackets, so a bracket inside could never be one.
    for (QChar c : name)
        if (c == QLatin1Char('[') || c == QLatin1Char(']') || c.category() == QChar::Other_Control)
            return QStringLiteral("属性名称不能包含“[”、“]”或控制字符!");
    // On the server the limit is counted in UTF-8 bytes: 21 Chinese characters make 63 bytes and
    // pass, while 22 make 66 and fail. Elsewhere the limit is in characters, the width of 名称.
    if (m_dm.db().dialect().isServer()) {
        if (name.toUtf8().size() > ServerNameBytes)
            return QStringLiteral("属性名称太长，最多%1个字节（一个汉字占3个字节）!").arg(ServerNameBytes);
    } else if (name.size() > NameChars) {
        return QStringLiteral("属性名称太长，最多%1个字符!").arg(NameChars);
    }
    return QString();
}

bool ContactFields::isColumn(const QString &name, const QStringList &columns) const
{
    // The desktop database compares column names without regard to case, and placeholders are
    // found that way too, so two fields differing only in case would be one.
    return columns.contains(name, Qt::CaseInsensitive);
}

QString ContactFields::refusal(const QString &name)
{
    // The checks run in this order: empty name, then a name already taken (reserved with exact
    // case, registered in 自定义名片列, or an existing column in any case), then unusable.
    if (name.isEmpty())
        return QStringLiteral("请输入属性名称!");
    if (reservedNames().contains(name) ||
        m_dm.db()
                .scalarBound(QStringLiteral("Select count(*) from 自定义名片列 where 名称=?"), {name})
                .toLongLong() > 0 ||
        isColumn(name, m_dm.schema().contactTableColumns()))
        return QStringLiteral("属性名称已存在!");
    return unusable(name);
}

bool ContactFields::addField(const QString &rawName, int kind)
{
    const QString name = rawName.trimmed();
    Prompter &p = m_dm.prompter();
    // Any kind value other than LongText is stored as ShortText, so 类型 only ever receives 0 or 1.
    const int k = kind == LongText ? LongText : ShortText;
    AccountDatabase &db = m_dm.db();
    SchemaManager &schema = m_dm.schema();
    try {
        // Inside the try because refusal queries the database and can raise VelaroError.
        const QString why = refusal(name);
        if (!why.isEmpty()) {
            p.information(why);
            return false;
        }
        // Row, column and view change together; the view is rebuilt so that it lists the new
        // column.
        db.inTransaction([&] {
            db.lockSchemaChanges();
            db.execBound(QStringLiteral("Insert into 自定义名片列(名称,类型) values (?,?)"), {name, k});
            schema.AddCustomColumn(name, k);
            schema.dropUserView();
            schema.createUserView();
        });
    } catch (const VelaroError &e) {
        p.information(QStringLiteral("增加属性失败，什么也没有改变。错误信息为：") + e.text());
        return false;
    }
    emit fieldsChanged();
    return true;
}

bool ContactFields::removeField(const QString &rawName)
{
    const QString name = rawName.trimmed();
    AccountDatabase &db = m_dm.db();
    Prompter &p = m_dm.prompter();
    try {
        // An empty name, or one with no row in 自定义名片列, returns false without any message.
        if (name.isEmpty() ||
            db.scalarBound(QStringLiteral("Select count(*) from 自定义名片列 where 名称=?"), {name})
                    .toLongLong() == 0)
            return false;
    } catch (const VelaroError &e) {
        p.information(e.text());
        return false;
    }
    const Prompter::Answer a =
        p.question(QStringLiteral("确定要删除列【") + name + QStringLiteral("】吗？其中的数据也将删除."),
                   Prompter::Buttons::OkCancel, QStringLiteral("提示"));
    // Yes is accepted along with Ok; every other answer leaves the field in place.
    if (a != Prompter::Answer::Ok && a != Prompter::Answer::Yes)
        return false;
    SchemaManager &schema = m_dm.schema();
    try {
        db.inTransaction([&] {
            db.lockSchemaChanges();
            // The view is dropped before the column so that no view still lists the column while
            // it is dropped, and it is rebuilt only after the row is gone.
            schema.dropUserView();
            // A row left without its column by an earlier failure can still be removed.
            if (schema.contactTableColumns().contains(name))
                db.ExecSql(QStringLiteral(" alter table 用户表  drop COLUMN ") +
                           SqlDialect::quoteIdent(name));
            db.execBound(QStringLiteral("delete from 自定义名片列  where 名称=?"), {name});
            schema.createUserView();
        });
    } catch (const VelaroError &e) {
        p.information(QStringLiteral("删除属性失败，什么也没有改变。错误信息为：") + e.text());
        return false;
    }
    emit fieldsChanged();
    return true;
}

int ContactFields::EnsureCustomColumns(const QStringList &incomingFieldNames)
{
    Prompter &p = m_dm.prompter();
    QStringList columns;
    try {
        columns = m_dm.schema().contactTableColumns();
    } catch (const VelaroError &e) {
        p.information(e.text());
        // When the columns cannot be read, the caller is told to abandon, as for Cancel.
        return -1;
    }
    QStringList missing;
    for (const QString &raw : incomingFieldNames) {
        const QString name = raw.trimmed();
        // The folder columns of an exported book are not fields.
        if (name.isEmpty() || name == QStringLiteral("编码") || name == QStringLiteral("父级") ||
            name == QStringLiteral("类别路径") || isColumn(name, columns) ||
            missing.contains(name, Qt::CaseInsensitive))
            continue;
        // A name no field can have stays out; the caller goes on without it.
        if (!unusable(name).isEmpty())
            continue;
        missing << name;
    }
    // Nothing to add returns 0 without asking.
    if (missing.isEmpty())
        return 0;
    QString text = QStringLiteral("要在用户资料中创建以下用户定义的列吗？\r\n\r\n");
    for (const QString &n : missing)
        text += n + QStringLiteral("\r\n");
    const Prompter::Answer a = p.question(text, Prompter::Buttons::YesNoCancel, QStringLiteral("提示"));
    // Cancel gives -1 so the caller stops; No gives 0 and the import goes on without these fields.
    if (a == Prompter::Answer::Cancel)
        return -1;
    if (a != Prompter::Answer::Yes)
        return 0;
    AccountDatabase &db = m_dm.db();
    SchemaManager &schema = m_dm.schema();
    try {
        db.inTransaction([&] {
            db.lockSchemaChanges();
            for (const QString &n : missing) {
                // Every created field is long text: the literal 1 equals LongText and matches the
                // AddCustomColumn call below.
                db.execBound(QStringLiteral("Insert into 自定义名片列(名称,类型) values (?,1)"), {n});
                schema.AddCustomColumn(n, LongText);
            }
            schema.dropUserView();
            schema.createUserView();
        });
    } catch (const VelaroError &e) {
        p.information(QStringLiteral("创建用户定义的列失败，什么也没有改变。错误信息为：") + e.text());
        return -1;
    }
    emit fieldsChanged();
    return 1;
}
