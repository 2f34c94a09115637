#pragma once
#include "store/SqlDialect.h"
#include <QHash>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <memory>

class Prompter;
class Clock;

// The database layer: chooses, opens and maintains the customer's main database and the
// shared phrase database, and runs statements for everyone else. Main thread only.
class AccountDatabase {
public:
    AccountDatabase(Prompter &prompter, const Clock &clock);
    ~AccountDatabase();
    AccountDatabase(const AccountDatabase &) = delete;
    AccountDatabase &operator=(const AccountDatabase &) = delete;

    // Opens the main database of a customer number. True when open; raises VelaroError otherwise,
    // with the main connection closed and the reason kept for openError().
    bool OpenAccountDatabase(const QString &customerNo);
    // Why the last open failed; empty after a successful one.
    const QString &openError() const { return m_openError; }
    void closeMain();
    bool isOpen() const;

    // Runs one statement on the shared query AdoQ(); raises "statement >> message" on failure.
    void ExecSql(const QString &statement, bool returnsRows = false);
    void ExecSqlOn(QSqlQuery &query, const QString &statement, bool returnsRows = false);
    QSqlQuery &AdoQ() { return *m_adoQ; }
    // A fresh forward-only query on the main connection, for callers that keep their own cursor.
    QSqlQuery newQuery() const;
    // A statement prepared once per connection and kept, for the paths that run it thousands of
    // times (reports, batches); raises like the statement runner when it cannot be prepared.
    QSqlQuery &prepared(const QString &statement);
    // Inserts rows of `columns` values each (values holds them one row after the other) by the
    // statement head "insert into T (a,b) values ": up to 64 rows per statement.
    void insertRows(const QString &head, int columns, const QVariantList &values);
    // The first column of the first row, or a null QVariant.
    QVariant scalar(const QString &statement);
    // One-off statements with bound values (user text never enters the statement itself); the
    // scalar form gives the first column of the first row, or a null QVariant.
    void execBound(const QString &statement, std::initializer_list<QVariant> values);
    QVariant scalarBound(const QString &statement, std::initializer_list<QVariant> values);

    // Runs fn in one transaction; rolls back and rethrows on any error. Called while one is open
    // (from window messages let through during it), fn runs as a savepoint inside it.
    void inTransaction(const std::function<void()> &fn);
    // True while inTransaction runs (a nested event loop may run work meanwhile).
    bool transactionOpen() const { return m_transactionDepth > 0; }

    // Copy of the customer's file, compacted; empty target: backup folder with the time as name.
    // False when the target already exists (left unchanged); raises on other failures.
    bool BackupDatabase(const QString &target = QString());
    bool RestoreDatabase(const QString &source);
    bool CompactDatabaseFile(const QString &path = QString());

    int DatabaseKind() const { return m_dialect.DatabaseKind(); }
    QString LeftFunction() const { return m_dialect.LeftFunction(); }
    const SqlDialect &dialect() const { return m_dialect; }
    const QString &DatabasePath() const { return m_databasePath; }
    void clearDatabasePath() { m_databasePath.clear(); }
    const QString &customerNo() const { return m_customerNo; }
    QSqlDatabase mainConnection() const;
    // Table names of the main connection, system tables excluded.
    QStringList tableNames() const;

    // The shared phrase database, opened (and built when missing) on first use.
    QSqlDatabase phraseConnection();
    void closePhrase();

    // This client's mark on the queue rows it owns, new at every open. On the server the
    // connection holds it as a lock while it lives, so another client can tell the rows of a
    // live client from those of one that is gone.
    qint64 clientId() const { return m_clientId; }
    // True when the client that owns queue rows is gone, so this one may take them over. On
    // the server the gone client's lock stays with this one until the transaction ends, so no
    // second client takes the same rows; call it inside a transaction.
    bool ownerGone(qint64 owner);
    // Makes storing a submit's answer and storing the reports of that submit wait for each
    // other across clients until the transaction ends; the answer takes it exclusive, reports
    // shared. Nothing on the desktop kind, which has one client.
    void lockSubmit(qint64 msgId, bool shared);
    // Makes changes of the tables and views themselves wait for each other across clients until
    // the transaction ends. Nothing on the desktop kind.
    void lockSchemaChanges();
    // The owner columns of the queue, the stop list and, on the server, this client's own send
    // list and draft tables in front of the shared ones. Runs at every open and again after an
    // upgrade.
    void prepareClientWork();
    // The schema of this client's own working tables on the server; empty on the desktop kind.
    const QString &clientSchema() const { return m_clientSchema; }

    // Called after a successful restore (the session toggles its connected state).
    std::function<void()> onRestored;

    static QString customerFolder(const QString &customerNo);
    static QString customerFile(const QString &customerNo);

private:
    bool openAccountDatabase(const QString &customerNo);
    QString notOpenText() const;
    void openSqlite(const QString &path, bool mustExist);
    void openServer(const QString &customerNo, const QString &source, const QString &user,
                    const QString &password);
    void createServerTables();
    void prepareClientTables();
    bool hasColumn(const QString &table, const QString &column);
    bool hasIndex(const QString &name);
    static QString serverOpenErrorText(const QString &source, const QString &user, const QString &database,
                                       const QString &reason);

    Prompter &m_prompter;
    const Clock &m_clock;
    QString m_mainName, m_phraseName;
    SqlDialect m_dialect;
    int m_transactionDepth = 0;
    // A server connection was opened and not closed since.
    bool m_serverOpen = false;
    QString m_databasePath;
    QString m_customerNo;
    QString m_openError;
    std::unique_ptr<QSqlQuery> m_adoQ;
    qint64 m_clientId = 0;
    QString m_clientSchema;
    // Which of the home folder's client slots this process holds while on the server.
    std::unique_ptr<QLockFile> m_slotLock;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_prepared;
};
