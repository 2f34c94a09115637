#include "store/AccountDatabase.h"
#include "common/Clock.h"
#include "common/HomeFolder.h"
#include "common/IniFile.h"
#include "common/ProgramVersion.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/DatabaseFiles.h"
#include "store/PreparedSql.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <atomic>
#include <cstdio>
#include <sqlite3.h>

namespace {

std::atomic<int> g_connectionSerial{0};

QString newConnectionName(const char *what)
{
    return QStringLiteral("velaro_%1_%2").arg(QLatin1String(what)).arg(++g_connectionSerial);
}

QString errorText(const QSqlError &e)
{
    return PreparedSql::errorText(e);
}

// leftstr(text, n): the first n characters, as the server's left() gives them.
void sqliteLeft(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char *text = sqlite3_value_text(argv[0]);
    const int bytes = sqlite3_value_bytes(argv[0]);
    const sqlite3_int64 n = sqlite3_value_int64(argv[1]);
    if (!text || n <= 0) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    // Count UTF-8 characters.
    int i = 0;
    sqlite3_int64 chars = 0;
    while (i < bytes && chars < n) {
        const unsigned char c = text[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > bytes)
            len = bytes - i;
        i += len;
        ++chars;
    }
    sqlite3_result_text(ctx, reinterpret_cast<const char *>(text), i, SQLITE_TRANSIENT);
}

void registerFunctions(const QSqlDatabase &db)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return;
    sqlite3 *handle = *static_cast<sqlite3 *const *>(h.data());
    if (handle)
        sqlite3_create_function_v2(handle, "leftstr", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   sqliteLeft, nullptr, nullptr, nullptr);
}

bool validCustomerNo(const QString &no)
{
    if (no.trimmed().isEmpty() || no == QLatin1String(".") || no == QLatin1String(".."))
        return false;
    for (QChar c : no)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c == QLatin1Char(':'))
            return false;
    return no.size() <= 64;
}

// A separate, short-lived SQLite connection on a file (for checks, backup and compaction).
class ScratchConnection {
public:
    explicit ScratchConnection(const QString &path, bool readOnly = false)
        : m_name(newConnectionName("scratch"))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        QString opts = QStringLiteral("QSQLITE_BUSY_TIMEOUT=0");
        if (readOnly)
            opts += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(opts);
        if (!db.open())
            throw VelaroError(errorText(db.lastError()));
    }
    ~ScratchConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    QString exec(const QString &sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql))
            throw VelaroError(errorText(q.lastError()));
        return q.next() ? q.value(0).toString() : QString();
    }
    // Switching out of WAL needs the file to itself: this fails while another connection has it open.
    void requireExclusive()
    {
        const QString mode = exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            throw VelaroError(QStringLiteral("数据库文件正被其他程序使用。"));
    }
    void vacuumInto(const QString &target) { exec(QStringLiteral("VACUUM INTO ") + SqlDialect::quote(target)); }

private:
    QString m_name;
};

// A name for a temporary file in dir; only the name is needed.
QString tempName(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("~CP") + QUuid::createUuid().toString(QUuid::Id128).left(12) +
                              QStringLiteral(".tmp"));
}

// Atomic replacement of target by source (same folder), overwriting.
void renameOver(const QString &source, const QString &target)
{
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        throw VelaroError(QString::fromLocal8Bit(strerror(errno)));
}

void removeSidecars(const QString &path)
{
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
}

} // namespace

AccountDatabase::AccountDatabase(Prompter &prompter, const Clock &clock)
    : m_prompter(prompter), m_clock(clock), m_mainName(newConnectionName("main")),
      m_phraseName(newConnectionName("phrase"))
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_mainName);
    m_adoQ = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_mainName, false));
}

AccountDatabase::~AccountDatabase()
{
    m_prepared.clear();
    m_adoQ.reset();
    closeMain();
    closePhrase();
    QSqlDatabase::removeDatabase(m_mainName);
    QSqlDatabase::removeDatabase(m_phraseName);
}

QString AccountDatabase::customerFolder(const QString &customerNo) { return HomeFolder::file(customerNo); }

QString AccountDatabase::customerFile(const QString &customerNo)
{
    return customerFolder(customerNo) + QStringLiteral("/tvgp_sms.mdb");
}

QSqlDatabase AccountDatabase::mainConnection() const { return QSqlDatabase::database(m_mainName, false); }

bool AccountDatabase::isOpen() const { return mainConnection().isOpen(); }

void AccountDatabase::closeMain()
{
    m_serverOpen = false;
    m_clientSchema.clear();
    m_slotLock.reset();
    m_prepared.clear();
    if (m_adoQ) {
        m_adoQ->finish();
        m_adoQ->clear();
    }
    QSqlDatabase db = mainConnection();
    if (db.isValid())
        db.close();
}

void AccountDatabase::closePhrase()
{
    QSqlDatabase db = QSqlDatabase::database(m_phraseName, false);
    if (db.isValid())
        db.close();
}

void AccountDatabase::openSqlite(const QString &path, bool mustExist)
{
    m_prepared.clear();
    m_adoQ.reset();
    QSqlDatabase::removeDatabase(m_mainName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_mainName);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (mustExist && !QFileInfo::exists(path))
        throw VelaroError(QStringLiteral("数据库文件 %1 不存在。").arg(path));
    if (!db.open())
        throw VelaroError(QStringLiteral("无法打开数据库文件 %1：%2").arg(path, errorText(db.lastError())));
    // An unreadable or foreign file shows itself on the first read; it is left untouched.
    QSqlQuery probe(db);
    // WAL with NORMAL sync: a crash of the program loses no committed work, and commits do
    // not wait for the disk, which keeps per-report and per-number writes fast.
    if (!probe.exec(QStringLiteral("select count(*) from sqlite_master")) ||
        !probe.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !probe.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        const QString msg = errorText(probe.lastError());
        probe.finish();
        db.close();
        throw VelaroError(QStringLiteral("无法打开数据库文件 %1：%2").arg(path, msg));
    }
    // A campaign's queue, history and reports outgrow the default 2 MB page cache; re-reading
    // their pages from the file on every batch costs more than the memory.
    probe.exec(QStringLiteral("PRAGMA cache_size=-16384"));
    probe.finish();
    registerFunctions(db);
    m_adoQ = std::make_unique<QSqlQuery>(db);
}

void AccountDatabase::openServer(const QString &customerNo, const QString &source, const QString &user,
                                 const QString &password)
{
    m_prepared.clear();
    m_adoQ.reset();
    QSqlDatabase::removeDatabase(m_mainName);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        throw VelaroError(QStringLiteral("缺少 PostgreSQL 数据库驱动，无法连接数据库服务器。"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_mainName);
    const int colon = source.lastIndexOf(QLatin1Char(':'));
    QString host = source;
    if (colon > 0) {
        bool ok = false;
        const int port = source.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            throw VelaroError(QStringLiteral("DBConfig.ini 中的数据库服务器地址“%1”无效。").arg(source));
        host = source.left(colon);
        db.setPort(port);
    }
    const QString database = QStringLiteral("VLRO_") + customerNo;
    db.setHostName(host.isEmpty() ? QStringLiteral("localhost") : host);
    db.setDatabaseName(database);
    db.setUserName(user);
    db.setPassword(password);
    db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    if (!db.open())
        throw VelaroError(serverOpenErrorText(source, user, database, errorText(db.lastError())));
    m_adoQ = std::make_unique<QSqlQuery>(db);
    // The server's notices (an index that already exists, ...) are not the user's business.
    {
        QSqlQuery q = newQuery();
        if (!q.exec(QStringLiteral("SET client_min_messages TO warning")))
            throw VelaroError(QStringLiteral("无法使用数据库服务器 %1 上的数据库 %2：%3")
                                  .arg(source, database, errorText(q.lastError())));
        // This client's queries last well under a second: compiling them to machine code costs
        // more than it saves. Servers before version 11 have no such setting, and lose nothing.
        q.exec(QStringLiteral("SET jit TO off"));
    }
    if (tableNames().isEmpty())
        createServerTables();
    // Held for the life of the connection: the server drops it when this client goes, however
    // it goes, and other clients then know its queue rows are free to take over.
    {
        QSqlQuery q = newQuery();
        PreparedSql::prepare(q, QStringLiteral("select pg_advisory_lock(?)"));
        PreparedSql::exec(q, {m_clientId});
    }
    m_serverOpen = true;
}

void AccountDatabase::createServerTables()
{
    // One transaction: a failure leaves the database empty, and the next open tries again. Two
    // clients logging in to the empty database together: the second finds the tables made.
    inTransaction([&] {
        lockSchemaChanges();
        if (!tableNames().isEmpty())
            return;
        for (const QString &stmt : DatabaseFiles::serverSchemaStatements())
            ExecSql(stmt);
        ExecSql(QStringLiteral("insert into 系统信息(数据库版本号) values (") +
                SqlDialect::quote(GetProgramVersion(false)) + QLatin1Char(')'));
    });
}

QString AccountDatabase::serverOpenErrorText(const QString &source, const QString &user,
                                             const QString &database, const QString &reason)
{
    auto has = [&](const char *t) { return reason.contains(QLatin1String(t), Qt::CaseInsensitive); };
    if (has("does not exist") && has("database"))
        return QStringLiteral(
                   "数据库服务器 %1 上没有数据库 %2。请管理员先建立它（例如：createdb -h 服务器 -U 管理员 "
                   "-O %3 %2），程序会在第一次登录时建立其中的表。服务器信息：%4")
            .arg(source, database, user.isEmpty() ? QStringLiteral("用户名") : user, reason);
    if (has("password authentication failed") || has("no password supplied") ||
        (has("role") && has("does not exist")))
        return QStringLiteral("数据库服务器 %1 拒绝了用户“%2”的登录，请检查 DBConfig.ini 中的 DBuser 和 "
                              "DBPassword。服务器信息：%3")
            .arg(source, user, reason);
    if (has("connection refused") || has("could not translate host name") || has("timeout expired") ||
        has("no route to host") || has("network is unreachable") || has("could not connect"))
        return QStringLiteral(
                   "无法连接数据库服务器 %1：服务器地址或端口不对，或服务器没有运行。请检查 DBConfig.ini "
                   "中的 DBSource。详细信息：%2")
            .arg(source, reason);
    return QStringLiteral("无法连接数据库服务器 %1：%2").arg(source, reason);
}

bool AccountDatabase::OpenAccountDatabase(const QString &customerNo)
{
    // A failed open must not leave the previous customer's database taking this session's writes.
    closeMain();
    m_databasePath.clear();
    m_openError.clear();
    try {
        return openAccountDatabase(customerNo);
    } catch (const VelaroError &e) {
        closeMain();
        m_databasePath.clear();
        m_openError = e.text();
        throw;
    }
}

bool AccountDatabase::openAccountDatabase(const QString &customerNo)
{
    if (!validCustomerNo(customerNo))
        throw VelaroError(QStringLiteral("客户编号“%1”无效，无法打开数据库。").arg(customerNo));

    int kind = 0;
    QString source, user, password;
    const QString configPath = HomeFolder::file(QStringLiteral("DBConfig.ini"));
    if (QFileInfo::exists(configPath)) {
        IniFile ini;
        if (!ini.load(configPath))
            throw VelaroError(QStringLiteral("无法读取数据库配置文件 %1。").arg(configPath));
        bool ok = true;
        kind = ini.intValue(customerNo, QStringLiteral("DBType"), 0, &ok);
        if (!ok || (kind != 0 && kind != 1))
            throw VelaroError(QStringLiteral("数据库配置文件 DBConfig.ini 中 [%1] 的 DBType 值“%2”无效，应为 0 或 1。")
                                  .arg(customerNo, ini.value(customerNo, QStringLiteral("DBType"))));
        source = ini.value(customerNo, QStringLiteral("DBSource"));
        user = ini.value(customerNo, QStringLiteral("DBuser"));
        password = ini.value(customerNo, QStringLiteral("DBPassword"));
    }
    m_dialect = SqlDialect(kind);
    m_customerNo = customerNo;
    closeMain();
    // Positive and never 0, so it fits the server's lock keys and reads as "owned".
    m_clientId = qint64(QRandomGenerator::system()->generate64() >> 2) + 1;

    if (kind == 1) {
        m_databasePath.clear();
        // The version row comes with the tables; a login adds none.
        openServer(customerNo, source, user, password);
        prepareClientWork();
        return true;
    } else {
        const QString folder = customerFolder(customerNo);
        if (!HomeFolder::makePrivateDir(folder))
            throw VelaroError(QStringLiteral("无法创建客户数据文件夹 %1。").arg(folder));
        m_databasePath = customerFile(customerNo);
        if (QFileInfo::exists(m_databasePath)) {
            openSqlite(m_databasePath, true);
            prepareClientWork();
            return true;
        }
        DatabaseFiles::ensureTemplate();
        // Copy under a temporary name first, so a half-written file never carries the real name.
        const QString tmp = tempName(folder);
        if (!QFile::copy(DatabaseFiles::templatePath(), tmp)) {
            QFile::remove(tmp);
            throw VelaroError(QStringLiteral("无法从模板 %1 创建客户数据库 %2。")
                                  .arg(DatabaseFiles::templatePath(), m_databasePath));
        }
        HomeFolder::makePrivateFile(tmp);
        try {
            renameOver(tmp, m_databasePath);
        } catch (const VelaroError &e) {
            QFile::remove(tmp);
            throw VelaroError(QStringLiteral("无法创建客户数据库 %1：%2").arg(m_databasePath, e.text()));
        }
        openSqlite(m_databasePath, true);
    }
    ExecSql(QStringLiteral("insert into 系统信息(数据库版本号) values (") +
            SqlDialect::quote(GetProgramVersion(false)) + QLatin1Char(')'));
    prepareClientWork();
    return true;
}

bool AccountDatabase::hasColumn(const QString &table, const QString &column)
{
    return scalarBound(m_dialect.isServer()
                           ? QStringLiteral("select 1 from information_schema.columns where table_schema='public' "
                                            "and table_name=? and column_name=?")
                           : QStringLiteral("select 1 from pragma_table_info(?) where name=?"),
                       {table, column})
        .isValid();
}

bool AccountDatabase::hasIndex(const QString &name)
{
    return scalarBound(m_dialect.isServer()
                           ? QStringLiteral("select 1 from pg_indexes where schemaname='public' and indexname=?")
                           : QStringLiteral("select 1 from sqlite_master where type='index' and name=?"),
                       {name})
        .isValid();
}

void AccountDatabase::prepareClientWork()
{
    // An older database is brought up to date first; the upgrade comes back here.
    if (!tableNames().contains(QStringLiteral("系统信息")) ||
        scalar(QStringLiteral("select max(数据库版本号) from 系统信息")).toString().trimmed() !=
            GetProgramVersion(false))
        return;
    const bool server = m_dialect.isServer();
    const QString queue = QStringLiteral("要发缓存表"), batch = QStringLiteral("临时缓存表");
    const QString owner = QStringLiteral("发送端"), batchRow = QStringLiteral("批次");
    const QString ownerOrder = m_dialect.indexName(QStringLiteral("id_owner"), queue);
    const QString oldOrder = m_dialect.indexName(QStringLiteral("id_order"), queue);
    const QString batchOwner_ = m_dialect.indexName(QStringLiteral("id_owner"), batch);
    // Checked first: altering a shared table would make every other client wait for this one.
    const bool queueOwner = hasColumn(queue, owner), batchOwner = hasColumn(batch, owner),
               batchRowColumn = hasColumn(batch, batchRow);
    if (!queueOwner || !batchOwner || !batchRowColumn || !hasIndex(ownerOrder) || hasIndex(oldOrder) ||
        !hasIndex(batchOwner_)) {
        const QString add = server ? QStringLiteral(" add column if not exists ") : QStringLiteral(" add column ");
        const QString idType = server ? QStringLiteral(" bigint") : QStringLiteral(" integer");
        inTransaction([&] {
            lockSchemaChanges();
            if (!queueOwner)
                ExecSql(QStringLiteral("alter table ") + queue + add + owner + idType);
            if (!batchOwner)
                ExecSql(QStringLiteral("alter table ") + batch + add + owner + idType);
            if (!batchRowColumn)
                ExecSql(QStringLiteral("alter table ") + batch + add + batchRow + QStringLiteral(" integer"));
            // Each client takes its own rows in dispatch order; the owner leads so that another
            // client's long queue is never scanned past.
            ExecSql(QStringLiteral("DROP INDEX IF EXISTS ") + SqlDialect::quoteIdent(oldOrder));
            ExecSql(QStringLiteral("CREATE INDEX IF NOT EXISTS ") + SqlDialect::quoteIdent(ownerOrder) +
                    QStringLiteral(" ON 要发缓存表(发送端,\"内容\",\"号码\",\"类型\")"));
            // Every batch goes in and out of the batch table: without an index each look at it
            // would read past every row a busy run has deleted since the last vacuum.
            ExecSql(QStringLiteral("CREATE INDEX IF NOT EXISTS ") + SqlDialect::quoteIdent(batchOwner_) +
                    QStringLiteral(" ON 临时缓存表(发送端)"));
        });
    }
    // The numbers that asked to receive nothing more; shared by every client of the database.
    if (!tableNames().contains(QStringLiteral("退订表")))
        inTransaction([&] {
            lockSchemaChanges();
            ExecSql(QStringLiteral("create table if not exists 退订表 (号码 varchar(30) primary key, "
                                   "加入时间 varchar(20))"));
        });
    // The history searches go by time and number; older databases lack these indexes.
    struct Index {
        const char16_t *name, *table, *columns;
    };
    static const Index historyIndexes[] = {{u"id_sj", u"历史表", u"时间"},
                                           {u"id_hm", u"历史表", u"号码"},
                                           {u"id_sj", u"收信表", u"创建时间"},
                                           {u"id_sj", u"发送内容历史表", u"时间"},
                                           // v_history joins each row to its part by both.
                                           {u"id_qfzh", u"发送内容表", u"群发号,子号"},
                                           // The delivery counts look up each row's own report.
                                           {u"id_msidhm", u"状态报告表", u"MSID,源号码"}};
    QStringList missing;
    for (const Index &i : historyIndexes) {
        const QString name = m_dialect.indexName(QString::fromUtf16(i.name), QString::fromUtf16(i.table));
        if (!hasIndex(name))
            missing << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                           .arg(SqlDialect::quoteIdent(name), QString::fromUtf16(i.table),
                                QString::fromUtf16(i.columns));
    }
    if (!missing.isEmpty())
        inTransaction([&] {
            lockSchemaChanges();
            for (const QString &statement : missing)
                ExecSql(statement);
        });
    if (server)
        prepareClientTables();
}

void AccountDatabase::prepareClientTables()
{
    if (!m_slotLock) {
        // One id per home folder, and a slot per process in it: two clients started from the same
        // folder each get their own tables, and a restarted one finds its list and draft again.
        const QString idFile = HomeFolder::file(QStringLiteral("client.id"));
        QString id;
        {
            QFile f(idFile);
            if (f.open(QIODevice::ReadOnly))
                id = QString::fromLatin1(f.readLine(64)).trimmed();
        }
        static const QRegularExpression idForm(QStringLiteral("^[0-9a-f]{16}$"));
        if (!idForm.match(id).hasMatch()) {
            id = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
            QFile f(idFile);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(id.toLatin1() + '\n') < 0)
                throw VelaroError(QStringLiteral("无法写入文件 %1。").arg(idFile));
            f.close();
            HomeFolder::makePrivateFile(idFile);
        }
        for (int slot = 1; slot <= 99 && !m_slotLock; ++slot) {
            auto lock = std::make_unique<QLockFile>(HomeFolder::file(QStringLiteral("client-%1.lock").arg(slot)));
            // Stale only when its process is gone, never by age: a client runs for hours.
            lock->setStaleLockTime(0);
            if (lock->tryLock(0)) {
                m_slotLock = std::move(lock);
                m_clientSchema = QStringLiteral("velaro_client_%1_%2").arg(id).arg(slot);
            }
        }
        if (!m_slotLock)
            throw VelaroError(QStringLiteral("同一文件夹 %1 中运行的本程序太多。").arg(HomeFolder::path()));
    }
    const QString schema = SqlDialect::quoteIdent(m_clientSchema);
    auto columns = [&](const QString &inSchema, const QString &table) {
        QSqlQuery q = newQuery();
        PreparedSql::prepare(q, QStringLiteral("select column_name, data_type, coalesce(character_maximum_length, 0), "
                                               "coalesce(column_default, '') from information_schema.columns "
                                               "where table_schema=? and table_name=? order by ordinal_position"));
        PreparedSql::exec(q, {inSchema, table});
        QStringList out;
        while (q.next())
            out << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                               q.value(3).toString()}
                       .join(QLatin1Char(' '));
        return out;
    };
    // The send list, its copy and the draft are each operator's own; the queue, the history,
    // the reports and the contacts stay shared. Unqualified names find this client's first.
    inTransaction([&] {
        ExecSql(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + schema);
        for (const QString table : {QStringLiteral("临时发送内容表"), QStringLiteral("发送缓存表"),
                                    QStringLiteral("发送历史缓存表")}) {
            const QStringList shared = columns(QStringLiteral("public"), table);
            const QStringList own = columns(m_clientSchema, table);
            if (own == shared)
                continue;
            const QString mine = schema + QLatin1Char('.') + table;
            const QString like = QStringLiteral("CREATE TABLE ") + mine + QStringLiteral(" (LIKE public.") + table +
                                 QStringLiteral(" INCLUDING ALL)");
            if (own.isEmpty()) {
                ExecSql(like);
                if (table == QStringLiteral("临时发送内容表"))
                    ExecSql(QStringLiteral("insert into ") + mine + QStringLiteral(" values (1,'')"));
                continue;
            }
            // An upgrade changed the shared table: this client's copy follows, keeping its rows.
            QStringList common;
            for (const QString &c : shared) {
                const QString name = c.section(QLatin1Char(' '), 0, 0);
                for (const QString &o : own)
                    if (o.section(QLatin1Char(' '), 0, 0) == name)
                        common << SqlDialect::quoteIdent(name);
            }
            const QString previous = SqlDialect::quoteIdent(table + QStringLiteral("_previous"));
            ExecSql(QStringLiteral("ALTER TABLE ") + mine + QStringLiteral(" RENAME TO ") + previous);
            ExecSql(like);
            if (!common.isEmpty())
                ExecSql(QStringLiteral("insert into %1 (%2) select %2 from %3.%4")
                            .arg(mine, common.join(QLatin1Char(',')), schema, previous));
            ExecSql(QStringLiteral("DROP TABLE ") + schema + QLatin1Char('.') + previous);
        }
    });
    ExecSql(QStringLiteral("SET search_path TO ") + schema + QStringLiteral(", public"));
}

bool AccountDatabase::ownerGone(qint64 owner)
{
    if (owner == m_clientId)
        return false;
    if (!m_dialect.isServer())
        return true;
    QSqlQuery &q = prepared(QStringLiteral("select pg_try_advisory_xact_lock(?)"));
    PreparedSql::exec(q, {owner});
    const bool gone = q.next() && q.value(0).toBool();
    q.finish();
    return gone;
}

void AccountDatabase::lockSchemaChanges()
{
    if (m_dialect.isServer())
        ExecSql(QStringLiteral("select pg_advisory_xact_lock(2, 0)"));
}

void AccountDatabase::lockSubmit(qint64 msgId, bool shared)
{
    if (!m_dialect.isServer())
        return;
    // A separate key space from the client locks: a message identifier could equal a client id.
    QSqlQuery &q = prepared(shared ? QStringLiteral("select pg_advisory_xact_lock_shared(1, ?)")
                                   : QStringLiteral("select pg_advisory_xact_lock(1, ?)"));
    PreparedSql::exec(q, {qint32(msgId ^ (msgId >> 32))});
    q.finish();
}

void AccountDatabase::ExecSqlOn(QSqlQuery &query, const QString &statement, bool returnsRows)
{
    query.finish();
    query.setForwardOnly(true);
    // New tables, views and the like belong to every client: they go to the shared schema, not
    // to this client's own in front of it. Inside a transaction the change is local to it.
    const bool shared = !m_clientSchema.isEmpty() &&
                        statement.trimmed().startsWith(QLatin1String("create "), Qt::CaseInsensitive);
    const bool local = m_transactionDepth > 0;
    QString path;
    if (shared) {
        QSqlQuery q(mainConnection());
        const bool read = q.exec(QStringLiteral("select current_setting('search_path')")) && q.next();
        if (read)
            path = q.value(0).toString();
        if (!read || !q.exec(local ? QStringLiteral("SET LOCAL search_path TO public")
                                   : QStringLiteral("SET search_path TO public")))
            throw VelaroError(statement + QStringLiteral(" >> ") + PreparedSql::errorText(q.lastError()));
    }
    const bool ok = query.exec(statement);
    const QSqlError error = query.lastError();
    if (shared) {
        // After a failure that spoilt the transaction this fails too; the rollback puts the path back.
        QSqlQuery reset(mainConnection());
        reset.prepare(QStringLiteral("select set_config('search_path', ?, ?)"));
        reset.addBindValue(path);
        reset.addBindValue(local);
        reset.exec();
    }
    if (!ok)
        throw VelaroError(statement + QStringLiteral(" >> ") + PreparedSql::errorText(error));
    (void)returnsRows; // a statement that returns rows leaves them on the query for the caller
}

void AccountDatabase::ExecSql(const QString &statement, bool returnsRows)
{
    if (!m_adoQ || !isOpen())
        throw VelaroError(statement + QStringLiteral(" >> ") + notOpenText());
    ExecSqlOn(*m_adoQ, statement, returnsRows);
}

QSqlQuery AccountDatabase::newQuery() const
{
    QSqlQuery q(mainConnection());
    q.setForwardOnly(true);
    return q;
}

QSqlQuery &AccountDatabase::prepared(const QString &statement)
{
    auto it = m_prepared.find(statement);
    if (it == m_prepared.end()) {
        auto q = std::make_shared<QSqlQuery>(newQuery());
        PreparedSql::prepare(*q, statement);
        it = m_prepared.insert(statement, std::move(q));
    }
    return **it;
}

void AccountDatabase::insertRows(const QString &head, int columns, const QVariantList &values)
{
    // Statements of 64 rows and one for the rest: a server gets few round trips, and at most 64
    // statements per head are ever kept prepared.
    const qsizetype total = columns > 0 ? values.size() / columns : 0;
    QString row = QStringLiteral("(?");
    for (int c = 1; c < columns; ++c)
        row += QStringLiteral(",?");
    row += QLatin1Char(')');
    for (qsizetype at = 0; at < total;) {
        const qsizetype rows = std::min<qsizetype>(64, total - at);
        QString sql = head + row;
        for (qsizetype k = 1; k < rows; ++k)
            sql += QLatin1Char(',') + row;
        PreparedSql::exec(prepared(sql), values.mid(at * columns, rows * columns));
        at += rows;
    }
}

void AccountDatabase::execBound(const QString &statement, std::initializer_list<QVariant> values)
{
    QSqlQuery q = newQuery();
    PreparedSql::prepare(q, statement);
    PreparedSql::exec(q, values);
}

QVariant AccountDatabase::scalarBound(const QString &statement, std::initializer_list<QVariant> values)
{
    QSqlQuery q = newQuery();
    PreparedSql::prepare(q, statement);
    PreparedSql::exec(q, values);
    return q.next() ? q.value(0) : QVariant();
}

QVariant AccountDatabase::scalar(const QString &statement)
{
    QSqlQuery q = newQuery();
    ExecSqlOn(q, statement, true);
    return q.next() ? q.value(0) : QVariant();
}

QString AccountDatabase::notOpenText() const
{
    // The driver reports a server connection that broke as no longer open.
    if (m_serverOpen)
        return QStringLiteral("与数据库服务器的连接已断开，本次操作没有完成。请确认服务器正常后重新登录。");
    return m_openError.isEmpty() ? QStringLiteral("数据库未打开")
                                 : QStringLiteral("数据库未打开：") + m_openError;
}

void AccountDatabase::inTransaction(const std::function<void()> &fn)
{
    QSqlDatabase db = mainConnection();
    if (!db.isOpen())
        throw VelaroError(QStringLiteral("BEGIN >> ") + notOpenText());
    if (m_transactionDepth > 0) {
        // Work that runs while a long transaction lets window messages through joins it as a
        // savepoint: its failure undoes only its own part.
        const QString name = QStringLiteral("velaro_nested_%1").arg(m_transactionDepth);
        ExecSql(QStringLiteral("SAVEPOINT ") + name);
        ++m_transactionDepth;
        try {
            fn();
        } catch (...) {
            --m_transactionDepth;
            QSqlQuery undo(db);
            undo.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name);
            undo.exec(QStringLiteral("RELEASE SAVEPOINT ") + name);
            throw;
        }
        --m_transactionDepth;
        ExecSql(QStringLiteral("RELEASE SAVEPOINT ") + name);
        return;
    }
    if (!db.transaction())
        throw VelaroError(QStringLiteral("BEGIN >> ") + errorText(db.lastError()));
    m_transactionDepth = 1;
    try {
        fn();
    } catch (...) {
        m_transactionDepth = 0;
        db.rollback();
        throw;
    }
    m_transactionDepth = 0;
    if (!db.commit()) {
        const QString msg = errorText(db.lastError());
        db.rollback();
        throw VelaroError(QStringLiteral("COMMIT >> ") + msg);
    }
}

QStringList AccountDatabase::tableNames() const
{
    QStringList names = mainConnection().tables(QSql::Tables);
    // On the server, names of other schemas (each client's own working tables) come qualified.
    names.removeIf([](const QString &n) {
        return n.startsWith(QLatin1String("sqlite_")) || n.contains(QLatin1Char('.'));
    });
    return names;
}

bool AccountDatabase::BackupDatabase(const QString &target)
{
    // A file left from the desktop kind is not the data in use.
    if (m_dialect.isServer())
        throw VelaroError(QStringLiteral("客户数据在数据库服务器上，请由服务器管理员备份（例如 pg_dump）。"));
    const QString source = customerFile(m_customerNo);
    if (m_customerNo.isEmpty() || !QFileInfo::exists(source))
        throw VelaroError(QStringLiteral("找不到要备份的数据库文件 %1。").arg(source));
    QString dest = target;
    if (dest.isEmpty()) {
        const QString folder = customerFolder(m_customerNo) + QStringLiteral("/backup");
        if (!HomeFolder::makePrivateDir(folder))
            throw VelaroError(QStringLiteral("无法创建备份文件夹 %1。").arg(folder));
        dest = folder + QLatin1Char('/') + m_clock.now().toString(QStringLiteral("yyyyMMddHHmmss")) +
               QStringLiteral(".mdb");
    }
    if (QFileInfo::exists(dest))
        return false;
    // VACUUM INTO takes a consistent, compacted copy while the live file stays open.
    const QString tmp = tempName(QFileInfo(dest).absolutePath());
    try {
        if (isOpen() && m_databasePath == source) {
            QSqlQuery q = newQuery();
            ExecSqlOn(q, QStringLiteral("VACUUM INTO ") + SqlDialect::quote(tmp));
        } else {
            ScratchConnection c(source, true);
            c.vacuumInto(tmp);
        }
        HomeFolder::makePrivateFile(tmp);
        // QFile::rename refuses an existing target, so a file that appeared meanwhile stays as it is.
        if (!QFile::rename(tmp, dest)) {
            QFile::remove(tmp);
            return false;
        }
    } catch (const VelaroError &e) {
        QFile::remove(tmp);
        throw VelaroError(QStringLiteral("备份失败：%1").arg(e.text()));
    }
    return true;
}

bool AccountDatabase::RestoreDatabase(const QString &source)
{
    // The server's data is not a file: nothing to replace, and the session keeps its connection.
    if (m_dialect.isServer()) {
        m_prompter.information(QStringLiteral("恢复失败，错误信息为:　") +
                               QStringLiteral("客户数据在数据库服务器上，请由服务器管理员恢复。"));
        return false;
    }
    closeMain();
    const QString folder = customerFolder(m_customerNo);
    const QString target = customerFile(m_customerNo);
    QString tmp;
    try {
        if (m_customerNo.isEmpty() || m_dialect.isServer())
            throw VelaroError(QStringLiteral("当前没有可恢复的数据库文件。"));
        if (!QFileInfo(source).isFile())
            throw VelaroError(QStringLiteral("找不到文件 %1。").arg(source));
        {
            // Only a customer database may replace the customer's data.
            ScratchConnection src(source, true);
            const QStringList tables = src.db().tables(QSql::Tables);
            for (const char *t : {"用户表", "类别表", "发送缓存表", "历史表"})
                if (!tables.contains(QString::fromUtf8(t)))
                    throw VelaroError(QStringLiteral("所选文件不是本程序的客户数据库。"));
            HomeFolder::makePrivateDir(folder);
            tmp = tempName(folder);
            src.vacuumInto(tmp);
            HomeFolder::makePrivateFile(tmp);
        }
        if (QFileInfo::exists(target)) {
            ScratchConnection old(target);
            old.requireExclusive();
        }
        removeSidecars(target);
        // The old file stays in place until the new one replaces it in one step.
        renameOver(tmp, target);
        tmp.clear();
    } catch (const std::exception &e) {
        if (!tmp.isEmpty())
            QFile::remove(tmp);
        const QString msg = dynamic_cast<const VelaroError *>(&e) ? static_cast<const VelaroError &>(e).text()
                                                                 : QString::fromLocal8Bit(e.what());
        m_prompter.information(QStringLiteral("恢复失败，错误信息为:　") + msg);
        return false;
    }
    if (onRestored)
        onRestored();
    return true;
}

bool AccountDatabase::CompactDatabaseFile(const QString &path)
{
    const QString file = path.isEmpty() ? m_databasePath : path;
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return false;
    const QString tmp = tempName(QFileInfo(file).absolutePath());
    try {
        {
            ScratchConnection c(file);
            // Replacing a file that someone still has open would lose their later writes.
            c.requireExclusive();
            c.vacuumInto(tmp);
        }
        HomeFolder::makePrivateFile(tmp);
        removeSidecars(file);
        renameOver(tmp, file);
        return true;
    } catch (const VelaroError &) {
        QFile::remove(tmp);
        return false;
    }
}

QSqlDatabase AccountDatabase::phraseConnection()
{
    QSqlDatabase db = QSqlDatabase::database(m_phraseName, false);
    if (db.isValid() && db.isOpen())
        return db;
    DatabaseFiles::ensurePhraseDatabase();
    if (!db.isValid())
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_phraseName);
    db.setDatabaseName(DatabaseFiles::phrasePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throw VelaroError(QStringLiteral("无法打开短语数据库 %1：%2")
                              .arg(DatabaseFiles::phrasePath(), errorText(db.lastError())));
    registerFunctions(db);
    return db;
}
