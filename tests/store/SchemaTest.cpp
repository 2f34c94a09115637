#include "StoreFixture.h"
#include "common/ProgramVersion.h"
#include "common/VelaroError.h"
#include "store/DatabaseFiles.h"
#include "store/SchemaManager.h"
#include <QDir>
#include <QFile>
#include <QSqlRecord>
#include <gtest/gtest.h>
#include <map>

namespace {

class SchemaOnBoth : public OnBothDbKinds {};
INSTANTIATE_TEST_SUITE_P(Kinds, SchemaOnBoth, VELARO_BOTH_DB_KINDS);

// Builds a customer database from a fixture script instead of the template: a file, or on the
// server the same script in the server's types, in the database the customer opens.
void installFixture(StoreFixture &f, const QString &customer, const QString &fixture)
{
    const QString script = QStringLiteral(VELARO_SOURCE_DIR "/tests/store/fixtures/") + fixture;
    if (f.onServer()) {
        f.server.prepare(customer);
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList statements;
        for (const QString &s : DatabaseFiles::splitStatements(QString::fromUtf8(file.readAll())))
            statements << DatabaseFiles::toServerForm(s);
        QString error;
        ASSERT_TRUE(PgServer::instance()->exec("VLRO_" + customer, statements, &error))
            << error.toStdString();
        return;
    }
    QDir().mkpath(f.home.file(customer));
    DatabaseFiles::buildDatabaseFile(f.home.file(customer + "/tvgp_sms.mdb"), {script}, 0);
}

// Column names of every table and view, for comparing two databases' shapes.
std::map<QString, QStringList> shape(AccountDatabase &db)
{
    std::map<QString, QStringList> out;
    const QStringList names = db.mainConnection().tables(QSql::AllTables);
    for (const QString &t : names) {
        if (t.startsWith("sqlite_") || t.contains('.'))
            continue;
        const QSqlRecord r = db.mainConnection().record(t);
        QStringList cols;
        for (int i = 0; i < r.count(); ++i)
            cols << r.fieldName(i);
        out[t] = cols;
    }
    return out;
}

// The indexes made by statements (not those behind a primary key).
QStringList indexes(StoreFixture &f)
{
    QStringList out;
    QSqlQuery q = f.db().newQuery();
    q.exec(f.onServer()
               ? "select indexname from pg_indexes where schemaname='public' and indexname not like "
                 "'%_pkey' order by indexname"
               : "select name from sqlite_master where type='index' and sql is not null order by name");
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// A column's declared type in one spelling for both kinds: "text", "varchar(255)".
QString columnType(StoreFixture &f, const QString &table, const QString &column)
{
    QSqlQuery q = f.db().newQuery();
    q.prepare(f.onServer() ? "select format_type(atttypid, atttypmod) from pg_attribute where attrelid = "
                             "to_regclass(?) and attname = ? and not attisdropped"
                           : "select type from pragma_table_info(?) where name = ?");
    q.addBindValue(f.onServer() ? SqlDialect::quoteIdent(table) : table);
    q.addBindValue(column);
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString().toLower().replace("character varying", "varchar");
}

} // namespace

TEST(Schema, VersionNumbers)
{
    struct {
        const char *text;
        std::optional<int> n;
    } cases[] = {{"1.0", 10}, {"3.5", 35}, {"4.1", 41}, {"4.10", 410}, {"5.0", 50},
                 {"4.a", std::nullopt}, {"", std::nullopt}, {"-4.1", std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(versionNumber(c.text), c.n) << c.text;
}

TEST_P(SchemaOnBoth, FreshDatabaseIsCurrent)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("1"));
    EXPECT_EQ(f.dm->schema().UpgradeDatabase(), SchemaManager::UpgradeResult::Current);
    EXPECT_TRUE(f.prompter.texts().isEmpty());
}

TEST_P(SchemaOnBoth, VersionOneDatabaseComesUpToTheTemplateShapeKeepingItsData)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("template"));
    const auto want = shape(f.db());
    const auto wantIdx = indexes(f);
    ASSERT_FALSE(want.empty());

    installFixture(f, "old", "main_v10.sql");
    ASSERT_TRUE(f.open("old"));
    f.dm->schema().RebuildUserView();
    ASSERT_EQ(f.dm->schema().UpgradeDatabase(), SchemaManager::UpgradeResult::Upgraded);
    f.dm->schema().RebuildUserView();

    EXPECT_EQ(f.scalar("select 数据库版本号 from 系统信息").toString(), "4.1");
    EXPECT_EQ(f.count("系统信息"), 1);
    auto got = shape(f.db());
    for (const auto &[table, cols] : want) {
        SCOPED_TRACE(table.toStdString());
        ASSERT_TRUE(got.count(table));
        QStringList a = got[table], b = cols;
        a.sort();
        b.sort();
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(indexes(f), wantIdx);

    // Rows survive; new columns take their defaults; the composition is reset.
    EXPECT_EQ(f.scalar("select 姓名 from v_user where 手机='13812345678'").toString(), "张三");
    EXPECT_EQ(f.scalar("select 是农历 from 用户表 where 姓名='张三'").toString(), "0");
    f.db().ExecSql("insert into 用户表(类别,手机,姓名) values('01','13900000000','李四')");
    EXPECT_EQ(f.scalar("select 是农历 from 用户表 where 姓名='李四'").toString(), "0");
    EXPECT_EQ(f.scalar("select 类型 from 要发缓存表").toString(), "普通");
    EXPECT_EQ(f.scalar("select 组别 from 要发缓存表").toString(), "北京");
    EXPECT_EQ(f.scalar("select 内容 from v_history where 群发编号='M1'").toString(), "新年好");
    EXPECT_EQ(f.scalar("select count(*)||'/'||max(编号)||'/'||max(内容) from 临时发送内容表").toString(), "1/1/");
    // The row identifier keeps counting after the rebuild.
    EXPECT_EQ(f.scalar("select max(编号) from 用户表").toInt(), 2);

    EXPECT_EQ(f.dm->schema().UpgradeDatabase(), SchemaManager::UpgradeResult::Current);
}

TEST_P(SchemaOnBoth, StoredVersionDecidesWhichStepsRun)
{
    StoreFixture f(GetParam());
    struct Case {
        const char *stored;
        SchemaManager::UpgradeResult result;
        bool compositionReset;
    } cases[] = {
        {"3.4", SchemaManager::UpgradeResult::Upgraded, true},
        {"3.5", SchemaManager::UpgradeResult::Upgraded, false},
        {"4.1", SchemaManager::UpgradeResult::Current, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(f.open(QString("c") + c.stored));
        f.db().ExecSql(QString("update 系统信息 set 数据库版本号='%1'").arg(c.stored));
        // The steps work on the shared tables; on the server each client's draft is its own copy.
        const QString draft = f.onServer() ? "public.临时发送内容表" : "临时发送内容表";
        f.db().ExecSql("update " + draft + " set 内容='草稿'");
        EXPECT_EQ(f.dm->schema().UpgradeDatabase(), c.result);
        EXPECT_EQ(f.scalar("select 内容 from " + draft).toString(), c.compositionReset ? "" : "草稿");
        EXPECT_EQ(f.scalar("select 数据库版本号 from 系统信息").toString(), "4.1");
    }
    EXPECT_EQ(f.exitRequests, 0);
}

TEST_P(SchemaOnBoth, IncompatibleVersionsEndTheProgramWithoutChanges)
{
    const QString message = "系统版本不匹配, 无法更新, 请彻底删除原数据重新安装, 并确保您使用的程序是最新版本";
    for (const char *stored : {"4.2", "4.a", "4.10", ""}) {
        SCOPED_TRACE(stored);
        StoreFixture f(GetParam());
        ASSERT_TRUE(f.open("1"));
        f.db().ExecSql(QString("update 系统信息 set 数据库版本号='%1'").arg(stored));
        f.db().ExecSql("update 临时发送内容表 set 内容='草稿'");
        EXPECT_EQ(f.dm->schema().UpgradeDatabase(), SchemaManager::UpgradeResult::Incompatible);
        EXPECT_EQ(f.prompter.texts(), QStringList{message});
        EXPECT_EQ(f.exitRequests, 1);
        EXPECT_EQ(f.scalar("select 数据库版本号 from 系统信息").toString(), stored);
        EXPECT_EQ(f.scalar("select 内容 from 临时发送内容表").toString(), "草稿");
    }
}

TEST_P(SchemaOnBoth, FailingStepLeavesTheDatabaseAsItWas)
{
    StoreFixture f(GetParam());
    installFixture(f, "old", "main_v10.sql");
    ASSERT_TRUE(f.open("old"));
    // Without v_history the "drop view v_history" step fails.
    f.db().ExecSql("drop view v_history");
    try {
        f.dm->schema().UpgradeDatabase();
        ADD_FAILURE() << "no error";
    } catch (const VelaroError &e) {
        EXPECT_TRUE(e.text().startsWith(" drop view v_history  >> ")) << e.text().toStdString();
    }
    EXPECT_FALSE(f.db().tableNames().contains("系统信息"));
    EXPECT_FALSE(f.db().mainConnection().record("用户表").contains("是农历"));
    EXPECT_EQ(f.scalar("select 内容 from 临时发送内容表").toString(), "上次没发完的内容");
    // Mended, the next start upgrades from the same version.
    f.db().ExecSql("CREATE VIEW v_history AS SELECT 编号 FROM 历史表");
    EXPECT_EQ(f.dm->schema().UpgradeDatabase(), SchemaManager::UpgradeResult::Upgraded);
}

TEST_P(SchemaOnBoth, CustomColumnsJoinTheContactTableAndView)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("1"));
    auto &schema = f.dm->schema();
    EXPECT_EQ(schema.GetCustomColumnList(), "");
    struct {
        QString name;
        int kind;
        QString type;
    } cols[] = {{"爱好", 1, "Text"}, {"公司", 0, "varchar(255)"}, {"it's \"odd\"", 0, "varchar(255)"}};
    for (const auto &c : cols) {
        schema.AddCustomColumn(c.name, c.kind);
        f.db().ExecSql(QString("insert into 自定义名片列(名称,类型) values(%1,%2)").arg(SqlDialect::quote(c.name)).arg(c.kind));
    }
    schema.AddCustomColumn("ignored", 2);
    schema.RebuildUserView();
    EXPECT_EQ(schema.GetCustomColumnList(), ",爱好,公司,it's \"odd\"");
    for (const auto &c : cols)
        EXPECT_EQ(columnType(f, "用户表", c.name), c.type.toLower());
    EXPECT_FALSE(f.db().mainConnection().record("用户表").contains("ignored"));
    const QSqlRecord view = f.db().mainConnection().record("v_user");
    EXPECT_EQ(view.indexOf("爱好"), view.indexOf("到期时间") + 1);
    EXPECT_EQ(view.fieldName(view.count() - 1), "it's \"odd\"");
}

TEST(Schema, PhraseDatabaseIsBuiltWithGreetingsAndHolidays)
{
    StoreFixture f;
    QSqlDatabase p = f.db().phraseConnection();
    ASSERT_TRUE(p.isOpen());
    QSqlQuery q(p);
    ASSERT_TRUE(q.exec("select count(*) from 短语表 a join 分类表 b on a.类编码=b.编号 where b.类别='生日祝福'") && q.next());
    EXPECT_GE(q.value(0).toInt(), 5);
    ASSERT_TRUE(q.exec("select 节日名称 from 节日表 where 农历=1 and 月=1 and 日=1") && q.next());
    EXPECT_EQ(q.value(0).toString(), "春节");
    ASSERT_TRUE(q.exec("select 节日名称 from 节日表 where 农历=0 and 月=10 and 日=1") && q.next());
    EXPECT_EQ(q.value(0).toString(), "国庆节");
    EXPECT_TRUE(QFile::exists(f.home.file("rcyy.mdb")));
}

// The server's tables come from the same script as the template: the same tables and views with
// the same columns in the same order (the server spells unquoted Latin names in lower case), the
// same indexes and the same rows.
TEST(Schema, ServerTablesMatchTheTemplate)
{
    VELARO_REQUIRE_PG_SERVER();
    auto describe = [](StoreFixture &f) {
        QStringList out;
        for (const auto &[table, cols] : shape(f.db()))
            if (!table.startsWith("pg_") && !table.startsWith("sql_")) // the server's catalog
                out << table + "(" + cols.join(",").toLower() + ")";
        out << indexes(f);
        QSqlQuery q = f.db().newQuery();
        f.db().ExecSqlOn(
            q, "select 编码 || '/' || 名称 || '/' || 父级 || '/' || 全名 from 类别表 order by 编码", true);
        while (q.next())
            out << q.value(0).toString();
        out << f.scalar("select count(*) || '/' || max(编号) from 临时发送内容表").toString();
        return out.join("\n").toStdString();
    };
    StoreFixture file(DbKind::Sqlite), server(DbKind::Postgres);
    ASSERT_TRUE(file.open("1"));
    ASSERT_TRUE(server.open("1"));
    const std::string want = describe(file);
    EXPECT_GT(std::count(want.begin(), want.end(), '\n'), 20);
    EXPECT_EQ(describe(server), want);
}

// A database from before the stop list gets it at the next session start, and nothing else of it
// changes; one that has it keeps its rows.
TEST_P(SchemaOnBoth, StopListTableIsAddedAtSessionStartWhenMissing)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("1"));
    ASSERT_EQ(f.count("退订表"), 0);
    EXPECT_EQ(columnType(f, "退订表", "号码"), "varchar(30)");
    EXPECT_EQ(columnType(f, "退订表", "加入时间"), "varchar(20)");

    f.db().ExecSql("drop table 退订表");
    f.db().ExecSql("insert into 过滤表(内容) values('发票')");
    f.db().ExecSql("insert into 用户表(类别,手机,姓名) values('01','13800000001','张三')");
    auto before = shape(f.db());
    const QStringList indexesBefore = indexes(f);
    ASSERT_FALSE(before.count("退订表"));

    ASSERT_TRUE(f.open("1"));
    auto after = shape(f.db());
    ASSERT_TRUE(after.count("退订表"));
    QStringList cols = after["退订表"];
    cols.sort();
    EXPECT_EQ(cols, (QStringList{"加入时间", "号码"}));
    after.erase("退订表");
    EXPECT_EQ(after, before);
    EXPECT_EQ(indexes(f), indexesBefore);
    EXPECT_EQ(f.scalar("select 内容 from 过滤表").toString(), "发票");
    EXPECT_EQ(f.scalar("select 姓名 from 用户表 where 手机='13800000001'").toString(), "张三");
    EXPECT_EQ(f.scalar("select 数据库版本号 from 系统信息").toString(), TDataM::GetProgramVersion(false));
    EXPECT_EQ(f.dm->schema().UpgradeDatabase(), SchemaManager::UpgradeResult::Current);

    // The number is the key, and the rows stay from one session to the next.
    f.db().ExecSql("insert into 退订表(号码,加入时间) values('13800000002','2008-05-04 13:02:09')");
    EXPECT_THROW(
        f.db().ExecSql("insert into 退订表(号码,加入时间) values('13800000002','2008-05-05 08:00:00')"),
        VelaroError);
    ASSERT_TRUE(f.open("1"));
    EXPECT_EQ(f.scalar("select 号码||' '||加入时间 from 退订表").toString(),
              "13800000002 2008-05-04 13:02:09");
}
