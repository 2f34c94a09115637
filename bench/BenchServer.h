#pragma once
#include "PgServer.h"
#include "store/dm.h"
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <unistd.h>

// Where a benchmark keeps the customer's database: the desktop file, or a database on a
// PostgreSQL server of the benchmark's own.
enum class DbKind { Sqlite, Postgres };

// VELARO_BENCH_PG_STATEMENTS=1 has the server count its statements (pg_stat_statements); each
// benchmark on it then prints where the server's time went (printServerStatements).
inline bool countingServerStatements()
{
    return qgetenv("VELARO_BENCH_PG_STATEMENTS") == "1";
}

// The server all benchmarks of a run share. It flushes every commit to disk as a server set up
// with the defaults does; VELARO_BENCH_PG_FAST=1 runs it with the tests' faster settings instead.
inline PgServer *benchServer()
{
    static PgServer *const server = []() -> PgServer * {
        if (qgetenv("VELARO_BENCH_PG_FAST") != "1")
            PgServer::useStockDurability();
        PgServer *s = PgServer::instance();
        if (s && countingServerStatements()) {
            QString error;
            if (!s->admin(
                    {QStringLiteral("ALTER SYSTEM SET shared_preload_libraries = 'pg_stat_statements'")},
                    &error) ||
                !s->stop(&error) || !s->start(&error) ||
                !s->admin({QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements")}, &error))
                std::fprintf(stderr, "no statement counts: %s\n", qPrintable(error));
        }
        return s;
    }();
    return server;
}

// Runs fn with a connection of its own to the database on the benchmark server.
template <typename Fn> void withServerConnection(const QString &database, Fn fn)
{
    const QString name = QStringLiteral("velaro_bench_stats");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(PgServer::host());
        db.setPort(benchServer()->port());
        db.setDatabaseName(database);
        db.setUserName(PgServer::user());
        if (db.open())
            fn(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The CPU seconds the server's processes have used: the postmaster with the backends it reaped,
// and the live ones. Beside the statements' own time it shows what the server spends on the rest.
inline double serverCpuSeconds()
{
    auto fields = [](const QString &pid) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        const QByteArray line = f.readAll();
        // After the command in parentheses: state, ppid, ...; utime is the 14th field of the line.
        return line.mid(line.lastIndexOf(')') + 2).split(' ');
    };
    QString backend;
    withServerConnection(QStringLiteral("postgres"), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("select pg_backend_pid()")) && q.next())
            backend = q.value(0).toString();
    });
    const QList<QByteArray> own = fields(backend);
    if (own.size() < 2)
        return 0;
    const QByteArray postmaster = own[1];
    const QList<QByteArray> pm = fields(QString::fromLatin1(postmaster));
    if (pm.size() < 15)
        return 0;
    double ticks = pm[11].toDouble() + pm[12].toDouble() + pm[13].toDouble() + pm[14].toDouble();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QList<QByteArray> f = pid.toInt() > 0 ? fields(pid) : QList<QByteArray>();
        if (f.size() > 12 && f[1] == postmaster)
            ticks += f[11].toDouble() + f[12].toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

inline double &serverCpuAtReset()
{
    static double seconds = 0;
    return seconds;
}

// Forgets the statements counted so far: what follows is what a benchmark measures.
inline void resetServerStatements(const QString &customer)
{
    if (!countingServerStatements() || !benchServer())
        return;
    serverCpuAtReset() = serverCpuSeconds();
    withServerConnection(QStringLiteral("postgres"), [](QSqlDatabase &db) {
        QSqlQuery(db).exec(QStringLiteral("select pg_stat_statements_reset()"));
    });
    withServerConnection(QStringLiteral("VLRO_") + customer, [](QSqlDatabase &db) {
        QSqlQuery(db).exec(QStringLiteral("select pg_stat_reset()"));
    });
}

// Prints the statements the server spent most time on since the reset, and the customer
// database's table scans.
inline void printServerStatements(const char *title, const QString &customer)
{
    if (!countingServerStatements() || !benchServer())
        return;
    std::printf("-- %s: server processes used %.1f s CPU\n", title, serverCpuSeconds() - serverCpuAtReset());
    std::printf("-- %s: server statements by time (calls, total ms, rows, statement)\n", title);
    withServerConnection(QStringLiteral("postgres"), [](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("select calls, round(total_exec_time::numeric, 1), rows, "
                              "left(regexp_replace(query, '\\s+', ' ', 'g'), 150) from pg_stat_statements "
                              "order by total_exec_time desc limit 24"));
        while (q.next())
            std::printf("%8lld %10.1f %9lld  %s\n", q.value(0).toLongLong(), q.value(1).toDouble(),
                        q.value(2).toLongLong(), qPrintable(q.value(3).toString()));
        q.exec(QStringLiteral(
            "select sum(calls), round(sum(total_exec_time)::numeric, 1) from pg_stat_statements"));
        if (q.next())
            std::printf("%8lld %10.1f  (all statements)\n", q.value(0).toLongLong(), q.value(1).toDouble());
    });
    std::printf("-- %s: tables (sequential scans, rows they read, index scans)\n", title);
    withServerConnection(QStringLiteral("VLRO_") + customer, [](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral(
                "select xact_commit from pg_stat_database where datname = current_database()")) &&
            q.next())
            std::printf("%lld commits\n", q.value(0).toLongLong());
        q.exec(QStringLiteral("select relname, seq_scan, seq_tup_read, coalesce(idx_scan, 0) from "
                              "pg_stat_user_tables where seq_scan + coalesce(idx_scan, 0) > 0 order by "
                              "seq_tup_read desc"));
        while (q.next())
            std::printf("%-12s %8lld %12lld %8lld\n", qPrintable(q.value(0).toString()),
                        q.value(1).toLongLong(), q.value(2).toLongLong(), q.value(3).toLongLong());
    });
    std::fflush(stdout);
}

// Points the customer of the home folder at the database VLRO_<customer> on that server, made
// empty first unless another home shares it. False, with the benchmark skipped and the reason
// printed, when no server can start.
inline bool useServerDatabase(const QString &home, const QString &customer, benchmark::State &state,
                              bool fresh = true)
{
    PgServer *server = benchServer();
    if (!server) {
        state.SkipWithError(QStringLiteral("PostgreSQL server unavailable: %1")
                                .arg(PgServer::skipReason())
                                .toUtf8()
                                .constData());
        return false;
    }
    if (fresh)
        server->recreateDatabase(QStringLiteral("VLRO_") + customer);
    QFile ini(home + QStringLiteral("/DBConfig.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        state.SkipWithError("cannot write DBConfig.ini");
        return false;
    }
    ini.write(QStringLiteral("[%1]\nDBType=1\nDBSource=%2:%3\nDBuser=%4\nDBPassword=\n")
                  .arg(customer, PgServer::host())
                  .arg(server->port())
                  .arg(PgServer::user())
                  .toUtf8());
    return true;
}

// Customer 10001's data module with its home folder at home, on the desktop file or on a fresh
// database of the benchmark server, schema up to date; null when the benchmark was skipped.
inline std::unique_ptr<TDataM> openBenchCustomer(DbKind kind, const QString &home, Prompter &prompter,
                                                 const Clock &clock, benchmark::State &state)
{
    const QString customer = QStringLiteral("10001");
    qputenv("VELARO_HOME", QFile::encodeName(home));
    if (kind == DbKind::Postgres && !useServerDatabase(home, customer, state))
        return nullptr;
    auto dm = std::make_unique<TDataM>(prompter, clock);
    dm->db().OpenAccountDatabase(customer);
    dm->schema().UpgradeDatabase();
    return dm;
}
