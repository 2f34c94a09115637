/*
 * Tests reading contact files and importing their rows into a customer's book. load fills an
 * ImportTable from spreadsheets, text or vCards, and setTable sets one directly. CheckImportData
 * then validates the rows; in skipping mode it drops the bad ones and writes them and their
 * reasons to two files beside the source. importRows files the rows after asking whether to create
 * missing custom fields, using ContactFields for the fields and ContactFolders for the folders.
 * The tests check each rejection's message, that a refused, cancelled or failed import changes
 * nothing, and that an exported book re-imports unchanged.
 */
#include "contacts/ContactImport.h"
#include "../store/StoreFixture.h"
#include "GeneratedFiles.h"
#include "common/GbkCodec.h"
#include "common/VelaroError.h"
#include "contacts/ContactExport.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/VCardReader.h"
#include "store/SqlDialect.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

namespace {

// The contact files, written once per run by the real writers.
QString contactFile(const QString &name)
{
    return QDir(generatedFiles(QStringLiteral("tests/contacts/fixtures/make_contact_files.py"), 120000))
        .filePath(name);
}

// A copy in the test's own home folder, so the error files land there.
QString copyToHome(const TempHome &home, const QString &name)
{
    // QFile::copy does not overwrite, so an earlier copy is removed first.
    QFile::remove(home.file(name));
    EXPECT_TRUE(QFile::copy(contactFile(name), home.file(name)));
    return home.file(name);
}

QString readText(const QString &path)
{
    QFile f(path);
    // An unreadable file reads as empty, so a missing error file fails the line counts instead of
    // throwing.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // The error files are read as GBK text.
    return Gbk::decodeText(f.readAll());
}

struct ImportFixture : StoreFixture {
    std::unique_ptr<ContactFolders> folders;
    std::unique_ptr<ContactFields> fields;
    std::unique_ptr<ContactImport> importer;
    QStringList opened;

    // A second customer id gives a separate, empty book, which the export round trip imports into.
    explicit ImportFixture(DbKind kind, const QString &customer = QStringLiteral("1")) : StoreFixture(kind)
    {
        open(customer);
        folders = std::make_unique<ContactFolders>(*dm);
        fields = std::make_unique<ContactFields>(*dm);
        importer = std::make_unique<ContactImport>(*dm, *folders, *fields);
        // Records the files the importer would open instead of opening them.
        importer->openFile = [this](const QString &p) { opened << p; };
    }
    void table(const QStringList &columns, const std::vector<QStringList> &rows, const QString &source = {})
    {
        importer->setTable(ImportTable{columns, rows}, source);
    }
    // number|name|folder name|birthday per contact, sorted.
    QStringList contacts()
    {
        QSqlQuery q = db().newQuery();
        // The left join keeps a contact whose folder code matches no folder, giving it an empty
        // folder name.
        EXPECT_TRUE(q.exec("select u.手机, u.姓名, c.名称, u.生日 from 用户表 u left join 类别表 c on "
                           "c.编码=u.类别"));
        QStringList out;
        while (q.next())
            out << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                               q.value(3).toString()}
                       .join('|');
        out.sort();
        return out;
    }
    QStringList columns(const QString &t)
    {
        const QSqlRecord r = db().mainConnection().record(t);
        QStringList out;
        for (int i = 0; i < r.count(); ++i)
            out << r.fieldName(i);
        return out;
    }
};

class ContactImportTest : public OnBothDbKinds {};

} // namespace

TEST(BirthdayFromIdNumber, DigitsCenturyAndCheckDigit)
{
    // Eighteen characters carry YYYYMMDD at positions 7–14 and fifteen carry YYMMDD there, e.g.
    // 110105900307123 gives 90 → 1990-03-07 and 110105491231002 gives 49 → 2049-12-31. A bad check
    // digit or a letter out of place clears the birthday and sets the flag.
    struct Case {
        QString id, birthday;
        bool wrongCheck;
    } cases[] = {
        {"110105199003071239", "1990-03-07", false},
        {"11010519900307123X", "", true},
        {"110105199003071232", "", true},
        {"'11010519491231002X", "1949-12-31", false}, // valid, "X" for 10, leading "'"
        {"11010519491231002x", "1949-12-31", false},  // lower-case x
        {"110105491231002", "2049-12-31", false},     // 15 digits: below 50 is 20YY
        {"110105900307123", "1990-03-07", false},     // 50 and above is 19YY
        {"110105450307123", "2045-03-07", false},
        {"1101051990030712", "", false}, // 16 characters: none, and no fault
        {"", "", false},
        {"1101051990030A123X", "", true}, // a letter where a digit belongs
    };
    for (const Case &c : cases) {
        // Starting from the opposite of the expected flag proves the function writes it in every
        // case.
        bool wrong = !c.wrongCheck;
        EXPECT_EQ(BirthdayFromIdNumber(c.id, &wrong), c.birthday) << c.id.toStdString();
        EXPECT_EQ(wrong, c.wrongCheck) << c.id.toStdString();
    }
}

TEST(VCardReader, VersionsEncodingsFoldsAndNumbers)
{
    using Rows = std::vector<QStringList>;
    // The same note is expected on both rows of the first card, one row per number.
    const QString note = QString("这是一段很长的备注，用来让可打印编码换行，").repeated(3);
    struct Case {
        const char *file;
        Rows rows;
    } cases[] = {
        {"phone21.vcf",
         {{"吴十", "13811112222", "", "", "0", note},
          {"吴十", "13811113333", "", "", "0", note},
          {"郑一", "13811114444", "", "", "0", ""}}},
        {"book30.vcf",
         {{"王小二", "13822223333", "客户", "1988-12-01", "0", "第一行\n第二行, 逗号"},
          {"John Smith", "0105551234", "", "", "0", ""}}},
        {"new40.vcf", {{"冯三", "13933334444", "", "1992-02-29", "0", ""}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VCardReader::readFile(contactFile(c.file)), c.rows) << c.file;
    // Rows from every card follow this column order: name, number, folder, birthday, lunar flag,
    // note.
    EXPECT_EQ(VCardReader::columns(), (QStringList{"姓名", "手机", "类别", "生日", "是农历", "备注"}));
}

TEST(ContactImportLoad, HostileFilesGiveAClearMessageAndKeepTheRows)
{
    TempHome home;
    StoreFixture s;
    s.db().OpenAccountDatabase("1");
    ContactFolders folders(*s.dm);
    ContactFields fields(*s.dm);
    ContactImport imp(*s.dm, folders, fields);
    // One row set beforehand shows that a failed load leaves the table as it was.
    imp.setTable(ImportTable{{"手机"}, {{"13800000001"}}});
    for (const char *name : {"truncated.xlsx", "noise.xls", "noise.vcf", "noise.txt", "missing.xlsx"}) {
        try {
            imp.load(contactFile(name));
            ADD_FAILURE() << name << " loaded";
        } catch (const VelaroError &e) {
            EXPECT_TRUE(e.text().startsWith("要导入的数据格式不对请核对!!! 错误信息为:  ")) << name;
            // The message must name the file that failed.
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(name))) << e.text().toStdString();
        }
        EXPECT_EQ(imp.table().rows.size(), 1u) << name;
    }
}

TEST(ContactImportLoad, SpreadsheetsTextAndCards)
{
    StoreFixture s;
    s.db().OpenAccountDatabase("1");
    ContactFolders folders(*s.dm);
    ContactFields fields(*s.dm);
    ContactImport imp(*s.dm, folders, fields);

    imp.load(contactFile("friends.xls"));
    EXPECT_EQ(imp.table().columns, (QStringList{"手机", "姓名", "类别", "生日", "是农历", "备注"}));
    ASSERT_EQ(imp.table().rows.size(), 2u);
    EXPECT_EQ(imp.table().rows[0].mid(0, 3), (QStringList{"13912345678", "赵六", "朋友"}));
    // The date cell is compared as a date through parseImportDate rather than as text.
    EXPECT_EQ(parseImportDate(imp.table().rows[0][3]), QDate(1975, 8, 9))
        << imp.table().rows[0][3].toStdString();
    EXPECT_EQ(imp.table().rows[0][4], "1");

    imp.load(contactFile("gbk.txt"));
    EXPECT_EQ(imp.table().columns, (QStringList{"手机", "姓名", "类别", "备注"}));
    // The comma inside 三楼,左手 stays within one cell.
    EXPECT_EQ(imp.table().rows[0], (QStringList{"13700000001", "孙八", "同事", "三楼,左手"}));

    // Cards without a category go to a folder named after the file.
    imp.load(contactFile("new40.vcf"));
    EXPECT_EQ(imp.table().rows[0][2], "new40");

    imp.load(contactFile("customers.xlsx"));
    EXPECT_EQ(imp.table().rows.size(), 1000u);
    // The identity-number column is found by name at index 4.
    EXPECT_EQ(imp.table().column("身份证号码"), 4);
}

TEST_P(ContactImportTest, TheUsersWorkbookImportsExactlyTheValidRows)
{
    ImportFixture f(GetParam());
    QFile json(contactFile("expect.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject expect = QJsonDocument::fromJson(json.readAll()).object();
    // bad maps row numbers, as the error lines print them, to the reasons each line must give.
    const QJsonObject bad = expect["bad"].toObject();

    const QString code = f.folders->EnsureTopFolder("老客户");
    // A contact already in the book, so the final count is the imported rows plus one.
    f.db().execBound("insert into 用户表(类别,手机,姓名) values(?,?,?)", {code, "13800000001", "老张"});
    // With this setting the importer starts in skipping mode, as ignoreInvalid confirms.
    f.dm->WriteSetting("IgnoreInvalid", "1");
    const QString path = copyToHome(f.home, "customers.xlsx");
    f.importer->load(path);
    ASSERT_TRUE(f.importer->ignoreInvalid());
    int ticks = 0;
    // true asks the check to drop bad rows instead of stopping. The callback must be called
    // several times with done never past total, and returning true lets the check go on.
    const auto check = f.importer->CheckImportData(true, [&](int done, int total) {
        EXPECT_LE(done, total);
        ++ticks;
        return true;
    });
    EXPECT_GT(ticks, 2);
    ASSERT_TRUE(check.passed);
    EXPECT_EQ(check.skipped, bad.size());
    EXPECT_EQ(f.importer->table().rows.size(), size_t(1000 - bad.size()));
    // Both files are named after the source's base name and land beside the copy in home.
    EXPECT_EQ(check.badRowsFile, f.home.file("customers_错误数据.txt"));
    EXPECT_EQ(check.errorLinesFile, f.home.file("customers_错误提示.txt"));
    // Bad rows are opened first, then the error lines.
    EXPECT_EQ(f.opened, (QStringList{check.badRowsFile, check.errorLinesFile}));

    // Every rejected row, with its reasons, and nothing else.
    const QStringList lines = readText(check.errorLinesFile).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), bad.size());
    static const QRegularExpression where("错误位置: 第(\\d+)条");
    for (const QString &line : lines) {
        const QString row = where.match(line).captured(1);
        ASSERT_TRUE(bad.contains(row)) << line.toStdString();
        // Each reason must appear in the message part, before 错误位置.
        for (const auto &reason : bad[row].toArray())
            EXPECT_TRUE(line.section(" 错误位置", 0, 0).contains(reason.toString())) << line.toStdString();
        EXPECT_TRUE(line.startsWith("错误信息：")) << line.toStdString();
        EXPECT_TRUE(line.contains(";姓名：")) << line.toStdString();
    }
    const QStringList badRows = readText(check.badRowsFile).split("\r\n", Qt::SkipEmptyParts);
    // One header line, then one line per bad row.
    ASSERT_EQ(badRows.size(), bad.size() + 1);
    EXPECT_EQ(badRows[0], "手机,姓名,类别,生日,身份证号码,部门,是农历");

    f.prompter.answer(Prompter::Answer::Yes); // create 身份证号码 and 部门
    const auto res = f.importer->importRows();
    ASSERT_EQ(res.outcome, ContactImport::ImportResult::Imported)
        << f.prompter.texts().join('\n').toStdString();
    EXPECT_EQ(res.imported, expect["imported"].toInt());
    EXPECT_EQ(res.duplicates, expect["duplicates"].toInt());
    EXPECT_EQ(f.prompter.texts().last(),
              ContactImport::summaryText(expect["imported"].toInt(), expect["duplicates"].toInt()));
    EXPECT_EQ(f.count("用户表"), expect["imported"].toInt() + 1);
    EXPECT_FALSE(f.folders->FolderCodeByName("新客户").isEmpty());
    // New folders from the file are made at the top level, with two-digit codes.
    EXPECT_EQ(f.folders->FolderCodeByName("新客户").size(), 2);
    EXPECT_TRUE(f.columns("用户表").contains("部门"));
    EXPECT_EQ(f.scalar("select count(*) from 用户表 where 部门='销售部'").toInt(),
              expect["imported"].toInt());
    // A row without a name is a contact all the same.
    EXPECT_EQ(f.scalar("select count(*) from 用户表 where 手机='13800000089' and (姓名 is null or 姓名='')")
                  .toInt(),
              1);
    // Birthdays derived from identity numbers were stored.
    const QJsonObject ids = expect["idBirthday"].toObject();
    // Each key is a row number; that contact's number is 138 followed by the key in eight digits,
    // e.g. 5 → 13800000005.
    for (auto it = ids.begin(); it != ids.end(); ++it)
        EXPECT_EQ(f.db()
                      .scalarBound("select 生日 from 用户表 where 手机=?",
                                   {QString("138%1").arg(it.key().toInt(), 8, 10, QChar('0'))})
                      .toString(),
                  it.value().toString())
            << it.key().toStdString();
}

TEST_P(ContactImportTest, ListingModeStopsAtAHundredLinesAndChangesNothing)
{
    ImportFixture f(GetParam());
    std::vector<QStringList> rows;
    // Numbers 1–150 are all invalid; the row added after them is valid.
    for (int i = 1; i <= 150; ++i)
        rows.push_back({QString::number(i), "某人", "朋友"});
    rows.push_back({"13800000001", "张三", "朋友"});
    f.table({"手机", "姓名", "类别"}, rows, f.home.file("x.xls"));
    const auto r = f.importer->CheckImportData(false);
    EXPECT_FALSE(r.passed);
    // Without skipping, the check lists the first 100 faults and then one line saying it stopped:
    // 101 lines.
    ASSERT_EQ(r.errors.size(), 101);
    EXPECT_EQ(r.errors.last(), ContactImport::tooManyErrorsText());
    EXPECT_EQ(r.errors.last(), "错误记录条数已超过100条,由于错误数据过多，暂时退出处理，请更正后再导入");
    EXPECT_EQ(r.errors[0],
              "错误信息：手机或小灵通号码不正确! 错误位置: 第1条,具体内容：手机号码：1;姓名：某人;");
    // Listing mode drops no row and neither writes nor opens a file.
    EXPECT_EQ(f.importer->table().rows.size(), 151u);
    EXPECT_TRUE(f.opened.isEmpty());
    EXPECT_FALSE(QFile::exists(f.home.file("x_错误提示.txt")));

    // A skipping check cancelled part way leaves every row as it was and writes nothing.
    rows.clear();
    // Odd rows hold short invalid numbers and even rows valid 138 numbers, so a finished check
    // would drop half the rows.
    for (int i = 0; i < 600; ++i)
        rows.push_back(
            {i % 2 ? QString::number(i) : QString("138%1").arg(i, 8, 10, QChar('0')), "某人", "朋友"});
    f.table({"手机", "姓名", "类别"}, rows, f.home.file("x.xls"));
    // The callback stops the check once 300 rows are done.
    const auto cancelled = f.importer->CheckImportData(true, [](int done, int) { return done < 300; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.passed);
    EXPECT_EQ(f.importer->table().rows, rows);
    EXPECT_FALSE(QFile::exists(f.home.file("x_错误提示.txt")));
}

TEST_P(ContactImportTest, CheckMessagesForEachKindOfBadRow)
{
    ImportFixture f(GetParam());
    // Each case is one row checked without skipping. line is the single error expected: the
    // reasons, joined by semicolons, come before 错误位置 and the row's content after it.
    struct Case {
        QStringList columns, row;
        QString line; // empty: the row passes
    } cases[] = {
        {{"手机", "类别"},
         {"", "朋友"},
         "错误信息：手机号 列不能为空;手机或小灵通号码不正确! 错误位置: 第1条,具体内容：手机号码：;"},
        {{"手机", "类别"},
         {"13800000001", " "},
         "错误信息：类别 列不能为空; 错误位置: 第1条,具体内容：手机号码：13800000001;"},
        {{"手机", "类别", "生日"},
         {"13800000001", "朋友", "1990-02-30"},
         "错误信息：提供的生日信息不正确 错误位置: 第1条,具体内容：手机号码：13800000001;生日：1990-02-30;"},
        {{"手机", "类别", "生日", "身份证号码"},
         {"13800000001", "朋友", "", "'110105199002301231"},
         "错误信息：提供的生日信息不正确 错误位置: 第1条,具体内容：手机号码：13800000001;"
         "生日：;身份证号码：'110105199002301231;提取的生日日期为：1990-02-30;"},
        {{"手机", "类别", "身份证号码"},
         {"13800000001", "朋友", "110105199003071238"},
         "错误信息：身份证号码不正确(校验位不符); 错误位置: 第1条,具体内容：手机号码：13800000001;"
         "身份证号码：110105199003071238;提取的生日日期为：;"},
        {{"手机", "类别", "身份证号码"},
         {"13800000001", "朋友", "110105900230123"},
         "错误信息：提供的生日信息不正确 错误位置: "
         "第1条,具体内容：手机号码：13800000001;身份证号码：110105900230123;"
         "提取的生日日期为：1990-02-30;"},
        {{"手机", "类别", "是农历"},
         {"13800000001", "朋友", "是"},
         "错误信息：是农历 列只能填1或0; 错误位置: 第1条,具体内容：手机号码：13800000001;"},
        // A contact without a name, as the book itself keeps some, passes.
        {{"手机", "类别", "姓名"}, {"13800000001", "朋友", ""}, ""},
        // 16 digits derive nothing and pass; a birthday given wins over the identity number.
        {{"手机", "类别", "身份证号码"}, {"13800000001", "朋友", "1101051990030712"}, ""},
        {{"手机", "类别", "生日", "身份证号码"}, {"013800000001", "朋友", "1990/3/7", "110105900230123"}, ""},
    };
    for (const Case &c : cases) {
        // Each case replaces the table, so the row number is always 1.
        f.table(c.columns, {c.row});
        const auto r = f.importer->CheckImportData(false);
        EXPECT_EQ(r.passed, c.line.isEmpty()) << c.row.join(',').toStdString();
        // value(0) gives an empty string when there is no error, matching the passing cases.
        EXPECT_EQ(r.errors.value(0), c.line) << c.row.join(',').toStdString();
    }
    // Missing required columns are refused before any row.
    for (const QString &missing : {QString("手机"), QString("类别")}) {
        f.prompter.clear();
        QStringList cols{"手机", "类别"};
        // Drops one required column at a time; the check refuses through the prompter before
        // looking at any row.
        cols.removeAll(missing);
        f.table(cols, {{"13800000001"}});
        EXPECT_FALSE(f.importer->CheckImportData(false).passed);
        EXPECT_EQ(f.prompter.texts(), QStringList{"找不到指定的<" + missing + ">列!"});
    }
}

TEST_P(ContactImportTest, DuplicatesFoldersFieldsAndOneTransaction)
{
    ImportFixture f(GetParam());
    const QString friends = f.folders->EnsureTopFolder("朋友");
    f.db().execBound("insert into 用户表(类别,手机,姓名) values(?,?,?)", {friends, "13800000001", "甲"});
    const QStringList cols{"编号", "手机", "姓名", "类别", "身份证号码", "是农历", "爱好"};
    // Row 98's leading 0 is dropped, giving row 99's number in another folder, which is not a
    // duplicate. Row 96 repeats row 97 in the same folder, which is one. Hence 2 imported and 2
    // duplicates.
    f.table(cols, {{"99", "13800000001", "甲", "朋友", "", "", ""},                // filed: 重复
                   {"98", "013800000001", "甲", "同学", "", "1", "跑步"},          // other folder
                   {"97", "13800000002", "乙", "朋友", "110105900307123", "", ""}, // derived birthday
                   {"96", "13800000002", "乙", "朋友", "", "", ""}});              // twice in the file
    ASSERT_TRUE(f.importer->CheckImportData(false).passed);
    // No: the rows go in without the new fields; the birthday derived from the number is still kept.
    f.prompter.answer(Prompter::Answer::No);
    auto r = f.importer->importRows();
    ASSERT_EQ(r.outcome, ContactImport::ImportResult::Imported)
        << f.prompter.texts().join('\n').toStdString();
    // The question lists 身份证号码 and 爱好; 编号 and 是农历 are not offered.
    EXPECT_EQ(f.prompter.texts().first(),
              "要在用户资料中创建以下用户定义的列吗？\r\n\r\n身份证号码\r\n爱好\r\n");
    EXPECT_EQ(f.prompter.texts().last(), "本次成功导入2条,重复2条");
    EXPECT_EQ(f.contacts(), (QStringList{"13800000001|甲|同学|", "13800000001|甲|朋友|",
                                         "13800000002|乙|朋友|1990-03-07"}));
    EXPECT_FALSE(f.columns("用户表").contains("爱好"));
    EXPECT_EQ(
        f.scalar("select 是农历 from 用户表 u join 类别表 c on c.编码=u.类别 where c.名称='同学'").toString(),
        "1");
    // The file's 编号 values are not stored.
    EXPECT_EQ(f.scalar("select count(*) from 用户表 where 编号 in (96,97,98,99)").toInt(), 0);

    // Cancel at the field question: nothing at all.
    const QStringList before = f.contacts();
    f.table(cols, {{"", "13900000001", "丙", "新夹", "", "", "x"}});
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Cancel);
    // Abandoned, and the folder 新夹 that the row needs is not made.
    EXPECT_EQ(f.importer->importRows().outcome, ContactImport::ImportResult::Abandoned);
    EXPECT_EQ(f.contacts(), before);
    EXPECT_TRUE(f.folders->FolderCodeByName("新夹").isEmpty());

    // A failure in the middle (a date the database cannot take) leaves the book as it was, the fields
    // and folders created for this import included.
    f.table(
        {"手机", "姓名", "类别", "爱好", "加入时间"},
        {{"13900000001", "丙", "新夹", "游泳", "2020-01-01"}, {"13900000002", "丁", "新夹", "", "不是日期"}});
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Yes);
    // Yes creates 爱好 and the folder before the second row fails on its date; both must be undone.
    r = f.importer->importRows();
    EXPECT_EQ(r.outcome, ContactImport::ImportResult::Failed);
    EXPECT_TRUE(r.message.startsWith("要导入的数据格式不对请核对!! 导入中断 ! 错误信息为: "))
        << r.message.toStdString();
    // The message names the failing row's number and name.
    EXPECT_TRUE(r.message.contains("\r\n\r\n手机号码：13900000002\r\n姓名：丁")) << r.message.toStdString();
    EXPECT_TRUE(r.message.endsWith("没有导入任何数据。"));
    EXPECT_EQ(f.contacts(), before);
    EXPECT_TRUE(f.folders->FolderCodeByName("新夹").isEmpty());
    EXPECT_FALSE(f.columns("用户表").contains("爱好"));

    // Cancelled through the progress: nothing.
    f.table({"手机", "姓名", "类别"}, {{"13900000001", "丙", "新夹"}});
    f.prompter.clear();
    // A progress callback that returns false at once cancels the import.
    EXPECT_EQ(f.importer->importRows([](int, int) { return false; }).outcome,
              ContactImport::ImportResult::Cancelled);
    EXPECT_EQ(f.contacts(), before);
}

TEST_P(ContactImportTest, FolderOverrideAndVCardsEndToEnd)
{
    ImportFixture f(GetParam());
    f.importer->load(contactFile("phone21.vcf"));
    // Every row of the next import goes to this folder, whatever category was read.
    f.importer->setFolderOverride("手机通讯录");
    ASSERT_TRUE(f.importer->CheckImportData(false).passed);
    ASSERT_EQ(f.importer->importRows().outcome, ContactImport::ImportResult::Imported);
    // Once the override is cleared, book30's rows keep their own category or the folder named
    // after the file.
    f.importer->setFolderOverride({});
    f.importer->load(contactFile("book30.vcf"));
    ASSERT_TRUE(f.importer->CheckImportData(false).passed);
    ASSERT_EQ(f.importer->importRows().outcome, ContactImport::ImportResult::Imported);
    EXPECT_EQ(f.contacts(), (QStringList{"0105551234|John Smith|book30|", "13811112222|吴十|手机通讯录|",
                                         "13811113333|吴十|手机通讯录|", "13811114444|郑一|手机通讯录|",
                                         "13822223333|王小二|客户|1988-12-01"}));
    // The note's newline and comma survive from card to contact.
    EXPECT_EQ(f.scalar("select 备注 from 用户表 where 手机='13822223333'").toString(),
              "第一行\n第二行, 逗号");
}

TEST(ImportRowsModel, EditsReachTheCheck)
{
    ImportTable t{{"手机", "类别"}, {{"123", "朋友"}}};
    // The model edits t itself, so a change made through the view is what the check later sees.
    ImportRowsModel m(t);
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "类别");
    EXPECT_TRUE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(m.setData(m.index(0, 0), "13800000001", Qt::EditRole));
    EXPECT_EQ(t.rows[0][0], "13800000001");
}

// Runs each TEST_P of this file, the one below included, for each database kind.
INSTANTIATE_TEST_SUITE_P(Kinds, ContactImportTest, VELARO_BOTH_DB_KINDS);

TEST_P(ContactImportTest, AnExportedBookImportsIntoAnEmptyOneAsItWas)
{
    // Nested folders (one holding no contact of its own), a field, lunar flags, awkward names.
    ImportFixture source(GetParam());
    // Type 0 is what ShortText gives in the field tests.
    ASSERT_TRUE(source.fields->addField(QStringLiteral("公司"), 0));
    auto folder = [&](const QString &code, const QString &name) {
        source.db().execBound(
            "insert into 类别表(编码,名称,父级,次序,全名) values(?,?,?,1,?)",
            {code, name, code.size() == 2 ? QString("0") : code.left(code.size() - 2), name});
    };
    folder("05", "客户");
    // Slash and backslash in folder names must survive export and import.
    folder("0501", "北京/华北");
    folder("050101", "朝阳\\东区");
    folder("06", "供应商");
    auto contact = [&](const QString &code, const QString &number, const QString &name,
                       const QVariant &birthday, const QString &lunar, const QString &company) {
        source.db().execBound("insert into 用户表(类别,手机,姓名,生日,是农历,公司) values(?,?,?,?,?,?)",
                              {code, number, name, birthday, lunar, company});
    };
    contact("05", "13800000001", "张三", QVariant("1990-03-07"), "1", "维络");
    // A null birthday and an empty company; below, a company with a comma and quotes, and a
    // contact with no name.
    contact("050101", "13800000002", "李四", QVariant(), "0", "");
    contact("050101", "13800000003", "王五", QVariant("1985-12-31"), "0", "甲, \"乙\"");
    contact("06", "13800000004", "", QVariant("2000-02-29"), "0", "");

    // number|name|birthday|lunar|company|path of folder names from the top.
    auto book = [](ImportFixture &f) {
        QSqlQuery q = f.db().newQuery();
        EXPECT_TRUE(q.exec("select 手机,姓名,生日,是农历,公司,类别 from 用户表"));
        std::vector<std::pair<QStringList, QString>> rows; // fields, folder code
        while (q.next())
            rows.push_back(
                {{q.value(0).toString(), q.value(1).toString(), SqlDialect::displayText(q.value(2)).left(10),
                  q.value(3).toString(), q.value(4).toString()},
                 q.value(5).toString().trimmed()});
        QStringList out;
        for (auto &[fields, code] : rows) {
            QStringList path;
            // Looks up the code's prefixes of two, four and six digits, e.g. 050101 gives 客户 >
            // 北京/华北 > 朝阳\东区. The birthday was cut to ten characters so both kinds' date values
            // compare alike.
            for (int len = 2; len <= code.size(); len += 2)
                path << f.db()
                            .scalarBound("select 名称 from 类别表 where 编码=?", {code.left(len)})
                            .toString();
            out << (fields << path.join(" > ")).join('|');
        }
        out.sort();
        return out;
    };
    const QStringList expected = book(source);
    ASSERT_EQ(expected.size(), 4);
    EXPECT_TRUE(expected.contains("13800000002|李四||0||客户 > 北京/华北 > 朝阳\\东区"))
        << expected.join('\n').toStdString();

    QTemporaryDir dir;
    for (const char *name : {"book.xlsx", "book.xls", "book.csv"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QLatin1String(name));
        ContactExport exporter(source.db());
        // save returns the number of contacts written, 4.
        ASSERT_EQ(exporter.save(path, *ContactExport::targetForPath(path)), 4);

        // Customer 2 is a fresh book for each format.
        ImportFixture empty(GetParam(), QStringLiteral("2"));
        empty.prompter.answer(Prompter::Answer::Yes); // create 公司
        empty.importer->load(path);
        ASSERT_TRUE(empty.importer->CheckImportData(false).passed)
            << empty.prompter.texts().join('\n').toStdString();
        const ContactImport::ImportResult r = empty.importer->importRows();
        EXPECT_EQ(r.outcome, ContactImport::ImportResult::Imported) << r.message.toStdString();
        // Folder codes may differ in the new book, so the comparison uses name paths, which test
        // the tree's shape and contents.
        EXPECT_EQ(book(empty), expected);
        EXPECT_EQ(empty.prompter.texts().last(), ContactImport::summaryText(4, 0));
    }

    // Cards carry names, numbers, birthdays, lunar flags and the folder's own name, not its path.
    auto cardsOf = [](QStringList rows) {
        for (QString &r : rows) {
            // Drops 公司 at index 4 and keeps only the last name of the folder path.
            QStringList f = r.split('|');
            f.removeAt(4); // 公司
            f.last() = f.last().split(" > ").last();
            r = f.join('|');
        }
        return rows;
    };
    const QString cards = dir.filePath("book.vcf");
    ContactExport exporter(source.db());
    ASSERT_EQ(exporter.save(cards, *ContactExport::targetForPath(cards)), 4);
    ImportFixture empty(GetParam(), QStringLiteral("2"));
    ASSERT_TRUE(empty.fields->addField(QStringLiteral("公司"), 0)); // so that both books read alike
    empty.importer->load(cards);
    ASSERT_TRUE(empty.importer->CheckImportData(false).passed)
        << empty.prompter.texts().join('\n').toStdString();
    EXPECT_EQ(empty.importer->importRows().outcome, ContactImport::ImportResult::Imported);
    EXPECT_EQ(cardsOf(book(empty)), cardsOf(expected));
}
