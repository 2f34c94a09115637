/*
 * Exercises CardBackup end to end against a local FtpServer, with the prompter's answers scripted
 * in advance. BackupFixture opens customer "1" and builds ContactFolders, ContactFields and
 * CardBackup over it. It then adds three folders, and fill() adds a custom field and three
 * contacts. The parameterised tests run an upload followed by a download into an empty book,
 * direct merges from in-memory CardTables, and rollback on cancel. The Sqlite-only tests cover
 * transfer and archive failures, declined uploads and upload replacement. Most checks compare
 * book(), a sorted text dump of every folder and contact, so a single equality proves nothing
 * changed.
 */
#include "contacts/CardBackup.h"
#include "../store/StoreFixture.h"
#include "FtpServer.h"
#include "ProxyServers.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "store/SqlDialect.h"
#include <QDateTime>
#include <QSqlRecord>
#include <minizip/zip.h>

namespace {

using Kind = ScriptedPrompter::Kind;

// A book with the folders 客户A (05, with 客户A下级 0501 below it) and 客户B (06), and the card
// backup of account 13800 against a real FTP server.
struct BackupFixture : StoreFixture {
    FtpServer ftp;
    std::unique_ptr<ContactFolders> folders;
    std::unique_ptr<ContactFields> fields;
    std::unique_ptr<CardBackup> backup;
    // The account number names the archive on the server (13800 gives "13800_CardsData.zip"), and
    // archivePassword() derives the archive's password from this account.
    CardBackup::Account account{"13800", "secret-1"};
    // Counts cardsMerged signals, so tests can prove that a failed or cancelled merge never emits
    // it.
    int merges = 0;

    explicit BackupFixture(DbKind kind) : StoreFixture(kind)
    {
        // An empty error means the FTP server started, so every later failure comes from
        // CardBackup and not from the test server.
        EXPECT_TRUE(ftp.error().isEmpty()) << ftp.error().toStdString();
        open(QStringLiteral("1"));
        build();
        folder("05", "客户A");
        folder("0501", "客户A下级");
        folder("06", "客户B");
    }
    // Builds a loopback server config; the password parameter lets the failure cases log in with a
    // wrong one.
    ProviderConfig server(quint16 port, const QString &password = FtpServer::kPassword) const
    {
        ProviderConfig c;
        c.ftpHost = QStringLiteral("127.0.0.1");
        c.ftpPort = port;
        c.ftpUser = FtpServer::kUser;
        c.ftpPassword = password;
        return c;
    }
    // The three objects are made over the database open at that moment, so reopen() must call this
    // again after switching customers.
    void build()
    {
        folders = std::make_unique<ContactFolders>(*dm);
        fields = std::make_unique<ContactFields>(*dm);
        backup = std::make_unique<CardBackup>(*dm, *folders, *fields);
        backup->setServer(server(ftp.port()));
        backup->setTimeoutMs(10000);
        QObject::connect(backup.get(), &CardBackup::cardsMerged, [this] { ++merges; });
    }
    // Another customer's empty book, as on a new computer.
    void reopen(const QString &customer)
    {
        // The current customer's database is closed before the next one is opened, so the rebuilt
        // objects see only the new, empty book.
        db().closeMain();
        ASSERT_TRUE(open(customer));
        build();
    }
    void folder(const QString &code, const QString &name)
    {
        // The parent is derived from the code: a two-character code is top level with parent "0",
        // and a longer one drops its last two characters, so "0501" gets parent "05".
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values(?,?,?,1,?)",
                       {code, name, code.size() == 2 ? QString("0") : code.left(code.size() - 2), name});
    }
    void field(const QString &name)
    {
        db().execBound("insert into 自定义名片列(名称,类型) values(?,1)", {name});
        // The column is added both to 自定义名片列 and to the schema, and the view is rebuilt so that
        // contacts() can select it.
        dm->schema().AddCustomColumn(name, 1);
        dm->schema().RebuildUserView();
    }
    void contact(const QString &code, const QString &number, const QString &name,
                 const QVariant &birthday = {}, const QString &lunar = "0")
    {
        db().execBound(
            "insert into 用户表(类别,手机,姓名,备注,生日,是农历,生日提醒,加入时间) "
            "values(?,?,?,?,?,?,1,?)",
            {code, number, name, name + "的备注", birthday, lunar, QString("2008-05-04 09:00:00")});
    }
    static QString text(const QVariant &v)
    {
        // A null prints as "null" so it stays distinct from an empty string; the merge test relies
        // on this to tell a blank company from a missing one.
        if (v.isNull())
            return "null";
        // Datetimes are printed in one fixed format so both database kinds produce the same text.
        if (v.metaType().id() == QMetaType::QDateTime)
            return v.toDateTime().toString("yyyy-MM-dd HH:mm:ss");
        return v.toString().trimmed();
    }
    QStringList folderNames()
    {
        QStringList out;
        QSqlQuery q = db().newQuery();
        EXPECT_TRUE(q.exec("select 名称 from 类别表 order by 名称"));
        while (q.next())
            out << q.value(0).toString();
        // Sorting again in Qt makes the order independent of the database's collation for these
        // Chinese names.
        out.sort();
        return out;
    }
    // Every contact as "folder name|number|name|notes|birthday|lunar|reminder|joined|custom fields…".
    QStringList contacts()
    {
        QString sql = "select f.名称,u.手机,u.姓名,u.备注,u.生日,u.是农历,u.生日提醒,u.加入时间";
        for (const auto &c : dm->schema().customColumns())
            sql += ",u." + SqlDialect::quoteIdent(c.first);
        // The left join keeps contacts whose folder code matches no folder; their folder name
        // prints as "null".
        sql += " from 用户表 u left join 类别表 f on u.类别=f.编码";
        QSqlQuery q = db().newQuery();
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        QStringList out;
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells << text(q.value(i));
            out << cells.join('|');
        }
        out.sort();
        return out;
    }
    QStringList book() { return folderNames() + QStringList{"--"} + contacts(); }
    // 甲 and 丙 share a number in different folders, and 甲 carries a lunar birthday and a 公司 value,
    // so the round trip must keep duplicates across folders as well as custom fields.
    void fill()
    {
        field("公司");
        contact("05", "13800000001", "甲", QString("1980-02-03 00:00:00"), "1");
        contact("0501", "13800000002", "乙");
        contact("06", "13800000001", "丙");
        db().execBound("update 用户表 set 公司=? where 姓名=?", {QString("某某公司"), QString("甲")});
    }
};

class CardBackupTest : public OnBothDbKinds {};

} // namespace

TEST_P(CardBackupTest, UploadThenDownloadIntoAnEmptyBookGivesTheSameContactsAndAgainAddsNothing)
{
    BackupFixture f(GetParam());
    f.fill();
    f.prompter.answer(Prompter::Answer::Yes);
    // Yes answers the upload question; the Question and Information texts then show exactly one of
    // each.
    ASSERT_TRUE(f.backup->UploadCards(f.account));
    EXPECT_EQ(f.prompter.texts(Kind::Question), QStringList{CardBackup::uploadQuestion()});
    EXPECT_EQ(f.prompter.texts(Kind::Information), QStringList{CardBackup::uploadedText()});
    // One archive under the account's name, nothing left beside it.
    EXPECT_EQ(f.ftp.files(), QStringList{"13800_CardsData.zip"});
    const QStringList before = f.contacts();
    const QStringList beforeFolders = f.folderNames();

    // Customer "2" starts with an empty book, as on a new computer; its only question is whether
    // to create the missing field 公司.
    f.reopen("2");
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Yes); // create the missing field 公司
    ASSERT_TRUE(f.backup->DownloadCards(f.account)) << f.prompter.texts().join('\n').toStdString();
    EXPECT_EQ(f.prompter.texts(Kind::Information), QStringList{CardBackup::mergedText()});
    EXPECT_EQ(f.folderNames(), beforeFolders);
    EXPECT_EQ(f.contacts(), before);
    EXPECT_EQ(f.merges, 1);
    // A sub-folder unknown here comes back at the top level, counted.
    EXPECT_EQ(f.scalar("select 父级 from 类别表 where 名称='客户A下级'").toString().trimmed(), "0");
    EXPECT_EQ(f.scalar("select 数量 from 类别表 where 名称='客户A下级'").toInt(), 1);

    // A second download of the same archive must match numbers within the now-existing folders and
    // add nothing.
    const QStringList merged = f.book();
    f.prompter.clear();
    ASSERT_TRUE(f.backup->DownloadCards(f.account));
    EXPECT_EQ(f.book(), merged);
    EXPECT_EQ(f.prompter.unanswered(), 0);
}

// Local folder 客户A下级 (0501) is matched by name to backup code 07. Contact 9 therefore meets local
// 本地乙 by number and the local row stays. Contact 10's padded number is trimmed and added. Contact
// 11 shares a number but not the folder, so it is added. 新夹 and 新子夹 get the next free top-level
// codes 07 and 08. Contact 13's unknown folder 99 leaves it without a folder. The declined 未知列 is
// dropped.
TEST_P(CardBackupTest, MergeMatchesFoldersByNameAndContactsByNumberWithinTheFolder)
{
    BackupFixture f(GetParam());
    f.field("公司");
    f.contact("0501", "13900000001", "本地乙");
    const CardTable folders{{"编号", "编码", "名称", "父级", "数量"},
                            {{1, "07", "客户A下级", "0", 2},
                             {2, "08", "新夹", "0", 1},
                             {3, "0801", "新子夹", "08", 1},
                             // A second folder of a known code: the first mapping wins.
                             {4, "07", "客户B", "0", 0}}};
    const CardTable contacts{{"编号", "类别", "手机", "姓名", "公司", "未知列"},
                             {{9, "07", "13900000001", "重复", "x", "y"},
                              {10, "07", " 13900000002 ", "新号", "某公司", "y"},
                              {11, "08", "13900000001", "别夹同号", QVariant(), "y"},
                              {12, "0801", "13900000003", "子夹", "", "y"},
                              {13, "99", "13900000004", "无夹", "", "y"}}};
    f.prompter.answer(Prompter::Answer::No); // do not create 未知列
    ASSERT_TRUE(f.backup->MergeCards(folders, contacts)) << f.prompter.texts().join('\n').toStdString();
    EXPECT_EQ(f.folderNames(), (QStringList{"亲友", "同事", "客户", "客户A", "客户A下级", "客户B", "新夹",
                                            "新子夹", "新联系人"}));
    EXPECT_EQ(f.scalar("select 编码 from 类别表 where 名称='新夹'").toString().trimmed(), "07");
    EXPECT_EQ(f.scalar("select 编码 from 类别表 where 名称='新子夹'").toString().trimmed(), "08");
    EXPECT_EQ(f.contacts(),
              (QStringList{"null|13900000004|无夹|null|null|0|0|null|",
                           "客户A下级|13900000001|本地乙|本地乙的备注|null|0|1|2008-05-04 09:00:00|null",
                           "客户A下级|13900000002|新号|null|null|0|0|null|某公司",
                           "新夹|13900000001|别夹同号|null|null|0|0|null|null",
                           "新子夹|13900000003|子夹|null|null|0|0|null|"}));
    EXPECT_FALSE(f.dm->schema().contactTableColumns().contains("未知列"));
}

TEST_P(CardBackupTest, AMergeThatStopsHalfWayLeavesTheBookAsItWas)
{
    BackupFixture f(GetParam());
    f.contact("05", "13900000001", "本地");
    const QStringList before = f.book();
    const CardTable folders{{"编码", "名称", "数量"}, {{"07", "新夹", 2}}};
    const CardTable contacts{{"类别", "手机", "姓名"},
                             {{"07", "13900000002", "一"}, {"07", "13900000003", "二"}}};
    // Progress reports set the flag once one item is done, so the merge stops part way through its
    // contacts.
    std::atomic_bool cancel{false};
    f.backup->setCancelFlag(&cancel);
    QObject::connect(f.backup.get(), &CardBackup::progress,
                     [&](const QString &, qint64 done, qint64) { cancel = done >= 1; });
    EXPECT_FALSE(f.backup->MergeCards(folders, contacts));
    EXPECT_EQ(f.prompter.texts(Kind::Information), QStringList{CardBackup::cancelledText()});
    // The book is unchanged although folder 新夹 and the first contact had already been reached, so
    // the merge must undo its partial writes.
    EXPECT_EQ(f.book(), before);
    EXPECT_EQ(f.merges, 0);

    // Cancelling the question for the new fields also changes nothing.
    f.prompter.clear();
    f.backup->setCancelFlag(nullptr);
    // Cancel, unlike No, aborts the whole merge at the field question.
    f.prompter.answer(Prompter::Answer::Cancel);
    const CardTable withField{{"类别", "手机", "公司"}, {{"07", "13900000002", "某公司"}}};
    EXPECT_FALSE(f.backup->MergeCards(folders, withField));
    EXPECT_EQ(f.book(), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CardBackupTest, VELARO_BOTH_DB_KINDS);

// The transfer and archive failures never reach the customer database, so one kind covers them.
TEST(CardBackupFailures, EachFailureIsExplainedAndLeavesTheBookAndTheServerUntouched)
{
    BackupFixture f(DbKind::Sqlite);
    f.fill();
    const QStringList book = f.book();
    const CardBackup::Account other{"13900", "other-pass"};
    // A valid archive for this account, which the failure cases corrupt or re-encrypt.
    const QByteArray good = CardBackup::packArchive({{"编码", "名称"}, {{"07", "新夹"}}},
                                                    {{"类别", "手机"}, {{"07", "13900000009"}}},
                                                    CardBackup::archivePassword(f.account));
    // The same tables under another account's password.
    const QByteArray foreign = CardBackup::packArchive({{"编码", "名称"}, {{"07", "新夹"}}},
                                                       {{"类别", "手机"}, {{"07", "13900000009"}}},
                                                       CardBackup::archivePassword(other));
    // An entry that claims to inflate to 2 GB.
    QByteArray bomb = good;
    // Finds the archive's central directory header; offset 24 in that record is the uncompressed
    // size field of the ZIP format, stored little-endian, so the four bytes give 0x7FFFFFFF.
    const qsizetype central = bomb.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    bomb[central + 24] = '\xff';
    bomb[central + 25] = '\xff';
    bomb[central + 26] = '\xff';
    bomb[central + 27] = '\x7f';
    struct Case {
        const char *what;
        quint16 port;     // 0: the test server
        QString password; // of the FTP account
        QByteArray onServer;
        QString message; // starts the information shown
    };
    const QString unreadable = CardBackup::unreadableText();
    const std::vector<Case> cases{
        {"server down", closedLoopbackPort(), FtpServer::kPassword, {}, "无法连接名片备份服务器"},
        {"login refused", 0, "wrong", good, "名片备份服务器拒绝登录"},
        {"no archive yet", 0, FtpServer::kPassword, {}, CardBackup::notFoundText()},
        {"truncated archive", 0, FtpServer::kPassword, good.left(good.size() / 2), unreadable},
        {"another account's archive", 0, FtpServer::kPassword, foreign, unreadable},
        {"not an archive", 0, FtpServer::kPassword, "PK not really", unreadable},
        {"entry claiming 2 GB", 0, FtpServer::kPassword, bomb, unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with its own server content, so nothing is carried over from the
        // previous case.
        QFile::remove(f.ftp.file("13800_CardsData.zip"));
        if (!c.onServer.isEmpty()) {
            QFile file(f.ftp.file("13800_CardsData.zip"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.onServer);
        }
        f.backup->setServer(f.server(c.port ? c.port : f.ftp.port(), c.password));
        f.prompter.clear();
        EXPECT_FALSE(f.backup->DownloadCards(f.account));
        // Each failure must be reported in exactly one information message.
        ASSERT_EQ(f.prompter.texts(Kind::Information).size(), 1);
        EXPECT_TRUE(f.prompter.texts(Kind::Information).first().startsWith(c.message))
            << f.prompter.texts(Kind::Information).first().toStdString();
        EXPECT_EQ(f.book(), book);
        EXPECT_EQ(f.merges, 0);

        // An upload that fails leaves what the server held.
        if (c.port || c.password != FtpServer::kPassword) {
            f.prompter.clear();
            f.prompter.answer(Prompter::Answer::Yes);
            EXPECT_FALSE(f.backup->UploadCards(f.account));
            EXPECT_TRUE(f.prompter.texts(Kind::Information).value(0).startsWith(c.message));
            QFile file(f.ftp.file("13800_CardsData.zip"));
            EXPECT_EQ(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), c.onServer);
        }
    }
}

TEST(CardBackupFailures, DecliningTheQuestionUploadsNothingAndASecondUploadReplacesTheFirst)
{
    BackupFixture f(DbKind::Sqlite);
    f.contact("05", "13900000001", "第一次");
    f.prompter.answer(Prompter::Answer::No);
    // A No answer makes UploadCards return false before anything is written to the server.
    EXPECT_FALSE(f.backup->UploadCards(f.account));
    EXPECT_TRUE(f.ftp.files().isEmpty());

    f.prompter.answer(Prompter::Answer::Yes);
    ASSERT_TRUE(f.backup->UploadCards(f.account));
    f.db().execBound("update 用户表 set 姓名=?", {QString("第二次")});
    f.prompter.answer(Prompter::Answer::Yes);
    ASSERT_TRUE(f.backup->UploadCards(f.account));
    ASSERT_EQ(f.ftp.files(), QStringList{"13800_CardsData.zip"});
    QFile file(f.ftp.file("13800_CardsData.zip"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // readArchive yields the folder and contact tables, or nothing on failure; second holds the
    // contacts, and its single row proves the second upload replaced the first.
    const auto tables = CardBackup::readArchive(file.readAll(), CardBackup::archivePassword(f.account));
    ASSERT_TRUE(tables);
    const int name = tables->second.columns.indexOf("姓名");
    ASSERT_GE(name, 0);
    ASSERT_EQ(tables->second.rows.size(), 1u);
    EXPECT_EQ(tables->second.rows[0].value(name).toString(), "第二次");
}
