/*
 * Keeps the folder tree in 类别表, where a folder's code is its parent's code plus two digits.
 * Ancestry therefore reads from prefixes: "0103" sits under "01", and LIKE "01%" matches a folder
 * and its whole subtree. The code helpers find the next free two-digit slot of a level. The Ensure
 * methods file import paths by name, the Add, Delete, Rename and Move methods ask through the
 * prompter and change 类别表 (and 用户表 for deletes and moves), and RecountFolders rewrites each 数量 as
 * a folder's own contacts plus those below it. The interactive changes emit treeChanged, and moves
 * also emit folderMoved with the new code.
 */
#include "contacts/ContactFolders.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QHash>
#include <QSqlQuery>

ContactFolders::ContactFolders(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

bool ContactFolders::isSystemFolder(const QString &code)
{
    // Only the four top codes count as system folders; their subfolders, such as "0105", can be
    // edited.
    const QString c = code.trimmed();
    return c == QLatin1String("01") || c == QLatin1String("02") || c == QLatin1String("03") ||
           c == QLatin1String("04");
}

QString ContactFolders::nextInLevel(const QString &prefix, const QString &highest)
{
    // The last two digits count the folders of a level; the hundredth would need a third digit
    // and fall under another folder's code.
    if (highest.isEmpty())
        return prefix + QStringLiteral("01");
    // Example: prefix "01" with highest "0107" gives "0108". A tail that is not a number, or one
    // that has reached MaxPerLevel, gives an empty code, which callers treat as a full level.
    bool ok = false;
    const int last = highest.right(2).toInt(&ok);
    if (!ok || last >= MaxPerLevel)
        return QString();
    // The number is padded to two digits: 9 becomes "09".
    return prefix + QStringLiteral("%1").arg(last + 1, 2, 10, QLatin1Char('0'));
}

QString ContactFolders::NextTopCode()
{
    // Only two-character codes are top folders; when the max comes back empty the first code is
    // "01".
    return nextInLevel(
        QString(), m_dm.db()
                       .scalarBound(QStringLiteral("select max(编码) from 类别表 where length(编码)=2"), {})
                       .toString()
                       .trimmed());
}

QString ContactFolders::NextChildCode(const QString &parentCode)
{
    const QString p = parentCode.trimmed();
    // Codes of one level have one length, so the largest text is the largest number, however long.
    const QString highest =
        m_dm.db()
            .scalarBound(QStringLiteral("select max(编码) from 类别表 where 编码 like ? and length(编码)=?"),
                         {p + QLatin1Char('%'), p.size() + 2})
            .toString()
            .trimmed();
    // LIKE matches the whole subtree, and the length filter keeps only direct children: under
    // "01", only codes such as "0101" to "0107".
    return nextInLevel(p, highest);
}

QString ContactFolders::NextSiblingCode(const QString &code)
{
    const QString s = code.trimmed();
    // Example: "0103" gives prefix "01" and parent "01", while "03" gives prefix "" and parent
    // "0", the value top folders store in 父级.
    const QString prefix = s.left(s.size() - 2);
    const QString parent = prefix.isEmpty() ? QStringLiteral("0") : prefix;
    const QString highest =
        m_dm.db()
            .scalarBound(QStringLiteral("select max(编码) from 类别表 where 父级=? and length(编码)=?"),
                         {parent, prefix.size() + 2})
            .toString()
            .trimmed();
    return nextInLevel(prefix, highest);
}

QString ContactFolders::FolderCodeByName(const QString &name)
{
    // Matches names across the whole tree; with several matches, which code is returned is up to
    // the database.
    return m_dm.db()
        .scalarBound(QStringLiteral("select 编码 from 类别表 where 名称=?"), {name})
        .toString()
        .trimmed();
}

QString ContactFolders::EnsureTopFolder(const QString &name)
{
    // A name found at any level is reused, not only at the top.
    const QString found = FolderCodeByName(name);
    if (!found.isEmpty())
        return found;
    const QString code = NextTopCode();
    if (code.isEmpty())
        throw VelaroError(QStringLiteral("顶级名片夹已有99个，无法为“%1”增加名片夹。").arg(name));
    // A top folder stores 父级 '0', 次序 1 and 级次 0, with 全名 equal to its name.
    m_dm.db().execBound(
        QStringLiteral("insert into 类别表(编码,名称,父级,次序,级次,全名) values(?,?,'0',1,0,?)"),
        {code, name, name});
    return code;
}

QString ContactFolders::EnsureFolderPath(const QStringList &names)
{
    QString parent;
    for (const QString &raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        // A name found anywhere is reused as it stands, even outside the current parent, and
        // becomes the parent of the next name. Example: ["客户","北京"] with neither present files 客户
        // as a new top code such as "05" and 北京 as "0501".
        QString code = FolderCodeByName(name);
        if (code.isEmpty() && parent.isEmpty()) {
            code = EnsureTopFolder(name);
        } else if (code.isEmpty()) {
            code = NextChildCode(parent);
            if (code.isEmpty())
                throw VelaroError(
                    QStringLiteral("名片夹“%1”下已有99个名片夹，无法增加“%2”。").arg(nameOf(parent), name));
            m_dm.db().execBound(
                QStringLiteral("insert into 类别表(编码,名称,次序,全名,父级) values (?,?,'1',?,?)"),
                {code, name, name, parent});
        }
        parent = code;
    }
    // The code of the last non-empty name; empty when every name was empty.
    return parent;
}

QString ContactFolders::pathText(const QStringList &names)
{
    QStringList escaped;
    // Backslashes are doubled and slashes escaped: ["a/b","c"] gives "a\/b/c", which splitPath
    // turns back into the same two names.
    for (QString n : names)
        escaped << n.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                       .replace(QLatin1Char('/'), QLatin1String("\\/"));
    return escaped.join(QLatin1Char('/'));
}

QStringList ContactFolders::splitPath(const QString &text)
{
    QStringList names;
    QString name;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A trailing lone backslash has nothing to escape and is kept as a character; empty text
        // gives one empty name.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            name += text.at(++i);
        } else if (c == QLatin1Char('/')) {
            names << name;
            name.clear();
        } else {
            name += c;
        }
    }
    names << name;
    return names;
}

void ContactFolders::RecountFolders()
{
    AccountDatabase &db = m_dm.db();
    // Direct counts per folder code, then every folder adds those of the folders below it: two
    // reads and one update per folder whose figure changed.
    QHash<QString, qint64> direct;
    {
        QSqlQuery q = db.newQuery();
        db.ExecSqlOn(q, QStringLiteral("select 类别,count(*) from 用户表 group by 类别"), true);
        while (q.next())
            direct[q.value(0).toString().trimmed()] += q.value(1).toLongLong();
    }
    std::vector<std::pair<QString, qint64>> folders; // code, stored figure
    {
        QSqlQuery q = db.newQuery();
        db.ExecSqlOn(q, QStringLiteral("select 编码,数量 from 类别表"), true);
        while (q.next())
            folders.emplace_back(q.value(0).toString().trimmed(), q.value(1).toLongLong());
    }
    QHash<QString, qint64> total;
    for (const auto &[code, stored] : folders)
        total.insert(code, 0);
    // A folder's contacts count for it and for each folder above it that exists.
    for (const auto &[code, stored] : folders) {
        const qint64 n = direct.value(code);
        if (n == 0)
            continue;
        // Example: contacts under "010203" are added to "010203", "0102" and "01".
        for (qsizetype len = code.size(); len >= 2; len -= 2) {
            auto it = total.find(code.left(len));
            if (it != total.end())
                *it += n;
        }
    }
    // Only figures that changed are written, all in one transaction.
    db.inTransaction([&] {
        QSqlQuery &u = db.prepared(QStringLiteral("update 类别表 set 数量=? where 编码=?"));
        for (const auto &[code, stored] : folders)
            if (total.value(code) != stored)
                PreparedSql::exec(u, {total.value(code), code});
    });
}

QString ContactFolders::nameOf(const QString &code)
{
    return m_dm.db()
        .scalarBound(QStringLiteral("select 名称 from 类别表 where 编码=?"), {code.trimmed()})
        .toString();
}

bool ContactFolders::nameTaken(const QString &name)
{
    // Names are compared across the whole tree, not just among siblings.
    return m_dm.db()
               .scalarBound(QStringLiteral("select count(*) from 类别表 where 名称=?"), {name})
               .toLongLong() > 0;
}

bool ContactFolders::addFolder(const QString &name, const std::function<QString()> &newCode,
                               const QString &parent)
{
    Prompter &p = m_dm.prompter();
    if (nameTaken(name)) {
        p.information(QStringLiteral("名称已经存在,请重新输入"));
        return false;
    }
    // The code is computed only once the name has passed, and an empty code means the level is
    // full.
    const QString code = newCode();
    if (code.isEmpty()) {
        p.information(fullLevelText());
        return false;
    }
    m_dm.db().execBound(QStringLiteral("insert into 类别表(编码,名称,次序,全名,父级) values (?,?,'1',?,?)"),
                        {code, name, name, parent});
    emit treeChanged();
    return true;
}

bool ContactFolders::AddSibling(const QString &selectedCode)
{
    Prompter &p = m_dm.prompter();
    const std::optional<QString> answer =
        p.input(QStringLiteral("增加名片分类"), QStringLiteral("请输入名片夹名"));
    if (!answer)
        return false;
    const QString name = answer->trimmed();
    if (name.isEmpty()) {
        p.information(QStringLiteral("名称不能为空"));
        return false;
    }
    const QString s = selectedCode.trimmed();
    if (s.isEmpty())
        return addFolder(
            name, [] { return QStringLiteral("01"); }, QStringLiteral("0"));
    // The parent is the selected code without its last two digits, or "0" for a top folder:
    // selecting "0103" files the new folder under "01".
    return addFolder(
        name, [&] { return NextSiblingCode(s); }, s.size() > 2 ? s.left(s.size() - 2) : QStringLiteral("0"));
}

bool ContactFolders::AddChild(const QString &selectedCode)
{
    Prompter &p = m_dm.prompter();
    const std::optional<QString> answer =
        p.input(QStringLiteral("增加子名片分类"), QStringLiteral("请输入子名片夹名"));
    if (!answer)
        return false;
    const QString name = answer->trimmed();
    const QString s = selectedCode.trimmed();
    // A missing selection or an empty name returns false without a message, unlike AddSibling.
    if (name.isEmpty() || s.isEmpty())
        return false;
    return addFolder(
        name, [&] { return NextChildCode(s); }, s);
}

std::optional<QString> ContactFolders::userFolderName(const QString &code, const QString &refusal)
{
    // An empty code returns nothing silently; a system folder shows its name with the refusal
    // text.
    if (code.isEmpty())
        return std::nullopt;
    const QString name = nameOf(code);
    if (isSystemFolder(code)) {
        m_dm.prompter().information(name + refusal);
        return std::nullopt;
    }
    return name;
}

bool ContactFolders::DeleteFolder(const QString &code)
{
    Prompter &p = m_dm.prompter();
    const QString s = code.trimmed();
    const std::optional<QString> found = userFolderName(s, QStringLiteral(" 是系统名片夹, 不允许删除"));
    if (!found)
        return false;
    const QString &name = *found;
    if (p.question(QStringLiteral("确认要删除 [") + name +
                   QStringLiteral("] 名片夹吗,此名片夹下的所有子名片夹及其名片也将被删除(Y/N?)")) !=
        Prompter::Answer::Yes)
        return false;
    // The folders and their contacts go together or not at all.
    AccountDatabase &db = m_dm.db();
    db.inTransaction([&] {
        // LIKE on the code prefix removes the whole subtree, together with the contacts filed
        // anywhere in it.
        db.execBound(QStringLiteral("delete from 类别表 where 编码 like ?"), {s + QLatin1Char('%')});
        db.execBound(QStringLiteral("delete from 用户表 where 类别 like ?"), {s + QLatin1Char('%')});
    });
    emit treeChanged();
    return true;
}

bool ContactFolders::RenameFolder(const QString &code)
{
    Prompter &p = m_dm.prompter();
    const QString s = code.trimmed();
    const std::optional<QString> found = userFolderName(s, QStringLiteral(" 是系统名片夹, 不允许修改"));
    if (!found)
        return false;
    const QString &name = *found;
    const std::optional<QString> answer =
        p.input(QStringLiteral("修改名片夹名"), QStringLiteral("请输入名片夹名"), name);
    // An empty answer counts as a cancel.
    if (!answer || answer->isEmpty())
        return false;
    m_dm.db().execBound(QStringLiteral("update 类别表 set 名称=? where 编码=?"), {*answer, s});
    emit treeChanged();
    return true;
}

bool ContactFolders::recode(const QString &code, const QString &newCode, const QString &newParent)
{
    AccountDatabase &db = m_dm.db();
    const QString pattern = code + QLatin1Char('%');
    // The rest of each code after the folder's own part: 1-based, as substr counts.
    const int rest = int(code.size()) + 1;
    try {
        // Example: moving "0103" to "0205" gives rest 5, so a contact in "010304" becomes "0205"
        // || "04" = "020504"; codes and 父级 change the same way. The last update is needed because
        // the folder's old 父级 "01" does not match "0103%".
        db.inTransaction([&] {
            db.execBound(QStringLiteral("update 用户表 set 类别=? || substr(类别, ?) where 类别 like ?"),
                         {newCode, rest, pattern});
            db.execBound(QStringLiteral("update 类别表 set 编码=? || substr(编码, ?) where 编码 like ?"),
                         {newCode, rest, pattern});
            db.execBound(QStringLiteral("update 类别表 set 父级=? || substr(父级, ?) where 父级 like ?"),
                         {newCode, rest, pattern});
            db.execBound(QStringLiteral("update 类别表 set 父级=? where 编码=?"), {newParent, newCode});
        });
    } catch (const VelaroError &e) {
        m_dm.prompter().information(QStringLiteral("移动错误， 错误信息为：") + e.text());
        return false;
    }
    // Emitted only after the transaction succeeded.
    emit treeChanged();
    emit folderMoved(newCode);
    return true;
}

bool ContactFolders::MoveToTop(const QString &code)
{
    const QString s = code.trimmed();
    // A folder that is already at the top, or a system folder, is refused without a message.
    if (s.size() <= 2 || isSystemFolder(s))
        return false;
    const QString n = NextTopCode();
    if (n.isEmpty()) {
        m_dm.prompter().information(fullLevelText());
        return false;
    }
    return recode(s, n, QStringLiteral("0"));
}

bool ContactFolders::MoveInto(const QString &code, const QString &destinationCode)
{
    const QString a = code.trimmed(), b = destinationCode.trimmed();
    // Refused silently: an empty code, a system folder, a move into itself, or a move into its
    // current parent, which would only renumber it.
    if (a.isEmpty() || b.isEmpty() || isSystemFolder(a) || b == a || b == a.left(a.size() - 2))
        return false;
    // Example: moving "01" into "0103" would put it inside its own subtree.
    if (b.startsWith(a)) {
        m_dm.prompter().information(QStringLiteral("不能把名片夹移到它自己的子名片夹中。"));
        return false;
    }
    // The folder takes the next free child slot of the destination.
    const QString n = NextChildCode(b);
    if (n.isEmpty()) {
        m_dm.prompter().information(fullLevelText());
        return false;
    }
    return recode(a, n, b);
}
