#include "PgServer.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::unique_ptr<PgServer> g_server;
QString g_reason;
bool g_tried = false;
bool g_stockDurability = false;

// The newest server binaries Debian installed, or the ones on PATH.
QString findBinaries()
{
    const QByteArray given = qgetenv("VELARO_PG_BIN");
    if (!given.isEmpty())
        return QString::fromLocal8Bit(given);
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/pg_ctl")) && QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
    return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
}

int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

void stopAtExit()
{
    g_server.reset();
}

} // namespace

PgServer *PgServer::instance()
{
    if (!g_tried) {
        g_tried = true;
        std::unique_ptr<PgServer> s(new PgServer);
        QString error;
        if (s->setUp(&error)) {
            g_server = std::move(s);
            std::atexit(stopAtExit);
        } else {
            g_reason = error;
        }
    }
    return g_server.get();
}

QString PgServer::skipReason()
{
    return g_reason;
}

void PgServer::useStockDurability()
{
    g_stockDurability = true;
}

PgServer::~PgServer()
{
    tearDown();
}

bool PgServer::runTool(const QString &tool, const QStringList &args, QString *error, int timeoutMs)
{
    QProcess p;
    QStringList all;
    QString program = m_bin + QLatin1Char('/') + tool;
    if (m_asPostgres) {
        all << QStringLiteral("-u") << QStringLiteral("postgres") << QStringLiteral("--") << program;
        program = QStringLiteral("runuser");
    }
    all << args;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, all);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        if (error)
            *error = tool + QStringLiteral(" failed: ") +
                     (p.error() == QProcess::UnknownError ? QString() : p.errorString() + QLatin1Char(' ')) +
                     QString::fromLocal8Bit(p.readAll()).trimmed();
        return false;
    }
    return true;
}

bool PgServer::setUp(QString *error)
{
    m_bin = findBinaries();
    if (m_bin.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL server binaries (install the postgresql package)");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("the Qt PostgreSQL driver is missing");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velaro-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The server refuses to run as root: the cluster then belongs to the postgres system user.
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam("postgres");
        if (!pw) {
            *error = QStringLiteral("running as root and there is no postgres system user");
            return false;
        }
        if (::chown(QFile::encodeName(m_dir->path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            *error = QStringLiteral("cannot hand the temporary folder to postgres");
            return false;
        }
        m_asPostgres = true;
    }
    if (!makeCluster(m_dir->filePath(QStringLiteral("data")), error))
        return false;
    // Whatever happens to this process, a watcher stops the server and removes the folder.
    QStringList reaper{QStringLiteral("-c"),
                       QStringLiteral("pid=$1; dir=$2; shift 2\n"
                                      "while kill -0 \"$pid\" 2>/dev/null; do sleep 1; done\n"
                                      "\"$@\" stop -D \"$dir/data\" -m immediate >/dev/null 2>&1\n"
                                      "rm -rf \"$dir\"\n"),
                       QStringLiteral("velaro-pg-reaper"),
                       QString::number(QCoreApplication::applicationPid()), m_dir->path()};
    if (m_asPostgres)
        reaper << QStringLiteral("runuser") << QStringLiteral("-u") << QStringLiteral("postgres")
               << QStringLiteral("--");
    reaper << m_bin + QStringLiteral("/pg_ctl");
    {
        QProcess r;
        r.setProgram(QStringLiteral("/bin/sh"));
        r.setArguments(reaper);
        r.setStandardInputFile(QProcess::nullDevice());
        r.setStandardOutputFile(QProcess::nullDevice());
        r.setStandardErrorFile(QProcess::nullDevice());
        r.startDetached();
    }
    QString why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freeLoopbackPort();
        if (m_port && start(&why))
            break;
    }
    if (!m_running) {
        *error = why;
        return false;
    }
    if (!admin({QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(passwordUser(), password())}, error))
        return false;
    return true;
}

bool PgServer::initCluster(const QString &data, QString *error)
{
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), user(), QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
                  QStringLiteral("--no-instructions")},
                 error))
        return false;
    // Written as root keeps the file's owner; as the user it is the user's.
    QFile hba(data + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write pg_hba.conf");
        return false;
    }
    hba.write("local all all trust\n"
              "host all " +
              passwordUser().toUtf8() +
              " 127.0.0.1/32 scram-sha-256\n"
              "host all all 127.0.0.1/32 trust\n");
    return true;
}

bool PgServer::makeCluster(const QString &data, QString *error)
{
    // A run of many test processes (./test.sh) shares one freshly made cluster as a copy source:
    // copying it is much cheaper than initdb. The folder belongs to that run, which removes it.
    const QString cache = QString::fromLocal8Bit(qgetenv("VELARO_PG_CLUSTER_CACHE"));
    if (cache.isEmpty() || !QFileInfo(cache).isDir())
        return initCluster(data, error);
    const QString source = cache + QStringLiteral("/data");
    QFile lock(cache + QStringLiteral("/lock"));
    if (!lock.open(QIODevice::ReadWrite) || ::flock(lock.handle(), LOCK_EX) != 0)
        return initCluster(data, error);
    bool ok = true;
    if (!QFile::exists(source + QStringLiteral("/PG_VERSION"))) {
        if (m_asPostgres) {
            const passwd *pw = ::getpwnam("postgres");
            ok = pw && ::chown(QFile::encodeName(cache).constData(), pw->pw_uid, pw->pw_gid) == 0;
        }
        QDir(source).removeRecursively();
        ok = ok && initCluster(source, error);
    }
    ::flock(lock.handle(), LOCK_UN);
    if (!ok)
        return false;
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), source, data});
    if (!cp.waitForFinished(120000) || cp.exitStatus() != QProcess::NormalExit || cp.exitCode() != 0) {
        *error =
            QStringLiteral("cannot copy the cluster: ") + QString::fromLocal8Bit(cp.readAllStandardError());
        return false;
    }
    return true;
}

bool PgServer::start(QString *error)
{
    if (m_running)
        return true;
    QString options =
        QStringLiteral("-p %1 -k %2 -h 127.0.0.1 -c max_connections=40").arg(m_port).arg(m_dir->path());
    if (!g_stockDurability)
        options += QStringLiteral(" -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
    m_running =
        runTool(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-l"),
                 m_dir->filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"),
                 QStringLiteral("60"), QStringLiteral("-o"), options, QStringLiteral("start")},
                error);
    if (!m_running && error) {
        QFile log(m_dir->filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            *error += QLatin1Char(' ') + QString::fromLocal8Bit(log.readAll().right(800));
    }
    return m_running;
}

bool PgServer::stop(QString *error)
{
    if (!m_running)
        return true;
    // The tests' own connections are ended by the server; fast mode does not wait for them.
    const bool ok =
        runTool(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-m"),
                 QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
                error);
    if (ok)
        m_running = false;
    return ok;
}

bool PgServer::admin(const QStringList &statements, QString *error)
{
    return exec(QStringLiteral("postgres"), statements, error);
}

bool PgServer::exec(const QString &database, const QStringList &statements, QString *error)
{
    const QString name = QStringLiteral("velaro_pg_admin");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(host());
        db.setPort(m_port);
        db.setDatabaseName(database);
        db.setUserName(user());
        if (!db.open()) {
            ok = false;
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SET client_min_messages TO warning"));
            for (const QString &s : statements) {
                if (!q.exec(s)) {
                    ok = false;
                    if (error)
                        *error = s + QStringLiteral(" >> ") + q.lastError().text();
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void PgServer::recreateDatabase(const QString &name)
{
    QString error;
    const QString ident =
        QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    if (!admin({QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(ident),
                QStringLiteral("CREATE DATABASE %1").arg(ident)},
               &error))
        qFatal("cannot create the test database %s: %s", qPrintable(name), qPrintable(error));
}

void PgServer::dropDatabase(const QString &name)
{
    const QString ident =
        QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    admin({QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(ident)});
}

void PgServer::tearDown()
{
    if (!m_dir)
        return;
    QSqlDatabase::removeDatabase(QStringLiteral("velaro_pg_admin"));
    if (m_running)
        runTool(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                nullptr, 30000);
    m_running = false;
    m_dir.reset();
}
