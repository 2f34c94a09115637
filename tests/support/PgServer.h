#pragma once
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A PostgreSQL server of this test process alone: a fresh cluster in a temporary folder on a free
// loopback port, started on first use and stopped and removed when the process ends. A helper
// process removes it too should the tests die without cleaning up.
class PgServer {
public:
    // The server, or null when it cannot start here (skipReason() says why).
    static PgServer *instance();
    static QString skipReason();
    // Called before the first instance(): every commit is flushed to disk, as on a server set up
    // with the defaults, instead of the tests' faster settings. For the benchmarks.
    static void useStockDurability();

    static QString host() { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    // A superuser the server trusts without a password.
    static QString user() { return QStringLiteral("velaro_test"); }
    // A role that must give its password.
    static QString passwordUser() { return QStringLiteral("velaro_pw"); }
    static QString password() { return QStringLiteral("pw-velaro-1"); }

    // An empty database of that name, replacing one left by an earlier case.
    void recreateDatabase(const QString &name);
    void dropDatabase(const QString &name);
    // Runs statements as the superuser on the maintenance database; false with the reason.
    bool admin(const QStringList &statements, QString *error = nullptr);
    // The same on the given database.
    bool exec(const QString &database, const QStringList &statements, QString *error = nullptr);

    // For the tests of a server that goes away: fast stop, and start again on the same port.
    bool stop(QString *error = nullptr);
    bool start(QString *error = nullptr);
    bool running() const { return m_running; }

    ~PgServer();

private:
    PgServer() = default;
    bool setUp(QString *error);
    bool initCluster(const QString &data, QString *error);
    bool makeCluster(const QString &data, QString *error);
    bool runTool(const QString &tool, const QStringList &args, QString *error, int timeoutMs = 120000);
    void tearDown();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    int m_port = 0;
    bool m_running = false;
    bool m_asPostgres = false;
};

// In a case that needs the server: skips with the reason, or fails where the server is required.
#define VELARO_REQUIRE_PG_SERVER()                                                                           \
    do {                                                                                                     \
        if (!PgServer::instance()) {                                                                         \
            if (qgetenv("VELARO_REQUIRE_PG") == "1")                                                         \
                FAIL() << "PostgreSQL test server did not start: " << PgServer::skipReason().toStdString();  \
            GTEST_SKIP() << "PostgreSQL test server unavailable: " << PgServer::skipReason().toStdString();  \
        }                                                                                                    \
    } while (0)
