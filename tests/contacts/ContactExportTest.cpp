/*
 * Checks ContactExport's table and vCard output, and VCardWriter's escaping and line folding.
 * ExportFixture adds the custom field 公司 through ContactFields, three folders of which two share a
 * name, and four contacts. Their notes and folder names contain newlines, commas, quotes,
 * semicolons and backslashes, and one contact has no name. Table exports are read back with
 * TableReader, and vCard exports are read as UTF-8 text.
 */
#include "contacts/ContactExport.h"
#include "../store/StoreFixture.h"
#include "common/VelaroError.h"
#include "contacts/ContactFields.h"
#include "contacts/VCardWriter.h"
#include "sending/TableReader.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct ExportFixture : StoreFixture {
    std::unique_ptr<ContactFields> fields;
    QTemporaryDir out;

    explicit ExportFixture(DbKind kind) : StoreFixture(kind)
    {
        open(QStringLiteral("1"));
        fields = std::make_unique<ContactFields>(*dm);
        EXPECT_TRUE(fields->addField(QStringLiteral("公司"), 0));
        folder("05", "大客户");
        folder("0501", "北京, 分部");
        // Two folders named 大客户 force per-folder vCard file names to be told apart.
        folder("06", "大客户"); // the same name under another code
        contact("05", "13812345678", "张三", "1990-03-07", "1", "第一行\n第二行, \"引号\"", "维络");
        contact("0501", "05718888888", "李四", "", "0", "", "");
        contact("06", "13900000000", "王五", "1985-12-31", "0", "a;b\\c", "");
        contact("01", "13700000000", "", "", "0", "", "");
    }
    void folder(const QString &code, const QString &name)
    {
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values(?,?,?,1,?)",
                       {code, name, code.size() == 2 ? QString("0") : code.left(code.size() - 2), name});
    }
    void contact(const QString &code, const QString &number, const QString &name, const QString &birthday,
                 const QString &lunar, const QString &note, const QString &company)
    {
        db().execBound(
            "insert into 用户表(类别,手机,姓名,生日,是农历,备注,公司) values(?,?,?,?,?,?,?)",
            {code, number, name, birthday.isEmpty() ? QVariant() : QVariant(birthday), lunar, note, company});
    }
    QString path(const QString &name) const { return out.filePath(name); }
};

class ContactExportTest : public OnBothDbKinds {};

QString readAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST_P(ContactExportTest, TablesHoldEveryViewColumnInOrderUnderItsNameAndReadBack)
{
    ExportFixture f(GetParam());
    for (const char *name : {"book.xlsx", "book.xls", "book.csv", "book.txt"}) {
        SCOPED_TRACE(name);
        const QString path = f.path(QLatin1String(name));
        // The output target is chosen from the file extension; save() returns the number of
        // contacts written.
        const auto target = ContactExport::targetForPath(path);
        ASSERT_TRUE(target);
        ContactExport exporter(f.db());
        ASSERT_EQ(exporter.save(path, *target), 4);
        const TableReader::Rows rows = TableReader::open(path)->readRows(0);
        // A header row plus the four contacts.
        ASSERT_EQ(rows.size(), 5u);
        const QStringList header = rows.front();
        // The view's own columns lead and the custom field 公司 comes last.
        EXPECT_EQ(header.mid(0, 3), QStringList({"编码", "父级", "类别"}));
        EXPECT_EQ(header.last(), QStringLiteral("公司"));
        auto cell = [&](int row, const char *column) {
            const int c = int(header.indexOf(QString::fromUtf8(column)));
            EXPECT_GE(c, 0) << column;
            return rows.at(row).value(c);
        };
        // Ordered by folder code: 01, 05, 0501, 06.
        EXPECT_EQ(cell(1, "手机"), "13700000000");
        EXPECT_EQ(cell(2, "姓名"), "张三");
        EXPECT_EQ(cell(2, "生日"), "1990-03-07");
        EXPECT_EQ(cell(2, "是农历"), "1");
        EXPECT_EQ(cell(2, "备注"), "第一行\n第二行, \"引号\"");
        EXPECT_EQ(cell(2, "公司"), "维络");
        EXPECT_EQ(cell(3, "手机"), "05718888888");
        EXPECT_EQ(cell(3, "类别"), "北京, 分部");
        EXPECT_EQ(cell(3, "父级"), "05");
        EXPECT_EQ(cell(4, "备注"), "a;b\\c");
    }
}

TEST_P(ContactExportTest, VCardsForTheWholeBookOrOneFilePerFolder)
{
    ExportFixture f(GetParam());
    ContactExport exporter(f.db());
    const QString whole = f.path("all.vcf");
    ASSERT_EQ(exporter.save(whole, *ContactExport::targetForPath(whole)), 4);
    const QString text = readAll(whole);
    EXPECT_EQ(text.count("BEGIN:VCARD"), 4);
    // The lunar birthday goes into X-VELARO-LUNAR-BDAY, while 王五's solar one below uses BDAY;
    // newlines, commas, semicolons and backslashes in values are escaped.
    EXPECT_TRUE(text.contains("FN:张三\r\nN:张三;;;;\r\nTEL;TYPE=CELL:13812345678\r\n"
                              "X-VELARO-LUNAR-BDAY:1990-03-07\r\nNOTE:第一行\\n第二行\\, \"引号\"\r\n"
                              "CATEGORIES:大客户\r\nEND:VCARD"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("BDAY:1985-12-31\r\nNOTE:a\\;b\\\\c\r\n"));
    EXPECT_TRUE(text.contains("CATEGORIES:北京\\, 分部\r\n"));

    const QString dir = f.path("cards");
    ASSERT_EQ(exporter.save(dir, {ContactExport::Kind::VCardPerFolder, TableWriter::Format::Csv}), 4);
    QStringList names = QDir(dir).entryList(QDir::Files);
    names.sort();
    // The second 大客户 folder's file gets its code as a suffix, 大客户_06.
    EXPECT_EQ(names, QStringList({"北京, 分部.vcf", "大客户.vcf", "大客户_06.vcf", "客户.vcf"}));
    EXPECT_EQ(exporter.files().size(), 4);
    EXPECT_TRUE(readAll(dir + "/大客户_06.vcf").contains("FN:王五"));
    EXPECT_EQ(readAll(dir + "/客户.vcf").count("BEGIN:VCARD"), 1);

    // A cancel half way leaves none of the files it wrote.
    const QString cancelled = f.path("cancelled");
    int ticks = 0;
    // 600 extra contacts make the export report progress more than once; the callback returns
    // false on its second call, which cancels the export.
    for (int i = 0; i < 600; ++i)
        f.contact("06", QString::number(13500000000ll + i), "批量", "", "0", "", "");
    EXPECT_FALSE(exporter.save(cancelled, {ContactExport::Kind::VCardPerFolder, TableWriter::Format::Csv},
                               [&](qint64, qint64) { return ++ticks < 2; }));
    EXPECT_TRUE(QDir(cancelled).entryList(QDir::Files).isEmpty());
}

TEST_P(ContactExportTest, OldExcelFilesRefuseABookThatNeedsASecondSheet)
{
    ExportFixture f(GetParam());
    QVariantList values;
    // 65531 rows plus the fixture's four make exactly 65535, the most an old Excel sheet holds, so
    // the first save succeeds.
    for (int i = 0; i < 65535 - 4; ++i)
        values << QStringLiteral("05") << QString::number(13000000000ll + i);
    f.db().inTransaction(
        [&] { f.db().insertRows(QStringLiteral("insert into 用户表 (类别,手机) values "), 2, values); });
    ContactExport exporter(f.db());
    const QString path = f.path("full.xls");
    EXPECT_EQ(exporter.save(path, *ContactExport::targetForPath(path)), 65535);
    f.contact("05", "13999999999", "多一条", "", "0", "", "");
    const QString over = f.path("over.xls");
    try {
        exporter.save(over, *ContactExport::targetForPath(over));
        ADD_FAILURE() << "no error";
    } catch (const VelaroError &e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("名片共有 65536 条，超过 Excel 97-2003 文件一个工作表能保存的 65535 条，"
                                 "请另存为 .xlsx 或 .csv 文件。"));
    }
    // The refusal comes before any file is created.
    EXPECT_FALSE(QFile::exists(over));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContactExportTest, VELARO_BOTH_DB_KINDS);

TEST(VCardWriter, FoldsAt75OctetsWithoutCuttingACharacterAndEscapesValues)
{
    struct Case {
        QString text, escaped;
    } cases[] = {
        {"a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"一\r\n二\n三", "一\\n二\\n三"},
        {"plain 中文", "plain 中文"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VCardWriter::escape(c.text), c.escaped);

    // "NOTE:" is 5 octets and each 长 is 3 in UTF-8, so 5 + 60 × 3 = 185 octets, which must fold
    // over three physical lines.
    const QByteArray line = "NOTE:" + QString(60, QChar(u'长')).toUtf8(); // 185 octets
    const QByteArray folded = VCardWriter::fold(line);
    QByteArray unfolded;
    int index = 0;
    // Each physical line ends in CR and, after the first, starts with a space; at most 75 octets
    // before the CR, counting that space.
    for (const QByteArray &l : folded.split('\n')) {
        if (l.isEmpty())
            continue;
        EXPECT_EQ(l.startsWith(' '), index++ > 0);
        ASSERT_TRUE(l.endsWith('\r'));
        EXPECT_LE(l.size() - 1, 75);
        // Every physical line is valid UTF-8 on its own.
        EXPECT_EQ(QString::fromUtf8(l).toUtf8(), l);
        // Unfolding drops the CR and the continuation space, and must rebuild the original line
        // exactly.
        unfolded += unfolded.isEmpty() ? l.chopped(1) : l.chopped(1).mid(1);
    }
    EXPECT_EQ(unfolded, line);
    EXPECT_EQ(VCardWriter::fold("FN:short"), QByteArray("FN:short\r\n"));
}
