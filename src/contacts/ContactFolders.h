#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class TDataM;

// The contact book's folders. A folder's code adds two digits to its parent's ("05", "0501",
// "050103"); its contacts carry the code in 用户表.类别, so moving a folder re-codes everything
// below it and its contacts in one step. Questions and messages go through the prompter.
class ContactFolders : public QObject {
    Q_OBJECT
public:
    explicit ContactFolders(TDataM &dm, QObject *parent = nullptr);

    static constexpr int MaxPerLevel = 99;
    // "01" to "04": they come with every database and cannot be deleted, renamed or moved.
    static bool isSystemFolder(const QString &code);
    static QString fullLevelText() { return QStringLiteral("这一级已有99个名片夹，不能再增加。"); }

    // New codes; empty when the level already holds 99 folders.
    QString NextTopCode();
    QString NextChildCode(const QString &parentCode);
    QString NextSiblingCode(const QString &code);
    // The code of the folder of that name, at any depth; empty when there is none.
    QString FolderCodeByName(const QString &name);
    // The code of the folder of that name; a new top-level folder when there is none.
    QString EnsureTopFolder(const QString &name);
    // The last folder of a path of names from the top ("客户", "北京"), each made below the one
    // before when no folder has its name (names are unique in the book, so an existing folder is
    // used wherever it is). Raises VelaroError when a level is full.
    QString EnsureFolderPath(const QStringList &names);
    // A folder's path as one text: names joined by "/", a "/" or "\" inside a name escaped by "\".
    static QString pathText(const QStringList &names);
    static QStringList splitPath(const QString &text);
    // Each folder's 数量: its own contacts and those of every folder below it.
    void RecountFolders();

    // The folder operations of the tree's pop-up menu and drag; true when something changed.
    // An empty selectedCode means an empty tree.
    bool AddSibling(const QString &selectedCode);
    bool AddChild(const QString &selectedCode);
    bool DeleteFolder(const QString &code);
    bool RenameFolder(const QString &code);
    bool MoveToTop(const QString &code);
    // Dropping the folder onto another: it becomes that folder's last child.
    bool MoveInto(const QString &code, const QString &destinationCode);

signals:
    // Folders or contacts changed: the tree recounts and reloads.
    void treeChanged();
    // A folder now has this code (after the reload the tree follows it there).
    void folderMoved(const QString &newCode);

private:
    QString nameOf(const QString &code);
    // The name of a folder the user may change; empty code, or a system folder (with the
    // refusal shown after its name), gives none.
    std::optional<QString> userFolderName(const QString &code, const QString &refusal);
    bool nameTaken(const QString &name);
    // A new folder of a name not yet used, under a code the level still has room for.
    bool addFolder(const QString &name, const std::function<QString()> &newCode, const QString &parent);
    // Gives the folder code and everything below it the new code; false (with the message shown)
    // when it failed, and then nothing changed.
    bool recode(const QString &code, const QString &newCode, const QString &newParent);
    static QString nextInLevel(const QString &prefix, const QString &highest);

    TDataM &m_dm;
};
