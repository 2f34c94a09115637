#include "StoreFixture.h"
#include "common/IniFile.h"
#include "common/VelaroError.h"
#include "store/PreparedSql.h"
#include <QFile>
#include <QSqlError>
#include <functional>
#include <gtest/gtest.h>

// The server kind against the real test server: what a team meets when the server, the account or
// the database is not as DBConfig.ini says, and when the server goes away.
class ServerDatabase : public testing::Test {
protected:
    void SetUp() override { VELARO_REQUIRE_PG_SERVER(); }
    PgServer &server() { return *PgServer::instance(); }
    QString openFailure(StoreFixture &f, const QString &customer)
    {
        try {
            f.db().OpenAccountDatabase(customer);
        } catch (const VelaroError &e) {
            EXPECT_FALSE(f.db().isOpen());
            EXPECT_EQ(f.db().openError(), e.text());
            return e.text();
        }
        ADD_FAILURE() << "opened";
        return QString();
    }
};

TEST_F(ServerDatabase, EachWayOfNotGettingInSaysWhatIsWrong)
{
    StoreFixture f(DbKind::Postgres);
    struct Case {
        const char *name;
        QString source, user, password;
        bool databaseExists;
        QStringList expect;
    };
    const QString here = QStringLiteral("%1:%2").arg(PgServer::host()).arg(server().port());
    // A port nobody listens on: the test server's own port is taken, so take another and leave it.
    const QString nobody = QStringLiteral("%1:%2").arg(PgServer::host()).arg(server().port() == 1 ? 2 : 1);
    // A name that never resolves (reserved for exactly that).
    const QString unknownHost = QStringLiteral("no-such-host.invalid:%1").arg(server().port());
    const Case cases[] = {
        {"unknown host",
         unknownHost,
         PgServer::user(),
         "",
         true,
         {"无法连接数据库服务器", unknownHost, "DBSource"}},
        {"refused connection",
         nobody,
         PgServer::user(),
         "",
         true,
         {"无法连接数据库服务器", nobody, "DBSource"}},
        {"refused password",
         here,
         PgServer::passwordUser(),
         "wrong",
         true,
         {"拒绝", PgServer::passwordUser(), "DBPassword"}},
        {"no password", here, PgServer::passwordUser(), "", true, {"拒绝", "DBuser"}},
        {"missing database", here, PgServer::user(), "", false, {"没有数据库 VLRO_9001", "createdb", here}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A customer whose database opens, so a failure must not leave it taking statements.
        f.server.forget("9000");
        f.server.prepare("9000");
        ASSERT_TRUE(f.db().OpenAccountDatabase("9000"));
        server().recreateDatabase("VLRO_9001");
        if (!c.databaseExists)
            server().dropDatabase("VLRO_9001");
        IniFile ini;
        ASSERT_TRUE(ini.load(f.home.file("DBConfig.ini")));
        ini.setValue("9001", "DBType", "1");
        ini.setValue("9001", "DBSource", c.source);
        ini.setValue("9001", "DBuser", c.user);
        ini.setValue("9001", "DBPassword", c.password);
        ASSERT_TRUE(ini.save(f.home.file("DBConfig.ini")));
        const QString text = openFailure(f, "9001");
        try {
            f.db().ExecSql("insert into 过滤表(内容) values('x')");
            ADD_FAILURE() << "the previous database took the statement";
        } catch (const VelaroError &e) {
            EXPECT_EQ(e.text(), "insert into 过滤表(内容) values('x') >> 数据库未打开：" + text);
        }
        for (const QString &part : c.expect)
            EXPECT_TRUE(text.contains(part)) << text.toStdString() << " lacks " << part.toStdString();
        // Nothing was created on the way.
        if (c.databaseExists) {
            QString error;
            EXPECT_TRUE(server().exec(
                "VLRO_9001", {"select 1/(1-count(*)) from pg_tables where schemaname='public'"}, &error))
                << error.toStdString();
        }
    }
    // The right password of a role that owns the database gets in and gets the tables.
    server().recreateDatabase("VLRO_9001");
    ASSERT_TRUE(server().admin({"ALTER DATABASE \"VLRO_9001\" OWNER TO " + PgServer::passwordUser()}));
    f.home.write("DBConfig.ini", QStringLiteral("[9001]\nDBType=1\nDBSource=%1\nDBuser=%2\nDBPassword=%3\n")
                                     .arg(here, PgServer::passwordUser(), PgServer::password())
                                     .toUtf8());
    ASSERT_TRUE(f.db().OpenAccountDatabase("9001"));
    EXPECT_EQ(f.count("系统信息"), 1);
}

TEST_F(ServerDatabase, TablesAreMadeInOneStepOrNotAtAll)
{
    StoreFixture f(DbKind::Postgres);
    f.server.prepare("9002");
    // A view already holding a name the schema needs makes the creation fail after the tables.
    ASSERT_TRUE(server().exec("VLRO_9002", {"CREATE VIEW v_history AS SELECT 1 AS x"}));
    const QString text = [&] {
        try {
            f.db().OpenAccountDatabase("9002");
        } catch (const VelaroError &e) {
            return e.text();
        }
        return QString();
    }();
    EXPECT_TRUE(text.contains("v_history")) << text.toStdString();
    EXPECT_FALSE(f.db().isOpen());
    QString error;
    EXPECT_TRUE(server().exec(
        "VLRO_9002",
        {"select 1/(1-count(*)) from pg_tables where schemaname='public'", "DROP VIEW v_history"}, &error))
        << error.toStdString();
    // Mended, the next login makes them.
    ASSERT_TRUE(f.db().OpenAccountDatabase("9002"));
    EXPECT_EQ(f.count("系统信息"), 1);
    EXPECT_EQ(f.count("类别表"), 4);
}

TEST_F(ServerDatabase, AServerThatGoesAwayFailsStatementsClearlyAndTheNextLoginWorksAgain)
{
    StoreFixture f(DbKind::Postgres);
    ASSERT_TRUE(f.open("9003"));
    f.db().ExecSql("insert into 过滤表(内容) values('保存了')");
    QSqlQuery &kept = f.db().prepared("insert into 过滤表(内容) values(?)");
    PreparedSql::exec(kept, {QStringLiteral("也保存了")});

    QString error;
    ASSERT_TRUE(server().stop(&error)) << error.toStdString();
    const std::pair<const char *, std::function<void()>> attempts[] = {
        {"statement", [&] { f.db().ExecSql("insert into 过滤表(内容) values('丢了')"); }},
        {"kept statement", [&] { PreparedSql::exec(kept, {QStringLiteral("丢了")}); }},
        {"transaction", [&] { f.db().inTransaction([&] { f.db().ExecSql("delete from 过滤表"); }); }},
    };
    for (const auto &[name, run] : attempts) {
        SCOPED_TRACE(name);
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const VelaroError &e) {
            EXPECT_TRUE(e.text().contains("与数据库服务器的连接已断开")) << e.text().toStdString();
        }
    }
    // While it is away, a login says the server cannot be reached.
    try {
        f.db().OpenAccountDatabase("9003");
        ADD_FAILURE() << "opened";
    } catch (const VelaroError &e) {
        EXPECT_TRUE(e.text().contains("无法连接数据库服务器")) << e.text().toStdString();
    }
    ASSERT_TRUE(server().start(&error)) << error.toStdString();
    ASSERT_TRUE(f.db().OpenAccountDatabase("9003"));
    EXPECT_EQ(f.scalar("select count(*) || ':' || min(内容) from 过滤表").toString(), "2:也保存了");
    EXPECT_EQ(f.count("系统信息"), 1);
}

// The file maintenance has nothing to work on: a desktop file left from before is not the data in
// use, and the session keeps its server connection.
TEST_F(ServerDatabase, FileMaintenanceLeavesTheServerDataAndAnOldFileAlone)
{
    StoreFixture f(DbKind::Sqlite);
    ASSERT_TRUE(f.open("9004"));
    f.db().ExecSql("insert into 过滤表(内容) values('旧文件里的')");
    ASSERT_TRUE(f.db().BackupDatabase(f.home.file("old.mdb")));
    f.db().closeMain();
    f.server.prepare("9004");
    ASSERT_TRUE(f.db().OpenAccountDatabase("9004"));
    ASSERT_EQ(f.db().DatabaseKind(), 1);
    f.db().ExecSql("insert into 过滤表(内容) values('服务器上的')");

    EXPECT_THROW(f.db().BackupDatabase(f.home.file("copy.mdb")), VelaroError);
    EXPECT_FALSE(QFile::exists(f.home.file("copy.mdb")));
    EXPECT_FALSE(f.db().CompactDatabaseFile());
    EXPECT_FALSE(f.db().RestoreDatabase(f.home.file("old.mdb")));
    ASSERT_EQ(f.prompter.texts().size(), 1);
    EXPECT_TRUE(f.prompter.texts()[0].startsWith("恢复失败，错误信息为:　"))
        << f.prompter.texts()[0].toStdString();
    EXPECT_TRUE(f.db().isOpen());
    EXPECT_EQ(f.scalar("select count(*) || ':' || min(内容) from 过滤表").toString(), "1:服务器上的");
}

TEST_F(ServerDatabase, EachOperatorKeepsItsOwnSendListAndDraftAcrossRestartsAndUpgrades)
{
    StoreFixture a(DbKind::Postgres);
    ASSERT_TRUE(a.open("9003"));
    // A second operator on its own machine, pointed at the same database.
    auto b = std::make_unique<StoreFixture>(DbKind::Postgres);
    {
        IniFile ini;
        ASSERT_TRUE(ini.load(a.home.file("DBConfig.ini")));
        ASSERT_TRUE(ini.save(b->home.file("DBConfig.ini")));
    }
    ASSERT_TRUE(b->db().OpenAccountDatabase("9003"));
    a.db().ExecSql("insert into 发送缓存表(号码,内容) values('13800000001',1)");
    a.db().ExecSql("update 临时发送内容表 set 内容='甲的草稿'");
    b->db().ExecSql("insert into 发送缓存表(号码,内容) values('13900000002',1)");
    EXPECT_EQ(a.scalar("select string_agg(号码, ',') from 发送缓存表").toString(), "13800000001");
    EXPECT_EQ(b->scalar("select string_agg(号码, ',') from 发送缓存表").toString(), "13900000002");
    EXPECT_EQ(b->scalar("select 内容 from 临时发送内容表").toString(), "");
    // The shared tables stay one: what one operator stores the other sees.
    a.db().ExecSql("insert into 历史表(群发编号,号码,状态) values('M1','13800000001','成功')");
    EXPECT_EQ(b->count("历史表"), 1);
    // New objects go to the shared schema even while an operator's own tables come first.
    b->db().ExecSql("create table 共享表 (x integer)");
    EXPECT_TRUE(a.db().tableNames().contains("共享表"));

    // A newer version changes a shared working table: each operator's copy follows at its next
    // open and keeps its rows; a restarted operator finds its list and draft again.
    ASSERT_TRUE(server().exec("VLRO_9003", {"alter table public.发送缓存表 add column 备注 text",
                                            "alter table public.发送历史缓存表 add column 备注 text"}));
    qputenv("VELARO_HOME", QFile::encodeName(a.home.path()));
    ASSERT_TRUE(a.db().OpenAccountDatabase("9003"));
    EXPECT_EQ(a.scalar("select 号码||'/'||coalesce(备注,'-') from 发送缓存表").toString(), "13800000001/-");
    EXPECT_EQ(a.scalar("select 内容 from 临时发送内容表").toString(), "甲的草稿");
    // The send copies the list column for column, as the shared tables have them.
    a.db().ExecSql("insert into 发送历史缓存表 select * from 发送缓存表");
    EXPECT_EQ(a.count("发送历史缓存表"), 1);
}
