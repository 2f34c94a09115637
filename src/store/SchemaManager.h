#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class AccountDatabase;
class Prompter;

// Tables, views and upgrades of the main database.
class SchemaManager {
public:
    enum class UpgradeResult { Current, Upgraded, Incompatible };

    SchemaManager(AccountDatabase &db, Prompter &prompter);

    // Brings the open main database up to the program's version. Incompatible: the message was
    // shown and exitRequested called. A failing step raises and leaves the database unchanged.
    UpgradeResult UpgradeDatabase();
    void RebuildUserView();
    // The contact view alone, for a change that replaces it inside its own transaction. The
    // columns of a table cannot be dropped while a view uses them, so the view goes first. Both raise.
    void dropUserView();
    void createUserView();
    // Indexes the program relies on for speed, created when missing.
    void ensureWorkingIndexes();
    QString GetCustomColumnList();
    std::vector<std::pair<QString, int>> customColumns();
    // The user-defined columns as quoted identifiers for a select list, each after a comma;
    // names may hold commas, blanks and quotes.
    QString customColumnSelectList();
    // Every column of the contact table, fixed and user-defined, in table order.
    QStringList contactTableColumns();
    void AddCustomColumn(const QString &name, int kind);

    std::function<void()> exitRequested;

private:
    // The version the open main database records; "1.0" before it recorded one.
    QString storedVersion();

    AccountDatabase &m_db;
    Prompter &m_prompter;
};
