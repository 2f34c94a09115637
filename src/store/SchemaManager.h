#pragma once
#include <QString>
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
    // Indexes the program relies on for speed, created when missing.
    void ensureWorkingIndexes();
    QString GetCustomColumnList();
    std::vector<std::pair<QString, int>> customColumns();
    void AddCustomColumn(const QString &name, int kind);

    std::function<void()> exitRequested;

private:
    // The version the open main database records; "1.0" before it recorded one.
    QString storedVersion();

    AccountDatabase &m_db;
    Prompter &m_prompter;
};
