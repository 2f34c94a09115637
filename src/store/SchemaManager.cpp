/*
 * Keeps the customer's main database in the shape the running program expects, working through
 * AccountDatabase's statement runner and transactions. UpgradeDatabase compares the version stored
 * in 系统信息 with the program's, and refuses a database it cannot place. Otherwise it runs, in one
 * transaction with schema changes locked, every step of kUpgradeSteps whose threshold lies above
 * the stored version, then prepares the client's working tables and the working indexes. The
 * v_user view lists the custom contact columns recorded in 自定义名片列 after its fixed columns, and
 * RebuildUserView drops and recreates it. Upgrade hands the steps the database, the quoted program
 * version and dialect-aware column changes.
 */
#include "store/SchemaManager.h"
#include "common/ProgramVersion.h"
#include "common/Prompter.h"
#include "common/Swallow.h"
#include "common/VelaroError.h"
#include "store/AccountDatabase.h"
#include "store/PreparedSql.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Shown when either version cannot be read as a number or the database is newer than the program;
// UpgradeDatabase then returns Incompatible.
const char *const kIncompatible =
    "系统版本不匹配, 无法更新, 请彻底删除原数据重新安装, 并确保您使用的程序是最新版本";

} // namespace

SchemaManager::SchemaManager(AccountDatabase &db, Prompter &prompter) : m_db(db), m_prompter(prompter) {}

std::vector<std::pair<QString, int>> SchemaManager::customColumns()
{
    std::vector<std::pair<QString, int>> out;
    QSqlQuery q = m_db.newQuery();
    m_db.ExecSqlOn(q, QStringLiteral("Select * from 自定义名片列 "), true);
    while (q.next())
        out.emplace_back(q.value(0).toString(), q.value(1).toInt());
    return out;
}

QString SchemaManager::GetCustomColumnList()
{
    QString list;
    // Each name gets a leading comma and no quoting: A and B give ",A,B", none gives an empty
    // string, so the result can follow a fixed column list directly.
    for (const auto &c : customColumns())
        list += QLatin1Char(',') + c.first;
    return list;
}

void SchemaManager::AddCustomColumn(const QString &name, int kind)
{
    // Kinds other than 0 and 1 are ignored without error; the column's declaration comes from the
    // dialect.
    if (kind != 0 && kind != 1)
        return;
    m_db.ExecSql(m_db.dialect().addContactColumn(name, kind));
}

QString SchemaManager::customColumnSelectList()
{
    QString list;
    // Same shape as GetCustomColumnList, but each name is quoted as an identifier, since the
    // result goes straight into the view's select list.
    for (const auto &c : customColumns())
        list += QLatin1Char(',') + SqlDialect::quoteIdent(c.first);
    return list;
}

QStringList SchemaManager::contactTableColumns()
{
    // From the catalogue: the desktop driver drops double quotes from the column names of a result.
    QSqlQuery q = m_db.newQuery();
    // The table name is bound rather than spliced in; on the server only the public schema is
    // read.
    PreparedSql::prepare(
        q, m_db.dialect().isServer()
               ? QStringLiteral("select column_name from information_schema.columns where "
                                "table_schema='public' and table_name=? order by ordinal_position")
               : QStringLiteral("select name from pragma_table_info(?) order by cid"));
    PreparedSql::exec(q, {QStringLiteral("用户表")});
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

void SchemaManager::dropUserView()
{
    m_db.ExecSql(QStringLiteral(" drop view if exists v_user "));
}

void SchemaManager::createUserView()
{
    // The custom columns come last, so a column added later appears in v_user only after the view
    // is created again.
    m_db.ExecSql(QStringLiteral(" create view v_user as  SELECT 类别表.编码 AS 编码, 类别表.父级 AS 父级, "
                                "类别表.名称 AS 类别 ,用户表.编号,手机,备注,生日提醒,生日,是农历,姓名,"
                                "加入时间,到期时间") +
                 customColumnSelectList() +
                 QStringLiteral(" FROM 用户表 INNER JOIN 类别表 ON 用户表.类别 = 类别表.编码"));
}

void SchemaManager::RebuildUserView()
{
    // One change: a client sharing the database never finds the view missing, and two clients
    // starting together rebuild it one after the other.
    swallow([&] {
        // The drop and the create commit together; a failing create rolls the drop back with the
        // transaction, so the old view stays.
        m_db.inTransaction([&] {
            m_db.lockSchemaChanges();
            dropUserView();
            createUserView();
        });
    });
}

namespace {

// SQLite has no ALTER COLUMN: the table is rebuilt with the column's new declaration,
// keeping every row, the other columns, the row identifier and the indexes.
void sqliteAlterColumn(AccountDatabase &db, const QString &table, const QString &column, const QString &type,
                       const QString &defaultExpr, const QString &shownStatement)
{
    // Every failure is reported under the ALTER COLUMN statement the step meant, not under the
    // internal statements.
    auto fail = [&](const QString &msg) { throw VelaroError(shownStatement + QStringLiteral(" >> ") + msg); };
    QSqlQuery q = db.newQuery();
    if (!q.exec(QStringLiteral("select sql from sqlite_master where type='table' and name=") +
                SqlDialect::quote(table)) ||
        !q.next())
        fail(QStringLiteral("no such table: ") + table);
    const bool autoinc = q.value(0).toString().contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
    q.finish();
    struct Col {
        QString name, type, dflt;
        bool notnull, pk;
    };
    std::vector<Col> cols;
    bool found = false;
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(SqlDialect::quoteIdent(table))))
        fail(q.lastError().databaseText());
    while (q.next()) {
        // table_info fields by position: 1 name, 2 declared type, 3 not-null flag, 4 default
        // expression text, 5 place in the primary key (0 when outside it).
        Col c{q.value(1).toString(), q.value(2).toString(), q.value(4).toString(), q.value(3).toBool(),
              q.value(5).toInt() > 0};
        if (c.name == column) {
            found = true;
            c.type = type;
            // A null defaultExpr keeps the old default; any other value replaces it verbatim.
            if (!defaultExpr.isNull())
                c.dflt = defaultExpr;
        }
        cols.push_back(c);
    }
    q.finish();
    if (!found)
        fail(QStringLiteral("no such column: ") + column);
    QStringList indexes;
    // Indexes with no stored SQL, those SQLite makes for the table's own constraints, are skipped.
    // The named ones are replayed after the rename, since DROP TABLE removes them.
    if (!q.exec(QStringLiteral("select sql from sqlite_master where type='index' and sql is not null and "
                               "tbl_name=") +
                SqlDialect::quote(table)))
        fail(q.lastError().databaseText());
    while (q.next())
        indexes << q.value(0).toString();
    q.finish();

    const QString tmpTable = table + QStringLiteral("__rebuild");
    QStringList defs, names;
    for (const Col &c : cols) {
        // Example: 是农历 retyped to varchar(1) with default 0 gives its quoted name, then
        // "varchar(1)", " NOT NULL" if it had that, and " DEFAULT 0".
        QString d = SqlDialect::quoteIdent(c.name) + QLatin1Char(' ') + c.type;
        if (c.pk)
            d += autoinc ? QStringLiteral(" PRIMARY KEY AUTOINCREMENT") : QStringLiteral(" PRIMARY KEY");
        if (c.notnull)
            d += QStringLiteral(" NOT NULL");
        if (!c.dflt.isEmpty())
            d += QStringLiteral(" DEFAULT ") + c.dflt;
        defs << d;
        names << SqlDialect::quoteIdent(c.name);
    }
    const QString cols_ = names.join(QLatin1Char(','));
    // The rows are copied into table__rebuild, the old table is dropped and the copy takes its
    // name. legacy_alter_table=ON makes the rename neither check nor rewrite views and triggers
    // naming the table, which point at a table that is gone during the swap.
    const QStringList steps{
        QStringLiteral("PRAGMA legacy_alter_table=ON"),
        QStringLiteral("CREATE TABLE %1 (%2)").arg(SqlDialect::quoteIdent(tmpTable), defs.join(QLatin1Char(','))),
        QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
            .arg(SqlDialect::quoteIdent(tmpTable), cols_, SqlDialect::quoteIdent(table)),
        QStringLiteral("DROP TABLE %1").arg(SqlDialect::quoteIdent(table)),
        QStringLiteral("ALTER TABLE %1 RENAME TO %2")
            .arg(SqlDialect::quoteIdent(tmpTable), SqlDialect::quoteIdent(table)),
    };
    for (const QString &s : steps + indexes)
        if (!q.exec(s))
            fail(q.lastError().databaseText());
    // Restored once every step has succeeded.
    q.exec(QStringLiteral("PRAGMA legacy_alter_table=OFF"));
}

} // namespace

void SchemaManager::ensureWorkingIndexes()
{
    // Not part of any version step: they only make the campaign-size paths fast. An index on a
    // column that holds one value for a whole campaign narrows nothing and only costs every
    // write of the queue and the history, so those go.
    const SqlDialect &d = m_db.dialect();
    // Names come from the dialect's indexName for the name and table, then are quoted.
    auto index = [&](const char *name, const char *table) {
        return SqlDialect::quoteIdent(d.indexName(QString::fromUtf8(name), QString::fromUtf8(table)));
    };
    m_db.ExecSql(QStringLiteral("CREATE INDEX IF NOT EXISTS ") + index("id_msid", "状态报告表") +
                 QStringLiteral(" ON 状态报告表(MSID)"));
    // These pairs are the ones steps 14 and 15 pass to createIndex. IF EXISTS lets a database
    // without them pass, and after an upgrade from below 14 they are dropped in the same start.
    for (const auto &[name, table] : {std::pair{"id_nr", "要发缓存表"}, std::pair{"id_sj", "要发缓存表"},
                                      std::pair{"id_nr", "发送缓存表"}, std::pair{"id_nr", "历史表"}})
        m_db.ExecSql(QStringLiteral("DROP INDEX IF EXISTS ") + index(name, table));
}

namespace {

// What the version steps of an upgrade work with.
class Upgrade {
public:
    // The program version, quoted once as a literal for the steps that write it into 系统信息.
    Upgrade(AccountDatabase &db, const QString &version)
        : quotedVersion(SqlDialect::quote(version)), m_db(db), m_dialect(db.dialect())
    {
    }
    const QString quotedVersion;
    const SqlDialect &dialect() const { return m_dialect; }

    void run(const QString &sql) { m_db.ExecSql(sql); }
    // An ignorable failure must not spoil the surrounding transaction (the server aborts it).
    void runIgnoring(const QString &sql)
    {
        // A failure undoes only this statement and releases the savepoint, so later steps continue
        // in a usable transaction. An example is step 11 dropping a v_user that does not exist.
        m_db.ExecSql(QStringLiteral("SAVEPOINT velaro_step"));
        try {
            m_db.ExecSql(sql);
            m_db.ExecSql(QStringLiteral("RELEASE SAVEPOINT velaro_step"));
        } catch (const VelaroError &) {
            m_db.ExecSql(QStringLiteral("ROLLBACK TO SAVEPOINT velaro_step"));
            m_db.ExecSql(QStringLiteral("RELEASE SAVEPOINT velaro_step"));
        }
    }
    void alterColumn(const QString &table, const QString &column, const QString &type, const QString &dflt)
    {
        // Used as the reported statement when the desktop rebuild fails.
        const QString shown = QStringLiteral(" alter table %1  ALTER COLUMN %2 %3%4")
                                  .arg(table, column, type,
                                       dflt.isNull() ? QString() : QStringLiteral(" DEFAULT ") + dflt);
        if (m_dialect.isServer()) {
            // The server refuses to retype a column a view uses, even to the type it has.
            if (serverColumnType(table, column) !=
                QString(type).replace(QLatin1String("varchar"), QLatin1String("character varying")))
                run(QStringLiteral("alter table %1 ALTER COLUMN %2 TYPE %3").arg(table, column, type));
            if (!dflt.isNull())
                run(QStringLiteral("alter table %1 ALTER COLUMN %2 SET DEFAULT %3").arg(table, column, dflt));
        } else {
            sqliteAlterColumn(m_db, table, column, type, dflt, shown);
        }
    }
    void replaceHistoryView(const QString &create)
    {
        // No IF EXISTS, so v_history must exist; otherwise the step raises and the whole upgrade
        // rolls back.
        run(QStringLiteral(" drop view v_history "));
        run(create);
    }

private:
    QString serverColumnType(const QString &table, const QString &column)
    {
        QSqlQuery q = m_db.newQuery();
        // to_regclass resolves the quoted name through the current search_path, which
        // UpgradeDatabase sets to public; dropped columns are skipped.
        PreparedSql::prepare(q,
                             QStringLiteral("select format_type(a.atttypid, a.atttypmod) from pg_attribute a "
                                            "where a.attrelid = to_regclass(?) and a.attname = ? and "
                                            "not a.attisdropped"));
        PreparedSql::exec(q, {SqlDialect::quoteIdent(table), column});
        return q.next() ? q.value(0).toString() : QString();
    }

    AccountDatabase &m_db;
    const SqlDialect &m_dialect;
};

// One version step: applied, in this order, to every database older than `below`.
struct UpgradeStep {
    // A step applies when the stored version number is below this; steps run in table order, so
    // later steps may rely on earlier ones.
    int below;
    void (*apply)(Upgrade &u);
};

const UpgradeStep kUpgradeSteps[] = {
    {11,
     [](Upgrade &u) {
         // Step 11 also creates 系统信息 with one version row, which storedVersion reads and the final
         // update of each upgrade overwrites.
         u.run(QStringLiteral("alter table 用户表 add  是农历 varchar(1) DEFAULT 0"));
         u.runIgnoring(QStringLiteral(" drop view v_user "));
         u.run(QStringLiteral(
             " create view v_user as  SELECT 类别表.编码 as 编码, 类别表.父级 as 父级,类别表.名称 as "
             "类别, 用户表.姓名, 用户表.手机, 用户表.生日,用户表.是农历, 用户表.生日提醒, "
             "用户表.加入时间, 用户表.到期时间, 用户表.备注 FROM 用户表 INNER JOIN 类别表 ON "
             "用户表.类别 = 类别表.编码"));
         u.run(QStringLiteral("Create Table 系统信息 (数据库版本号 varchar(10))"));
         u.run(QStringLiteral("insert into 系统信息(数据库版本号) values (") + u.quotedVersion +
               QLatin1Char(')'));
     }},
    {14,
     [](Upgrade &u) {
         const SqlDialect &d = u.dialect();
         u.run(d.createIndex(QStringLiteral("id_hm"), QStringLiteral("要发缓存表"), QStringLiteral("号码")));
         u.run(d.createIndex(QStringLiteral("id_nr"), QStringLiteral("要发缓存表"), QStringLiteral("内容")));
         u.run(d.createIndex(QStringLiteral("id_sj"), QStringLiteral("要发缓存表"),
                             QStringLiteral("定时时间")));
         u.run(d.createIndex(QStringLiteral("id_hm"), QStringLiteral("发送缓存表"), QStringLiteral("号码")));
         u.run(d.createIndex(QStringLiteral("id_nr"), QStringLiteral("发送缓存表"), QStringLiteral("内容")));
     }},
    {15,
     [](Upgrade &u) {
         const SqlDialect &d = u.dialect();
         u.run(d.createIndex(QStringLiteral("id_bh"), QStringLiteral("历史表"), QStringLiteral("群发编号")));
         u.run(d.createIndex(QStringLiteral("id_nr"), QStringLiteral("历史表"), QStringLiteral("内容")));
         u.run(d.createIndex(QStringLiteral("id_sj"), QStringLiteral("历史表"), QStringLiteral("时间")));
         u.run(d.createIndex(QStringLiteral("id_zh"), QStringLiteral("发送内容表"), QStringLiteral("子号")));
         u.run(
             d.createIndex(QStringLiteral("id_qfh"), QStringLiteral("发送内容表"), QStringLiteral("群发号")));
     }},
    {16,
     [](Upgrade &u) {
         u.alterColumn(QStringLiteral("要发缓存表"), QStringLiteral("组别"), QStringLiteral("varchar(100)"),
                       QString());
     }},
    {17,
     [](Upgrade &u) {
         u.replaceHistoryView(QStringLiteral(
             " create view v_history as  SELECT a.编号, a.群发编号, a.号码, a.状态, a.时间, a.组别, "
             "a.姓名, a.字数, b.内容, a.分割条数 FROM 历史表 AS a LEFT JOIN 发送内容表 AS b ON "
             "(a.内容=b.子号) AND (a.群发编号=b.群发号)"));
     }},
    {18,
     [](Upgrade &u) {
         // The column is text on both kinds, so the server's default is a quoted text literal.
         u.alterColumn(QStringLiteral("用户表"), QStringLiteral("是农历"), QStringLiteral("varchar(1)"),
                       u.dialect().isServer() ? QStringLiteral("'0'") : QStringLiteral("0"));
     }},
    {19,
     [](Upgrade &u) {
         u.run(QStringLiteral(" alter table 收信表  ADD COLUMN 类别 varchar(100)"));
         u.run(QStringLiteral(" alter table 收信表  ADD COLUMN 姓名 varchar(20)"));
     }},
    {21,
     [](Upgrade &u) {
         u.replaceHistoryView(QStringLiteral(
             " create view v_history as  SELECT a.编号, a.群发编号, a.号码, a.状态, a.时间, a.组别, "
             "a.姓名, a.字数, b.内容, a.分割条数 FROM 历史表 AS a ,发送内容表 AS b where "
             "(a.内容=b.子号) AND (a.群发编号=b.群发号)"));
     }},
    {23,
     [](Upgrade &u) {
         // Each of the six tables gets 类型 with the text default 普通, which existing rows also read.
         for (const char *t :
              {"发送缓存表", "要发缓存表", "发送历史缓存表", "临时缓存表", "历史表", "发送历史表"})
             u.run(QStringLiteral(" alter table ") + QString::fromUtf8(t) +
                   QStringLiteral("  ADD COLUMN 类型 varchar(20) DEFAULT ") +
                   SqlDialect::quote(QStringLiteral("普通")));
         u.replaceHistoryView(QStringLiteral(
             " create view v_history as  SELECT a.编号, a.群发编号, a.号码, a.状态, a.时间, a.组别, "
             "a.姓名, a.字数, b.内容, a.分割条数, a.类型 FROM 历史表 AS a ,发送内容表 AS b where "
             "(a.内容=b.子号) AND (a.群发编号=b.群发号)"));
     }},
    {24,
     [](Upgrade &u) {
         u.runIgnoring(QStringLiteral(" drop view v_user "));
         u.run(QStringLiteral(
             " create view v_user as  SELECT 类别表.编码 as 编码, 类别表.父级 as 父级,类别表.名称 as "
             "类别, 用户表.姓名, 用户表.手机, 用户表.生日,用户表.是农历, 用户表.生日提醒, "
             "用户表.加入时间, 用户表.到期时间, 用户表.备注, 用户表.编号 as 编号  FROM 用户表 INNER "
             "JOIN 类别表 ON 用户表.类别 = 类别表.编码"));
     }},
    {31,
     [](Upgrade &u) {
         u.run(QStringLiteral(
             " CREATE TABLE 自定义名片列  ( 名称 varchar(255) PRIMARY KEY  ,类型 integer not null ) "));
     }},
    {34,
     [](Upgrade &u) {
         u.replaceHistoryView(QStringLiteral(
             " create view v_history as  SELECT a.编号, a.群发编号, a.号码, a.状态, a.时间, a.组别, "
             "a.姓名, a.字数, b.内容, a.分割条数, a.类型 FROM 历史表 AS a ,发送内容表 AS b where "
             "(a.内容=b.子号) AND (a.群发编号=b.群发号) AND (a.群发编号<>'' )"));
     }},
    {35,
     [](Upgrade &u) {
         // No IF EXISTS, so the table must exist; it is recreated holding one row, key 1 and empty
         // content.
         u.run(QStringLiteral(" drop table 临时发送内容表"));
         u.run(QStringLiteral(" CREATE TABLE 临时发送内容表  (  编号 integer PRIMARY KEY  ,内容 text ) "));
         u.run(QStringLiteral("Insert into 临时发送内容表 values (1,'')"));
     }},
};

} // namespace

QString SchemaManager::storedVersion()
{
    // Without 系统信息 the database counts as version "1.0".
    if (!m_db.tableNames().contains(QStringLiteral("系统信息")))
        return QStringLiteral("1.0");
    QSqlQuery q = m_db.newQuery();
    m_db.ExecSqlOn(q, QStringLiteral("select 数据库版本号 from 系统信息 "), true);
    // A table with no row gives an empty string; the stored text is trimmed before it is parsed.
    return q.next() ? q.value(0).toString().trimmed() : QString();
}

SchemaManager::UpgradeResult SchemaManager::UpgradeDatabase()
{
    const QString P = GetProgramVersion(false);
    const auto Pn = versionNumber(P);
    const auto Dn = versionNumber(storedVersion());
    // Nothing is changed: the user is told, and the optional exitRequested callback runs.
    if (!Dn || !Pn || *Pn < *Dn) {
        m_prompter.information(QString::fromUtf8(kIncompatible));
        if (exitRequested)
            exitRequested();
        return UpgradeResult::Incompatible;
    }
    // Since a newer database was refused above, this means equal versions, which only need the
    // working indexes.
    if (*Dn >= *Pn) {
        ensureWorkingIndexes();
        return UpgradeResult::Current;
    }
    // A failing step rolls everything back, so the next start retries from the stored version
    // instead of from a half-upgraded database.
    Upgrade upgrade(m_db, P);
    // Steps are chosen by Dn, read before the transaction began.
    m_db.inTransaction([&] {
        // The steps work on the shared tables, never on this client's own copies in front of them.
        if (m_db.dialect().isServer())
            upgrade.run(QStringLiteral("SET LOCAL search_path TO public"));
        // Taken before the recheck, so another client's upgrade has committed by the time the
        // version is read again.
        m_db.lockSchemaChanges();
        // Another client sharing the database may have upgraded it while this one waited.
        if (m_db.dialect().isServer()) {
            const auto nowStored = versionNumber(storedVersion());
            // Returning here commits without steps, and the call still reports Upgraded.
            if (nowStored && *nowStored >= *Pn)
                return;
        }
        // Example: a stored 21 runs the steps with below 23, 24, 31, 34 and 35, then writes the
        // program version.
        for (const UpgradeStep &step : kUpgradeSteps)
            if (*Dn < step.below)
                step.apply(upgrade);
        upgrade.run(QStringLiteral("update 系统信息 set 数据库版本号=") + upgrade.quotedVersion);
    });
    // Runs after the commit, on the upgraded tables; the working indexes follow, dropping the
    // unwanted ones the steps created.
    m_db.prepareClientWork();
    ensureWorkingIndexes();
    return UpgradeResult::Upgraded;
}
