/*
 * Tests the per-customer account database layer through StoreFixture. Opening a customer number
 * creates or reuses its database, either as a file under the home folder or on a server, and fills
 * a new one from the template. Bad customer numbers, configs and files must raise clear errors.
 * Parameterized suites run the same checks on both database kinds, while file-only tests cover
 * backup, restore, compaction and file modes. A failed open must leave nothing open and make later
 * statements fail with the stored reason. SqlDialect is checked both as the text each kind
 * generates and by running its forms on the open database.
 */
#include "StoreFixture.h"
#include "common/HomeFolder.h"
#include "common/VelaroError.h"
#include "store/PreparedSql.h"
#include "store/SchemaManager.h"
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Returns an empty array when the file cannot be opened, so a missing file and an empty one
// compare equal; the tests only use it to compare contents before and after an operation.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Each TEST_P on this suite runs once per database kind listed in VELARO_BOTH_DB_KINDS, and
// GetParam() hands that kind to StoreFixture.
class AccountDatabaseOnBoth : public OnBothDbKinds {};
INSTANTIATE_TEST_SUITE_P(Kinds, AccountDatabaseOnBoth, VELARO_BOTH_DB_KINDS);

} // namespace

TEST_P(AccountDatabaseOnBoth, NewCustomerGetsTheTemplateTablesWithOneVersionRow)
{
    StoreFixture f(GetParam());
    // A new customer number creates the database. On the file kind it lives at
    // <customer>/tvgp_sms.mdb with the template file in the home folder, and DatabaseKind is 0. On
    // the server kind there is no path and DatabaseKind is 1.
    ASSERT_TRUE(f.open("10086"));
    if (f.onServer()) {
        EXPECT_TRUE(f.db().DatabasePath().isEmpty());
        EXPECT_EQ(f.db().DatabaseKind(), 1);
    } else {
        EXPECT_EQ(f.db().DatabasePath(), f.home.file("10086/tvgp_sms.mdb"));
        EXPECT_TRUE(QFile::exists(f.home.file("sms_template.dat")));
        EXPECT_EQ(f.db().DatabaseKind(), 0);
    }
    // The template gives exactly one version row holding the short program version, four top-level
    // categories with parent '0', and one row in 临时发送内容表.
    EXPECT_EQ(f.count("系统信息"), 1);
    EXPECT_EQ(f.scalar("select 数据库版本号 from 系统信息").toString(), TDataM::GetProgramVersion(false));
    EXPECT_EQ(f.count("类别表 where 编码 in ('01','02','03','04') and 父级='0'"), 4);
    EXPECT_EQ(f.count("临时发送内容表"), 1);

    // Opening the same customer again must not add a second version row, so the template is
    // applied only to a new database.
    ASSERT_TRUE(f.open("10086"));
    EXPECT_EQ(f.count("系统信息"), 1);
    // Another customer gets another database.
    f.db().ExecSql("insert into 过滤表(内容) values('只在10086')");
    // The row just inserted for 10086 must not be visible after switching to 20000, which shows
    // each customer gets a database of its own.
    ASSERT_TRUE(f.open("20000"));
    EXPECT_EQ(f.count("过滤表"), 0);
    if (!f.onServer())
        EXPECT_TRUE(QFile::exists(f.home.file("20000/tvgp_sms.mdb")));
}

TEST(AccountDatabase, BadInputRaisesClearErrorsAndTouchesNothing)
{
    StoreFixture f;
    // This file exists but is not a database. Its bytes are captured so the test can prove that
    // failed opens leave it untouched.
    f.home.write("555/tvgp_sms.mdb", "this is not a database at all, just some text bytes.........");
    const QByteArray before = readAll(f.home.file("555/tvgp_sms.mdb"));

    // Each case gives the customer, the DBConfig.ini text to write first (null for none), and a
    // piece of text the thrown error must contain.
    struct Case {
        const char *customer;
        const char *dbconfig;
        const char *expect;
    } cases[] = {
        {"555", nullptr, "无法打开数据库文件"},
        {"../evil", nullptr, "客户编号"},
        {"", nullptr, "客户编号"},
        {"777", "[777]\nDBType=abc\n", "DBType"},
        {"777", "[777]\nDBType=5\n", "DBType"},
        {"777", "[777]\nDBType=1\nDBSource=127.0.0.1:notaport\n", "数据库服务器"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.customer);
        // The config is removed before each case so that one case's DBType cannot leak into the
        // next.
        QFile::remove(f.home.file("DBConfig.ini"));
        if (c.dbconfig)
            f.home.write("DBConfig.ini", c.dbconfig);
        try {
            f.db().OpenAccountDatabase(QString::fromUtf8(c.customer));
            // Reaching this line means the open returned instead of throwing, which every case
            // forbids.
            ADD_FAILURE() << "opened";
        } catch (const VelaroError &e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.expect))) << e.text().toStdString();
        }
        // Whatever the failure, the layer must end with no database open.
        EXPECT_FALSE(f.db().isOpen());
    }
    EXPECT_EQ(readAll(f.home.file("555/tvgp_sms.mdb")), before);
    // The path-escaping customer number must not leave a folder named evil in the home folder.
    EXPECT_FALSE(QDir(f.home.file("evil")).exists());
}

TEST(AccountDatabase, AFailedOpenLeavesNoDatabaseOpenAndLaterStatementsNameItsReason)
{
    StoreFixture f;
    f.home.write("555/tvgp_sms.mdb", "this is not a database at all, just some text bytes.........");
    const std::pair<const char *, const char *> cases[] = {
        {"555", nullptr},
        {"../evil", nullptr},
        {"777", "[777]\nDBType=5\n"},
    };
    for (const auto &[customer, dbconfig] : cases) {
        SCOPED_TRACE(customer);
        QFile::remove(f.home.file("DBConfig.ini"));
        // Each case starts from a good open of 10086. The checks below then show that a failed
        // open also drops the earlier connection instead of keeping it.
        ASSERT_TRUE(f.db().OpenAccountDatabase("10086"));
        if (dbconfig)
            f.home.write("DBConfig.ini", dbconfig);
        QString reason;
        try {
            f.db().OpenAccountDatabase(QString::fromUtf8(customer));
        } catch (const VelaroError &e) {
            reason = e.text();
        }
        ASSERT_FALSE(reason.isEmpty());
        // The thrown reason is also kept, word for word, as openError.
        EXPECT_EQ(f.db().openError(), reason);
        // The previous customer's database must not take this customer's data.
        EXPECT_FALSE(f.db().isOpen());
        EXPECT_TRUE(f.db().DatabasePath().isEmpty());
        // Each later operation must throw its own statement head, then the not-open message, then
        // the stored reason; inTransaction reports BEGIN as its head.
        const std::pair<QString, std::function<void()>> later[] = {
            {"select 1 >> ", [&] { f.db().ExecSql("select 1"); }},
            {"BEGIN >> ", [&] { f.db().inTransaction([] {}); }},
        };
        for (const auto &[head, run] : later) {
            try {
                run();
                ADD_FAILURE() << head.toStdString();
            } catch (const VelaroError &e) {
                EXPECT_EQ(e.text(), head + "数据库未打开：" + reason);
            }
        }
    }
    QFile::remove(f.home.file("DBConfig.ini"));
    ASSERT_TRUE(f.db().OpenAccountDatabase("10086"));
    // A successful open clears the stored reason.
    EXPECT_TRUE(f.db().openError().isEmpty());
}

TEST(AccountDatabase, GarbageDbConfigSectionOfAnotherCustomerStillOpensTheFile)
{
    StoreFixture f;
    // The config holds non-text bytes and a section for another customer only. It therefore gives
    // nothing for 123, and the open falls back to the file kind, 0.
    f.home.write("DBConfig.ini", "\x01\x02\xff\xfe[other]\nDBType=1\n");
    ASSERT_TRUE(f.db().OpenAccountDatabase("123"));
    EXPECT_EQ(f.db().DatabaseKind(), 0);
}

TEST(AccountDatabase, MissingOrStaleTemplateIsRebuilt)
{
    StoreFixture f;
    // A template with garbage content is rebuilt, so the new database still gets its one row in
    // 临时发送内容表. A deleted template is recreated when the next new customer is opened.
    f.home.write("sms_template.dat", "garbage");
    ASSERT_TRUE(f.db().OpenAccountDatabase("1"));
    EXPECT_EQ(f.count("临时发送内容表"), 1);
    QFile::remove(f.home.file("sms_template.dat"));
    ASSERT_TRUE(f.db().OpenAccountDatabase("2"));
    EXPECT_TRUE(QFile::exists(f.home.file("sms_template.dat")));
}

TEST_P(AccountDatabaseOnBoth, ExecSqlErrorTextIsStatementAndMessage)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("1"));
    try {
        // The error text is the statement, then " >> ", then the driver's message. The message
        // differs by kind, so only the shared head and a kind-specific phrase are checked.
        f.db().ExecSql("select * from 没有这个表", true);
        ADD_FAILURE();
    } catch (const VelaroError &e) {
        EXPECT_TRUE(e.text().startsWith("select * from 没有这个表 >> ")) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(f.onServer() ? "does not exist" : "no such table"))
            << e.text().toStdString();
        // A plain statement error is not taken for a lost server.
        EXPECT_FALSE(e.text().contains("连接已断开")) << e.text().toStdString();
    }
    // A failed statement must not spoil later ones. AdoQ holds the result of the latest ExecSql,
    // and with the template codes sorted '01' comes first.
    f.db().ExecSql("select 编码 from 类别表 order by 编码", true);
    ASSERT_TRUE(f.db().AdoQ().next());
    EXPECT_EQ(f.db().AdoQ().value(0).toString(), "01");
}

TEST(SqlDialect, BothFormsOfEveryPair)
{
    // Kind 0 gives the file form and kind 1 the server form; each row pairs the text both kinds
    // generate for the same call.
    const SqlDialect file(0), server(1);
    struct Row {
        QString fileForm, serverForm;
    } rows[] = {
        {file.leftChars("号码", 3), server.leftChars("号码", 3)},
        {file.folderTop(), server.folderTop()},
        {file.first120("'abc'"), server.first120("'abc'")},
        {file.dateText("时间"), server.dateText("时间")},
        {file.intValue(), server.intValue()},
        {file.containedIn("'x'"), server.containedIn("'x'")},
        {file.addContactColumn("爱好", 1), server.addContactColumn("爱好", 1)},
        {file.addContactColumn("a\"b", 0), server.addContactColumn("a\"b", 0)},
    };
    // For example, folderTop keeps the first two characters of 编码. addContactColumn maps flag 1 to
    // Text and 0 to varchar(255), and doubles any double quote in the column name, so a"b becomes
    // "a""b".
    const Row expected[] = {
        {"leftstr(号码,3)", "left(号码,3)"},
        {"substr(编码,1,2)", "left(编码,2)"},
        {"substr('abc',1,120)", "left('abc',120)"},
        {"substr(时间,1,10)", "substr(时间,1,10)"},
        {"cast(编码 as integer)", "cast(编码 as int)"},
        {"instr('x',内容)>0", "strpos('x',内容)>0"},
        {" alter table 用户表  ADD COLUMN \"爱好\" Text ", " alter table 用户表  ADD COLUMN \"爱好\" Text "},
        {" alter table 用户表  ADD COLUMN \"a\"\"b\" varchar(255) ",
         " alter table 用户表  ADD COLUMN \"a\"\"b\" varchar(255) "},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].fileForm, expected[i].fileForm);
        EXPECT_EQ(rows[i].serverForm, expected[i].serverForm);
    }
    // quote wraps the text in single quotes and doubles each embedded single quote.
    EXPECT_EQ(SqlDialect::quote("O'Brien's"), "'O''Brien''s'");
}

class SqlDialectOnBoth : public OnBothDbKinds {};
INSTANTIATE_TEST_SUITE_P(Kinds, SqlDialectOnBoth, VELARO_BOTH_DB_KINDS);

TEST_P(SqlDialectOnBoth, FormsOfTheOpenKindRunOnIt)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("1"));
    const SqlDialect &d = f.db().dialect();
    // dialect() must match the kind that is actually open.
    EXPECT_EQ(d.isServer(), f.onServer());
    f.db().ExecSql("insert into 用户表(手机,类别,姓名) values('13812345678','0301','x')");
    f.db().ExecSql("insert into 历史表(号码,时间,内容) values('13812345678','2008-05-04 13:02:09',7)");
    EXPECT_EQ(f.scalar("select " + d.leftChars("手机", 3) + " from 用户表").toString(), "138");
    // leftChars counts characters, not bytes: taking three from '中文abc' gives '中文a'.
    EXPECT_EQ(f.scalar("select " + d.leftChars("'中文abc'", 3)).toString(), "中文a");
    // The user row's category '0301' gives the folder top '03'.
    EXPECT_EQ(f.scalar("select " + d.folderTop("类别") + " from 用户表").toString(), "03");
    // A 200-character literal is cut to exactly 120 characters.
    EXPECT_EQ(f.scalar("select " + d.first120(SqlDialect::quote(QString(200, 'x')))).toString().size(), 120);
    EXPECT_EQ(f.scalar("select " + d.dateText("时间") + " from 历史表").toString(), "2008-05-04");
    // intValue casts 编码 to an integer, so the template codes '01' to '04' give a maximum of 4.
    EXPECT_EQ(f.scalar("select max(" + d.intValue() + ") from 类别表").toInt(), 4);
    // 内容 was stored as the number 7 and is cast to text here, so '今天是7号' contains '7' and exactly
    // one row matches.
    EXPECT_EQ(f.count("历史表 where " + d.containedIn("'今天是7号'", "cast(内容 as text)")), 1);
}

TEST(AccountDatabase, BackupNamesTheFileByTimeAndNeverOverwrites)
{
    StoreFixture f;
    ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
    f.db().ExecSql("insert into 用户表(手机,类别,姓名) values('13800000000','01','甲')");
    // With no path, the backup goes into <customer>/backup under a name built from the time the
    // fixture supplies.
    ASSERT_TRUE(f.db().BackupDatabase());
    const QString backup = f.home.file("42/backup/20080504130209.mdb");
    ASSERT_TRUE(QFile::exists(backup));
    const QByteArray first = readAll(backup);
    f.db().ExecSql("insert into 用户表(手机,类别,姓名) values('13900000000','01','乙')");
    // A second backup in the same moment would take the same name, so it is refused and the first
    // file stays byte for byte.
    EXPECT_FALSE(f.db().BackupDatabase());
    EXPECT_EQ(readAll(backup), first);
    {
        // The backup is opened as a plain SQLite file to show it is a whole database holding only
        // the one row present when it was taken.
        QSqlDatabase b = QSqlDatabase::addDatabase("QSQLITE", "backup_check");
        b.setDatabaseName(backup);
        ASSERT_TRUE(b.open());
        QSqlQuery q(b);
        ASSERT_TRUE(q.exec("select count(*) from 用户表") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase("backup_check");
    const QString chosen = f.home.file("chosen.mdb");
    // An explicit target path is used exactly as given.
    EXPECT_TRUE(f.db().BackupDatabase(chosen));
    EXPECT_TRUE(QFile::exists(chosen));
}

TEST(AccountDatabase, RestoreReplacesOnlyWithACustomerDatabase)
{
    StoreFixture f;
    ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
    f.db().ExecSql("insert into 用户表(手机,类别,姓名) values('13800000000','01','备份里的人')");
    ASSERT_TRUE(f.db().BackupDatabase(f.home.file("good.mdb")));
    f.db().ExecSql("delete from 用户表");
    f.db().ExecSql("insert into 用户表(手机,类别,姓名) values('13900000000','01','现在的人')");
    int restored = 0;
    // onRestored counts successful restores, and none of the bad files below may trigger it.
    f.db().onRestored = [&] { ++restored; };

    // Not a customer database: a text file, and an SQLite file of another kind.
    f.home.write("notes.txt", "hello");
    {
        QSqlDatabase o = QSqlDatabase::addDatabase("QSQLITE", "other_kind");
        o.setDatabaseName(f.home.file("other.db"));
        ASSERT_TRUE(o.open());
        QSqlQuery(o).exec("create table t(x)");
        o.close();
    }
    QSqlDatabase::removeDatabase("other_kind");
    // A text file, an SQLite file without the customer tables, and a missing path must each be
    // refused with exactly one prompt. Each must also leave the database closed and keep the
    // current data for the reopen.
    for (const char *bad : {"notes.txt", "other.db", "missing.mdb"}) {
        SCOPED_TRACE(bad);
        f.prompter.clear();
        EXPECT_FALSE(f.db().RestoreDatabase(f.home.file(bad)));
        ASSERT_EQ(f.prompter.texts().size(), 1);
        EXPECT_TRUE(f.prompter.texts()[0].startsWith("恢复失败，错误信息为:　")) << f.prompter.texts()[0].toStdString();
        EXPECT_FALSE(f.db().isOpen());
        ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
        EXPECT_EQ(f.scalar("select 姓名 from 用户表").toString(), "现在的人");
    }
    EXPECT_EQ(restored, 0);

    // A real backup replaces the data and fires onRestored once. It leaves the database closed for
    // the caller to reopen and keeps the source file.
    EXPECT_TRUE(f.db().RestoreDatabase(f.home.file("good.mdb")));
    EXPECT_EQ(restored, 1);
    EXPECT_FALSE(f.db().isOpen());
    ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
    EXPECT_EQ(f.scalar("select 姓名 from 用户表").toString(), "备份里的人");
    EXPECT_TRUE(QFile::exists(f.home.file("good.mdb")));
}

TEST(AccountDatabase, RestoreAndCompactRefuseAFileInUseElsewhere)
{
    StoreFixture f;
    ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
    ASSERT_TRUE(f.db().BackupDatabase(f.home.file("good.mdb")));
    f.db().ExecSql("insert into 用户表(手机,类别,姓名) values('13900000000','01','现在的人')");
    // Closing this connection leaves the one opened below as the only user of the file.
    f.db().closeMain();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other_program");
        other.setDatabaseName(f.home.file("42/tvgp_sms.mdb"));
        ASSERT_TRUE(other.open());
        // The active select keeps a read open on the file while compaction and restore are tried.
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec("select count(*) from 用户表") && q.next());
        EXPECT_FALSE(f.db().CompactDatabaseFile(f.home.file("42/tvgp_sms.mdb")));
        EXPECT_FALSE(f.db().RestoreDatabase(f.home.file("good.mdb")));
        // Only the restore prompts; the refused compaction adds no prompt.
        ASSERT_EQ(f.prompter.texts().size(), 1);
        EXPECT_TRUE(f.prompter.texts()[0].startsWith("恢复失败，错误信息为:　"));
        // finish() releases the open read before the connection is closed and removed.
        q.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase("other_program");
    ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
    // Nothing was replaced. Had the restore gone through, the backup taken before the insert would
    // give 0 rows instead of 1.
    EXPECT_EQ(f.scalar("select count(*) from 用户表").toInt(), 1);
}

TEST(AccountDatabase, CompactionShrinksAndKeepsRows)
{
    StoreFixture f;
    ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
    // Inserting 3000 rows of 200 characters in one transaction, then deleting all but rowids 1 to
    // 10, leaves plenty of free space for compaction to reclaim.
    f.db().inTransaction([&] {
        for (int i = 0; i < 3000; ++i)
            f.db().ExecSql(QString("insert into 收信表(源号码,内容) values('1','%1')").arg(QString(200, 'x')));
    });
    f.db().ExecSql("delete from 收信表 where rowid > 10");
    const QString path = f.db().DatabasePath();
    f.db().closeMain();
    // Rows may still sit in the -wal file after the close, so its size is counted in the before
    // figure.
    const qint64 before = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
    // With no argument, CompactDatabaseFile works on the current customer's file. The file must
    // shrink, lose its -wal and keep its 10 rows, and no ~CP temporary files may be left; a
    // missing file gives false.
    EXPECT_TRUE(f.db().CompactDatabaseFile());
    EXPECT_LT(QFileInfo(path).size(), before);
    EXPECT_FALSE(QFile::exists(path + "-wal"));
    ASSERT_TRUE(f.db().OpenAccountDatabase("42"));
    EXPECT_EQ(f.count("收信表"), 10);
    EXPECT_FALSE(f.db().CompactDatabaseFile(f.home.file("nothing-here.mdb")));
    QDir dir(f.home.file("42"));
    EXPECT_TRUE(dir.entryList({"~CP*"}).isEmpty());
}

TEST(AccountDatabase, ProgramVersionForms)
{
    EXPECT_EQ(TDataM::GetProgramVersion(false), "4.1");
    EXPECT_EQ(TDataM::GetProgramVersion(true), "4.1.0.1");
}

TEST(AccountDatabase, FilesAndFoldersTheProgramMakesArePrivateWhateverTheUmask)
{
    // The user's umask is saved and then set to 022, under which new files would get 0644 and
    // folders 0755. The expected 0600 and 0700 can therefore only come from the program itself,
    // and the saved mask is put back at the end.
    const mode_t userMask = ::umask(022);
    {
        StoreFixture f;
        // What an earlier version left behind: a home folder and settings open to everyone.
        ::chmod(QFile::encodeName(f.home.path()).constData(), 0755);
        f.home.write("settings.ini", "[Machine]\n");
        ::chmod(QFile::encodeName(f.home.file("settings.ini")).constData(), 0644);
        ::umask(022);

        // The calls from here on create the files and folders listed in expected, including the
        // -wal and -shm files from the insert and a log file made afterwards.
        HomeFolder::ensure(); // what the program does first
        f.dm->WriteSetting("user", "demo");
        f.dm->WriteSetting("pass", "c2VjcmV0");
        ASSERT_TRUE(f.db().OpenAccountDatabase("10086"));
        f.db().ExecSql("insert into 发送缓存表 (号码) values ('13812345678')"); // the -wal and -shm files
        f.db().phraseConnection();
        ASSERT_TRUE(f.db().BackupDatabase());
        // Whatever else writes later (the protocol log, an export) gets the same.
        ASSERT_TRUE(QDir().mkpath(HomeFolder::file("log")));
        QFile later(HomeFolder::file("log/trace.log"));
        ASSERT_TRUE(later.open(QIODevice::WriteOnly));
        later.close();

        const QStringList backups = QDir(f.home.file("10086/backup")).entryList(QDir::Files);
        ASSERT_EQ(backups.size(), 1);
        // An empty name means the home folder itself. The home folder and settings.ini had been
        // set to 0755 and 0644, so these modes also require existing entries to be tightened.
        const std::pair<QString, int> expected[] = {
            {"", 0700},
            {"10086", 0700},
            {"10086/backup", 0700},
            {"log", 0700},
            {"settings.ini", 0600},
            {"sms_template.dat", 0600},
            {"rcyy.mdb", 0600},
            {"10086/tvgp_sms.mdb", 0600},
            {"10086/tvgp_sms.mdb-wal", 0600},
            {"10086/tvgp_sms.mdb-shm", 0600},
            {"10086/backup/" + backups[0], 0600},
            {"log/trace.log", 0600},
        };
        // Only the permission bits of st_mode are compared.
        for (const auto &[name, mode] : expected) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(f.home.file(name)).constData(), &st), 0) << name.toStdString();
            EXPECT_EQ(st.st_mode & 0777, mode_t(mode)) << name.toStdString();
        }
    }
    ::umask(userMask);
}

// Kept statements belong to one connection: after a close or a switch to another customer they
// must run on the database open now, never on the old one.
TEST_P(AccountDatabaseOnBoth, KeptStatementsFollowTheDatabaseOpenNow)
{
    StoreFixture f(GetParam());
    const QString insert = QStringLiteral("insert into 过滤表(内容) values(?)");
    ASSERT_TRUE(f.open("10001"));
    // prepared() returns a kept statement for the open connection. After a switch of customers,
    // the same SQL text must run on the new database.
    PreparedSql::exec(f.db().prepared(insert), {QStringLiteral("甲")});
    ASSERT_TRUE(f.open("10002"));
    PreparedSql::exec(f.db().prepared(insert), {QStringLiteral("乙")});
    f.db().closeMain();
    // With no database open, the kept statement must throw rather than run on the last connection.
    EXPECT_THROW(PreparedSql::exec(f.db().prepared(insert), {QStringLiteral("丙")}), VelaroError);
    // Each database must hold exactly its own single row, reported as the count joined with its
    // value.
    const QString all = "select count(*) || ':' || min(内容) from 过滤表";
    ASSERT_TRUE(f.open("10001"));
    EXPECT_EQ(f.scalar(all).toString(), QStringLiteral("1:甲"));
    ASSERT_TRUE(f.open("10002"));
    EXPECT_EQ(f.scalar(all).toString(), QStringLiteral("1:乙"));
}

// The program writes times as "yyyy-MM-dd HH:mm:ss" text and reads them back as text; both kinds
// must give back exactly what was written, compare it as text and keep its order.
TEST_P(AccountDatabaseOnBoth, TimesReadBackAsTheTextWritten)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("1"));
    const QStringList times{"2008-05-04 13:02:09", "2008-05-04 09:00:00", "2026-12-31 23:59:59"};
    // newQuery gives a query on the open connection, and the times are inserted out of order
    // through one prepared statement.
    QSqlQuery q = f.db().newQuery();
    PreparedSql::prepare(q, "insert into 历史表(号码,时间,内容) values(?,?,1)");
    for (const QString &t : times)
        PreparedSql::exec(q, {QStringLiteral("13800000000"), t});
    f.db().ExecSql("insert into 收信表(源号码,创建时间) values('1','2008-05-04 13:02:09')");
    f.db().ExecSql("insert into 用户表(类别,手机,生日) values('01','2','1980-02-29')");

    QSqlQuery r = f.db().newQuery();
    f.db().ExecSqlOn(r, "select 时间 from 历史表 order by 时间", true);
    QStringList read;
    while (r.next()) {
        // Each value must come back as a string on both kinds, not as a date type.
        EXPECT_EQ(r.value(0).metaType().id(), QMetaType::QString);
        read << r.value(0).toString();
    }
    QStringList sorted = times;
    sorted.sort();
    // Text order of this format equals time order, so sorting the written strings gives the
    // expected read order.
    EXPECT_EQ(read, sorted);
    EXPECT_EQ(f.scalar("select 创建时间 from 收信表").toString(), "2008-05-04 13:02:09");
    EXPECT_EQ(f.scalar("select 生日 from 用户表 where 手机='2'").toString(), "1980-02-29");
    // Plain text bounds select just the one row that lies between them.
    EXPECT_EQ(f.count("历史表 where 时间 >= '2008-05-04 10:00:00' and 时间 < '2008-05-05'"), 1);
    // dateText also works on an aggregate expression, keeping the date part of the smallest time.
    EXPECT_EQ(f.scalar("select " + f.db().dialect().dateText("min(时间)") + " from 历史表").toString(),
              "2008-05-04");
}
