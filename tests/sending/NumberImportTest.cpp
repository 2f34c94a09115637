/*
 * Tests reading tables of phone numbers from text, CSV and workbook files, and importing one
 * chosen column into a send list. The TableReader tests check how text is split and decoded, how
 * workbook cells come out, and that oversized inputs are refused with exact messages. The CellText
 * tests check how numeric text is normalized. The NumberImport tests follow the call order open,
 * selectTable, then fields, distinctValues and run, and check counts, progress, cancellation and
 * what reaches the list. Large workbooks are built piecewise with minizip, and the parameterized
 * tests run once for each database kind.
 */
#include "sending/NumberImport.h"
#include "SendingFixture.h"
#include "common/GbkCodec.h"
#include "common/VelaroError.h"
#include "sending/TableReader.h"
#include <QSet>
#include <algorithm>
#include <minizip/zip.h>
#include <random>
#include <xlsxwriter.h>

namespace {

// Gives one entry per row, using an empty string where the row is shorter than c + 1, so indexes
// line up with rows; for rows {{"a","b"},{"c"}} and c = 1 the result is {"b",""}.
QStringList column(const TableReader::Rows &rows, int c)
{
    QStringList out;
    for (const QStringList &r : rows)
        out << (c < r.size() ? r[c] : QString());
    return out;
}

// Reads column c of one table (the first by default) of a fixture file found through numberFile.
QStringList readColumn(const QString &file, int c, int table = 0)
{
    auto reader = TableReader::open(numberFile(file));
    return column(reader->readRows(table), c);
}

// Returns the text of the VelaroError raised by opening the file or by reading its first table, or
// an empty string when both succeed, so a comparison against an expected message then fails.
QString openError(const QString &file)
{
    try {
        auto r = TableReader::open(numberFile(file));
        r->readRows(0);
    } catch (const VelaroError &e) {
        return e.text();
    }
    return QString();
}

// A workbook of one sheet whose XML is head, then body repeated, then tail; written piecewise by
// minizip, so a sheet far larger than memory should allow costs little to make.
void writeWorkbook(const QString &path, const QByteArray &body, qint64 repeat,
                   const QByteArray &sharedStrings = {})
{
    // An ASSERT here returns only from writeWorkbook, not from the calling test; the failure is
    // still recorded.
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(z);
    // Each entry is opened, filled by the write callback and closed before the next one starts,
    // because minizip streams one entry at a time.
    auto add = [&](const char *name, const std::function<void()> &write) {
        zip_fileinfo info{};
        // Deflate at level 1 keeps compressing tens of megabytes of highly repetitive sheet XML
        // fast while still shrinking it to a small file.
        ASSERT_EQ(zipOpenNewFileInZip(z, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1),
                  ZIP_OK);
        write();
        ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
    };
    auto put = [&](const QByteArray &b) {
        ASSERT_EQ(zipWriteInFileInZip(z, b.constData(), unsigned(b.size())), ZIP_OK);
    };
    // The archive holds only workbook.xml, an optional sharedStrings.xml and sheet1.xml, with one
    // sheet named 名单.
    add("xl/workbook.xml", [&] {
        put(R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
            R"(<sheets><sheet name="名单" sheetId="1"/></sheets></workbook>)");
    });
    // Cells with t="s" index into these <si> entries, so the part is written only when the caller
    // supplies them.
    if (!sharedStrings.isEmpty())
        add("xl/sharedStrings.xml", [&] {
            put(R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + sharedStrings +
                "</sst>");
        });
    add("xl/worksheets/sheet1.xml", [&] {
        put(R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)");
        // Copies of body per write of about 1 MiB, at least one; a 120-byte body gives 1048576 /
        // 120 = 8738 copies.
        const qint64 perChunk = std::max<qint64>(1, (1 << 20) / body.size());
        const QByteArray chunk = body.repeated(perChunk);
        // done counts copies, not bytes; with repeat = 20000 and 8738 per chunk, the writes hold
        // 8738, 8738 and then the remaining 2524 copies.
        for (qint64 done = 0; done < repeat; done += perChunk)
            put(done + perChunk <= repeat ? chunk : body.repeated(repeat - done));
        put("</sheetData></worksheet>");
    });
    ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// Each TEST_P on this fixture runs once for every database kind in VELARO_BOTH_DB_KINDS.
class NumberImportOnBoth : public OnBothDbKinds {};
INSTANTIATE_TEST_SUITE_P(Kinds, NumberImportOnBoth, VELARO_BOTH_DB_KINDS);

} // namespace

// The separator is chosen from the first record, and a quoted field keeps whichever separator it
// contains as text.
TEST(TableReader, SemicolonSeparatedTextIsSplitLikeCommaSeparated)
{
    struct Case {
        const char *text;
        std::vector<QStringList> rows;
    };
    const Case cases[] = {
        {"13812345678;张三\n13912345678;李四\n", {{"13812345678", "张三"}, {"13912345678", "李四"}}},
        {"\"张,三\";13812345678\n\"李;四\";13912345678\n",
         {{"张,三", "13812345678"}, {"李;四", "13912345678"}}},
        {"手机;备注\n13812345678;\"a,b\"\n", {{"手机", "备注"}, {"13812345678", "a,b"}}},
        // A comma or a tab in the first record still decides; the semicolon is then text.
        {"13812345678,a;b\n", {{"13812345678", "a;b"}}},
        {"13812345678\ta;b\n", {{"13812345678", "a;b"}}},
    };
    TempHome home;
    for (const Case &c : cases) {
        // The same file is rewritten and reopened for each case, so no case sees another's
        // contents.
        home.write("list.txt", QByteArray(c.text));
        const auto rows = TableReader::open(home.file("list.txt"))->readRows(0);
        EXPECT_EQ(rows, c.rows) << c.text;
    }
}

TEST(TableReader, FilesThatExpandPastTheLimitsAreRefusedUnread)
{
    const QString split = QStringLiteral("请把号码分成几个较小的文件分别导入。");
    const QString tooLarge = QStringLiteral("文件过大（展开后超过 64 MB）。") + split;
    const QString tooManyRows = QStringLiteral("超过 1048576 行。") + split;
    const QString tooManyCells = QStringLiteral("超过 8388608 个单元格。") + split;
    TempHome home;
    // About 70 MB of sheet in a few megabytes of file, in rows well below the row limit.
    const QByteArray numberRow =
        R"(<row><c t="inlineStr"><is><t>13812345678</t></is></c><c t="inlineStr"><is><t>)" +
        QByteArray(70, 'x') + "</t></is></c></row>";
    // Each row is 166 bytes, so about 442,000 rows give roughly 70 MiB of expanded sheet: over the
    // size limit while far under the row limit.
    writeWorkbook(home.file("bomb.xlsx"), numberRow, (70 << 20) / numberRow.size());
    // The last row a sheet can have, then one more.
    writeWorkbook(home.file("rows.xlsx"), R"(<row r="1048576"/><row/>)", 1);
    // One filled cell in the last column makes each row 255 cells.
    writeWorkbook(home.file("wide.xlsx"), R"(<row><c r="IU1"><v>1</v></c></row>)", 33000);
    // 3,728,271 lines of 19 bytes each, about 70.8 million bytes of text on disk.
    home.write("big.txt", QByteArray("13812345678,张三\n").repeated((64 << 20) / 18 + 1));
    home.write("lines.txt", QByteArray("1\n").repeated(TableReader::kMaxRows + 1));

    // Column IU is the 255th, so 33000 rows of 255 cells make 8,415,000 cells, past 8,388,608
    // while far under the row limit.
    const std::pair<const char *, QString> cases[] = {
        {"bomb.xlsx", tooLarge}, {"rows.xlsx", tooManyRows}, {"wide.xlsx", tooManyCells},
        {"big.txt", tooLarge},   {"lines.txt", tooManyRows},
    };
    for (const auto &[file, why] : cases) {
        SendingFixture f;
        NumberImport imp(*f.list);
        int ticks = 0;
        // Counts how often the import asks whether to keep reading; for the size refusals this
        // must stay zero.
        imp.keepReading = [&] {
            ++ticks;
            return true;
        };
        try {
            // true means the first row is data, not names; reaching ADD_FAILURE means neither open
            // nor selectTable threw.
            imp.open(home.file(QString::fromUtf8(file)), true);
            imp.selectTable(0);
            ADD_FAILURE() << file << " was read";
        } catch (const VelaroError &e) {
            EXPECT_EQ(e.text(), QStringLiteral("无法读取文件“%1”：").arg(QString::fromUtf8(file)) + why)
                << file;
        }
        // A refused file leaves no fields and adds nothing to the list.
        EXPECT_TRUE(imp.fields().isEmpty()) << file;
        EXPECT_EQ(f.list->SendListCount(), 0) << file;
        if (why == tooLarge) {
            EXPECT_EQ(ticks, 0) << file << ": refused before its rows were read";
        }
    }

    // A sheet many times the size of one read is read whole; so is one just inside the limits.
    writeWorkbook(home.file("long.xlsx"),
                  R"(<row><c><v>13812345678</v></c><c t="inlineStr"><is><t>张三</t></is></c></row>)", 20000);
    const auto longRows = TableReader::open(home.file("long.xlsx"))->readRows(0);
    ASSERT_EQ(longRows.size(), 20000u);
    EXPECT_EQ(longRows.back(), (QStringList{"13812345678", "张三"}));
    // A single row numbered 1048576 makes the reader return every row before it as an empty row.
    writeWorkbook(home.file("full.xlsx"),
                  R"(<row r="1048576"><c t="inlineStr"><is><t>13812345678</t></is></c></row>)", 1);
    const auto rows = TableReader::open(home.file("full.xlsx"))->readRows(0);
    // The padding rows plus the numbered row give exactly kMaxRows rows, so reaching the limit is
    // not refused.
    ASSERT_EQ(rows.size(), size_t(TableReader::kMaxRows));
    EXPECT_EQ(rows.back(), QStringList{"13812345678"});
}

// The four fixtures hold the same rows in different encodings and line ends, and each must give
// the same column, with cells such as 013912345678 and abc kept as written.
TEST(TableReader, TextFilesInEveryEncodingAndLineEnd)
{
    const QStringList expected{"手机号码",    "13812345678", "013912345678", "2012345678",
                               "15412345678", "abc",         "13812345678",  "张三"};
    for (const char *file : {"utf8.txt", "utf8bom.txt", "gbk.txt", "utf16.txt"})
        EXPECT_EQ(readColumn(QString::fromUtf8(file), 0), expected) << file;

    // The table of a text file is named after the file, with its dot written as '#'.
    auto csv = TableReader::open(numberFile("contacts.csv"));
    EXPECT_EQ(csv->tableNames(), QStringList{"contacts#csv"});
    const auto rows = csv->readRows(0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2], (QStringList{"李,四", "13912345678"}));
    // A record with an empty last field keeps that field as "".
    EXPECT_EQ(rows[3], (QStringList{"王五", ""}));
    EXPECT_EQ(readColumn("tabs.txt", 1), (QStringList{"手机", "13812345678"}));
    // The reader returns numeric text as written; the import converts it later, so 1.5E3 counts as
    // 1500 in EveryFileKindGivesTheSameCounts.
    EXPECT_EQ(readColumn("floats.csv", 0), (QStringList{"1.3812345678E10", "13912345678.0", "1.5E3"}));
    // An empty file gives no rows at all, not one empty row.
    EXPECT_TRUE(TableReader::open(numberFile("empty.txt"))->readRows(0).empty());
}

// Text files larger than 1 MiB must give the same rows as if read at once: one encoding for the
// whole file, and no character or quoted field split at the megabyte boundary.
TEST(TableReader, TextPastOneMegabyteReadsAsOneText)
{
    // Number lines up to the given size, the last of them all ones.
    auto fillTo = [](qsizetype size) {
        // Lines of 12 bytes fill at most size - 64 bytes, then one line of ones pads the text to
        // exactly size; for 2 MiB that is 174757 lines and 67 ones, and the ones line always holds
        // between 63 and 74 ones.
        const QByteArray line("13800000000\n");
        QByteArray out = line.repeated((size - 64) / line.size());
        return out + QByteArray(size - out.size() - 1, '1') + '\n';
    };
    const qsizetype mb = 1 << 20;
    struct Case {
        const char *what;
        QByteArray head, tail;
        QStringList firstRow, lastRow;
    };
    // The boundary cases make the head exactly 1 MiB - 1 bytes (a 15- or 16-byte first line plus
    // fillTo of the rest), so the tail's first character spans bytes mb - 1 and mb; in the last
    // case the head is mb - 2 bytes, which puts the quoted line break at byte mb.
    const Case cases[] = {
        // GBK early on makes the whole file GBK, also where later bytes would be valid UTF-8.
        {"gbk first, utf-8 shaped bytes later",
         "\xD5\xC5\xC8\xFD,13812345678\n" + fillTo(2 * mb),
         "\xE4\xB8\xAD\xE6\x96\x87,13912345678\n",
         {"张三", "13812345678"},
         {Gbk::decode("\xE4\xB8\xAD\xE6\x96\x87"), "13912345678"}},
        {"utf-8 throughout",
         "张三,13812345678\n" + fillTo(2 * mb),
         "中文,13912345678\n",
         {"张三", "13812345678"},
         {"中文", "13912345678"}},
        // A character that starts just before the first megabyte ends after it.
        {"gbk character across",
         "\xD5\xC5,13812345678\n" + fillTo(mb - 1 - 15),
         "\xD5\xC5\xC8\xFD,13912345678\n",
         {"张", "13812345678"},
         {"张三", "13912345678"}},
        {"utf-8 character across",
         "张,13812345678\n" + fillTo(mb - 1 - 16),
         "中文,13912345678\n",
         {"张", "13812345678"},
         {"中文", "13912345678"}},
        // A quoted line break that falls on the first megabyte, in a record ended by the file's end.
        {"quoted line break", "a,b\n" + fillTo(mb - 6), "\"x\ny\",z", {"a", "b"}, {"x\ny", "z"}},
    };
    TempHome home;
    for (const Case &c : cases) {
        home.write("big.txt", c.head + c.tail);
        const auto rows = TableReader::open(home.file("big.txt"))->readRows(0);
        // Every head line is one record and the tail adds one more, whether it ends the file
        // without a newline or holds its newline inside quotes.
        ASSERT_EQ(rows.size(), size_t(c.head.count('\n') + 1)) << c.what;
        EXPECT_EQ(rows.front(), c.firstRow) << c.what;
        // The second-to-last row must be the whole line of ones, showing that nothing was split or
        // merged where the pieces meet.
        EXPECT_EQ(rows[rows.size() - 2].first(), QString(rows[rows.size() - 2].first().size(), '1'))
            << c.what;
        EXPECT_EQ(rows.back(), c.lastRow) << c.what;
    }
}

// Fixtures from different writers must give the same first column, keeping blanks and surrounding
// spaces as they are.
TEST(TableReader, SpreadsheetsFromRealWriters)
{
    // openpyxl: inline strings, numbers, a formula without a cached value, blanks.
    const QStringList fromXlsx{"手机", "13812345678", "13912345678",   "13712345678", "",
                               "",     "2012345678",  " 15012345678 ", "13812345678", "电话"};
    auto xlsx = TableReader::open(numberFile("numbers.xlsx"));
    EXPECT_EQ(xlsx->tableNames(), (QStringList{"号码", "空表"}));
    EXPECT_EQ(column(xlsx->readRows(0), 0), fromXlsx);
    EXPECT_EQ(column(xlsx->readRows(0), 1)[1], "张三");
    // The second sheet exists but has no rows, and reads as an empty list.
    EXPECT_TRUE(xlsx->readRows(1).empty());
    EXPECT_EQ(readColumn("exponent.xlsx", 0), fromXlsx); // numbers written as 1.3812345678E10

    // xlwt: the same rows in the old format; freexl gives formulas no value.
    auto xls = TableReader::open(numberFile("numbers.xls"));
    EXPECT_EQ(xls->tableNames(), (QStringList{"号码", "空表"}));
    EXPECT_EQ(column(xls->readRows(0), 0), fromXlsx);
    EXPECT_TRUE(xls->readRows(1).empty());
}

TEST(TableReader, SharedStringsInlineStringsAndCachedFormulaValuesByLibxlsxwriter)
{
    TempHome home;
    // Both of libxlsxwriter's storage modes are written, so strings reach the reader through both
    // the shared table and inline cells.
    for (bool constantMemory : {false, true}) { // constant memory mode writes inline strings
        const QByteArray path = QFile::encodeName(home.file(constantMemory ? "inline.xlsx" : "shared.xlsx"));
        lxw_workbook_options options{};
        options.constant_memory = constantMemory;
        lxw_workbook *wb = workbook_new_opt(path.constData(), &options);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "名单");
        worksheet_write_string(ws, 0, 0, "手机", nullptr);
        worksheet_write_string(ws, 0, 3, "姓名", nullptr);
        worksheet_write_number(ws, 1, 0, 13812345678.0, nullptr);
        worksheet_write_string(ws, 1, 3, "张三", nullptr);
        // The formulas carry cached results, and the reader returns those values rather than the
        // formula text.
        worksheet_write_formula_num(ws, 2, 0, "=A2+1", nullptr, 13812345679.0);
        worksheet_write_formula_str(ws, 3, 0, "=\"0\"&\"201234567\"", nullptr, "0201234567");
        worksheet_write_string(ws, 5, 0, "15012345678", nullptr); // row 5 left out: a blank row
        // A boolean cell reads as TRUE.
        worksheet_write_boolean(ws, 6, 0, 1, nullptr);
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

        auto r = TableReader::open(QFile::decodeName(path));
        EXPECT_EQ(r->tableNames(), QStringList{"名单"});
        const auto rows = r->readRows(0);
        EXPECT_EQ(column(rows, 0), (QStringList{"手机", "13812345678", "13812345679", "0201234567", "",
                                                "15012345678", "TRUE"}))
            << constantMemory;
        // Cells B and C are empty but still present, because each row runs up to its last filled
        // column.
        EXPECT_EQ(rows[1], (QStringList{"13812345678", "", "", "张三"}));
    }
}

// Each unreadable file gets a message starting with the file name; the last three cases check only
// that prefix.
TEST(TableReader, BadFilesGiveClearMessages)
{
    EXPECT_EQ(openError("binary.txt"), "无法读取文件“binary.txt”：这不是文本文件。");
    EXPECT_EQ(openError("notzip.xlsx"), "无法读取文件“notzip.xlsx”：这不是有效的 Excel 文件。");
    TempHome home;
    home.write("broken.xls", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, 'x'));
    home.write("cut.xlsx", QByteArray("PK\x03\x04", 4) + QByteArray(100, '\0'));
    // A real workbook with a .txt name must still fail as text, not be read as a workbook.
    QFile::copy(numberFile("numbers.xlsx"), home.file("book.txt")); // a workbook named as text
    for (const char *f : {"broken.xls", "cut.xlsx", "book.txt"}) {
        try {
            TableReader::open(home.file(f))->readRows(0);
            ADD_FAILURE() << f;
        } catch (const VelaroError &e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("无法读取文件“%1”：").arg(f)))
                << e.text().toStdString();
        }
    }
}

TEST(TableReader, FiveMegabyteLines)
{
    // The first cell is 5 MiB of characters, with no line-length limit cutting it.
    const auto longRows = TableReader::open(numberFile("long.txt"))->readRows(0);
    ASSERT_EQ(longRows.size(), 3u);
    EXPECT_EQ(longRows[0].first().size(), 5 * 1024 * 1024);
    const auto wide = TableReader::open(numberFile("wide.csv"))->readRows(0);
    ASSERT_EQ(wide.size(), 3u);
    // The first row of wide.csv comes back with exactly kMaxColumns cells, and the rows after it
    // are unaffected.
    EXPECT_EQ(wide[0].size(), TableReader::kMaxColumns);
    EXPECT_EQ(wide[1], QStringList{"13812345678"});
}

// Integral floats, in exponent form or with a trailing point or ".0", become plain digits;
// fractions, non-numbers, out-of-range values like 1E400 and forms like 138e pass through
// unchanged.
TEST(CellText, FloatsBecomeDigits)
{
    const std::pair<const char *, const char *> cases[] = {
        {"1.3812345678E10", "13812345678"},
        {"1.3812345678e+10", "13812345678"},
        {"13912345678.0", "13912345678"},
        {"13912345678.", "13912345678"},
        {"1.5E3", "1500"},
        {"1.5", "1.5"},
        {"2.5E0", "2.5"},
        {"138.1234", "138.1234"},
        {"abc", "abc"},
        {"1E400", "1E400"},
        {"", ""},
        {"138e", "138e"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(CellText::fromText(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    EXPECT_EQ(CellText::fromNumber(13812345678.0), "13812345678");
    EXPECT_EQ(CellText::fromNumber(0.5), "0.5");
}

// numberFromCell trims spaces and returns "" to reject a cell; by these cases 2012345678 and
// 15412345678 gain a leading 0, 013812345678 loses one, and any non-digit or wrong length is
// rejected.
TEST(NumberImport, ValueRulesOfTheImport)
{
    const std::pair<const char *, const char *> cases[] = {
        {"13812345678", "13812345678"},
        {" 13812345678 ", "13812345678"},
        {"15412345678", "015412345678"},
        {"2012345678", "02012345678"},
        {"013812345678", "13812345678"},
        {"", ""},
        {"abc", ""},
        {"1a2345678901", ""},
        {"12", ""},
        {"138123456789", ""},
        {"02012345678901", ""},
        {"020123456", ""},
        {"201234567", "0201234567"},
        {"+8613812345678", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(NumberImport::numberFromCell(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_P(NumberImportOnBoth, HeaderModeTablesFieldsAndCounts)
{
    SendingFixture f(GetParam());
    f.list->AddToSendList("13912345678");
    NumberImport imp(*f.list);
    imp.open(numberFile("numbers.xlsx"), false); // first row holds the names
    EXPECT_EQ(imp.tables(), (QStringList{"号码", "空表"}));
    imp.selectTable(0);
    // The names come from the first row of the selected sheet.
    EXPECT_EQ(imp.fields(), (QStringList{"手机", "姓名"}));
    // Distinct values: the repeated 13812345678 and the two blanks count once.
    EXPECT_EQ(imp.distinctValues(0), (QStringList{"13812345678", "13912345678", "13712345678", "",
                                                  "2012345678", " 15012345678 ", "电话"}));
    // With the first row treated as data, fields get generic names and the header row becomes an
    // eighth distinct value.
    imp.setFirstRowIsNumber(true);
    EXPECT_EQ(imp.fields(), (QStringList{"F1", "F2"}));
    EXPECT_EQ(imp.distinctValues(0).size(), 8);
    imp.setFirstRowIsNumber(false);

    std::atomic<bool> cancel{false};
    QList<int> progress;
    const auto c = imp.run(
        0, [&](int done, int total) { progress << done << total; }, cancel);
    // rows counts distinct cell values (the seven above), not the nine data rows, because
    // duplicates and repeated blanks merge.
    EXPECT_EQ(c.rows, 7);
    EXPECT_EQ(c.errors, 2); // the blank and "电话"
    EXPECT_EQ(c.done, 5);   // 13912345678 was in the list already and still counts
    EXPECT_FALSE(c.cancelled);
    EXPECT_EQ(progress, (QList<int>{0, 7, 7, 7}));
    EXPECT_EQ(NumberImport::resultText(c), "导入完毕，本次共有数据7,其中错误手机号有2,已成功导入5");
    const QStringList all{"02012345678", "13712345678", "13812345678", "13912345678", "15012345678"};
    // Stored numbers are normalized, so 2012345678 is kept as 02012345678 and the spaces around
    // 15012345678 are gone.
    EXPECT_EQ(f.tableNumbers(), all);
    EXPECT_EQ(f.list->numbers().toStringList(), all);
    EXPECT_EQ(f.list->classCounts(), (std::array<int, 4>{0, 4, 0, 1}));

    imp.selectTable(1); // a sheet without rows has no fields and nothing to import
    EXPECT_TRUE(imp.fields().isEmpty());
    // An empty progress callback is accepted.
    EXPECT_EQ(imp.run(0, {}, cancel).rows, 0);
}

TEST_P(NumberImportOnBoth, EveryFileKindGivesTheSameCounts)
{
    struct Case {
        const char *file;
        bool firstRowIsNumber;
        int field, rows, errors, done;
    };
    const Case cases[] = {
        {"utf8.txt", true, 0, 7, 3, 4}, // 手机号码, abc, 张三 fail; 15412345678 gets its 0
        {"utf8bom.txt", false, 0, 6, 2, 4}, {"gbk.txt", false, 0, 6, 2, 4},
        {"utf16.txt", false, 0, 6, 2, 4},   {"contacts.csv", false, 1, 3, 1, 2},
        {"floats.csv", true, 0, 3, 1, 2}, // 1.5E3 is 1500: too short
        {"numbers.xls", false, 0, 7, 2, 5}, {"exponent.xlsx", false, 0, 7, 2, 5},
        {"long.txt", true, 0, 3, 1, 2},     {"wide.csv", true, 0, 3, 0, 3},
        {"empty.txt", true, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SendingFixture f(GetParam());
        NumberImport imp(*f.list);
        imp.open(numberFile(QString::fromUtf8(c.file)), c.firstRowIsNumber);
        imp.selectTable(0);
        std::atomic<bool> cancel{false};
        const auto got = imp.run(c.field, {}, cancel);
        EXPECT_EQ(got.rows, c.rows) << c.file;
        EXPECT_EQ(got.errors, c.errors) << c.file;
        EXPECT_EQ(got.done, c.done) << c.file;
        // The list's number set and its count must agree after every import.
        EXPECT_EQ(f.list->numbers().count(), f.list->SendListCount()) << c.file;
    }
}

TEST_P(NumberImportOnBoth, CancelStopsAndKeepsWhatWasImported)
{
    SendingFixture f(GetParam());
    TempHome home;
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += QByteArray::number(13800000000LL + i) + "\n";
    home.write("many.txt", text);
    NumberImport imp(*f.list);
    imp.open(home.file("many.txt"), true);
    imp.selectTable(0);
    std::atomic<bool> cancel{false};
    int rounds = 0;
    // Cancel is set on the third call of processEvents; the run then stops having kept two batches
    // of eventStep numbers.
    f.list->processEvents = [&] {
        if (++rounds == 3)
            cancel = true; // "取消(&C)" pressed while the second batch ran
    };
    const auto c = imp.run(0, {}, cancel);
    EXPECT_TRUE(c.cancelled);
    // rows still reports all 3000 values even though the run was cancelled.
    EXPECT_EQ(c.rows, 3000);
    EXPECT_EQ(c.done, 2 * SendList::eventStep());
    // Numbers imported before the cancel stay in the list and its count, with nothing rolled back.
    EXPECT_EQ(f.list->SendListCount(), c.done);
    EXPECT_EQ(f.list->numbers().count(), c.done);
}

TEST(NumberImport, DistinctValuesAreTheCellsAsWritten)
{
    SendingFixture f;
    // Digits of every length, with and without leading zeros, beside text that only looks alike.
    f.home.write("cells.csv", "号码,姓名\n"
                              "13812345678,张三\n"
                              "013812345678,李四\n"
                              "0013812345678\n"
                              "1.3812345678E10,王五\n"
                              "123456789012345,张三\n"
                              "1234567890123456\n"
                              "12345678901234567890\n"
                              ",赵六\n"
                              " 13812345678,\n"
                              "138 1234 5678,钱七\n"
                              "13812345678,张三\n"
                              "0,孙八\n");
    NumberImport imp(*f.list);
    imp.open(f.home.file("cells.csv"), false);
    imp.selectTable(0);
    ASSERT_EQ(imp.fields(), (QStringList{"号码", "姓名"}));
    // Cells keep leading zeros, spaces and long digit runs, but 1.3812345678E10 is converted and
    // merges into 13812345678; the short row gives "" for the name column.
    EXPECT_EQ(
        imp.distinctValues(0),
        (QStringList{"13812345678", "013812345678", "0013812345678", "123456789012345", "1234567890123456",
                     "12345678901234567890", "", " 13812345678", "138 1234 5678", "0"}));
    EXPECT_EQ(imp.distinctValues(1), (QStringList{"张三", "李四", "", "王五", "赵六", "钱七", "孙八"}));
    // With the first row as data, the header cells become the first distinct value of each column.
    imp.setFirstRowIsNumber(true);
    EXPECT_EQ(imp.distinctValues(0).first(), "号码");
    EXPECT_EQ(imp.distinctValues(1).first(), "姓名");
}

TEST(NumberImport, ALongListInCustomerOrderArrivesWholeAndInItsOrder)
{
    SendingFixture f;
    f.list->AddToSendList("13812345678");
    // Numbers in no order, some twice, some not numbers; more than one write's worth.
    std::vector<qint64> numbers;
    for (qint64 i = 0; i < 40000; ++i)
        numbers.push_back(13800000000LL + (i * 7919) % 100000000);
    std::mt19937 rng(7);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    QByteArray text;
    QStringList firstSeen, expectedTable{"13812345678"};
    QSet<QString> seen{"13812345678"};
    for (size_t i = 0; i < numbers.size(); ++i) {
        const QString n = QString::number(numbers[i]);
        text += n.toLatin1() + "\r\n";
        // Every 97th line is followed by a repeat of an earlier number (for i = 0, the same one),
        // adding rows but no new values.
        if (i % 97 == 0)
            text += QByteArray::number(numbers[i / 2]) + "\r\n";
        // 40 copies of the too-short 138123 merge into one distinct value, giving rows 40001 and
        // errors 1.
        if (i % 1000 == 0)
            text += "138123\r\n";
        // Expected order is first appearance in the file, after the number already in the list.
        if (!seen.contains(n)) {
            seen.insert(n);
            expectedTable << n;
        }
    }
    f.home.write("list.txt", text);
    // Event processing must never run while a database transaction is open.
    f.list->processEvents = [&] {
        ++f.eventRounds;
        EXPECT_FALSE(f.db().transactionOpen()) << "events ran inside a transaction";
    };
    NumberImport imp(*f.list);
    imp.open(f.home.file("list.txt"), true);
    imp.selectTable(0);
    std::atomic<bool> cancel{false};
    const auto c = imp.run(0, {}, cancel);
    EXPECT_EQ(c.rows, 40001);
    EXPECT_EQ(c.errors, 1);
    EXPECT_EQ(c.done, 40000);
    // One round of events per batch: ceil(40001 / eventStep) rounds.
    EXPECT_EQ(f.eventRounds, (40001 + SendList::eventStep() - 1) / SendList::eventStep());
    // Rows ordered by 编号 must follow the file's first-seen order, while numbers() returns them
    // sorted.
    EXPECT_EQ(f.tableNumbers(QStringLiteral("编号")), expectedTable);
    QStringList sorted = expectedTable;
    sorted.sort();
    EXPECT_EQ(f.list->numbers().toStringList(), sorted);
}

TEST(NumberImport, OneLongStringInEveryRowOfAWorkbookIsHeldOnce)
{
    SendingFixture f;
    // A quarter of a million characters in the string table, named by each of 2,000 rows beside its
    // number.
    const QString longText = QStringLiteral("张三") + QString(1 << 18, 'x');
    // Each row holds shared string 0 and the same number, so the sheet has only one distinct value
    // per column.
    writeWorkbook(f.home.file("shared.xlsx"), R"(<row><c t="s"><v>0</v></c><c><v>13812345678</v></c></row>)",
                  5000, "<si><t>" + longText.toUtf8() + "</t></si>");
    NumberImport imp(*f.list);
    imp.open(f.home.file("shared.xlsx"), true);
    imp.selectTable(0);
    // The long string appears once, however many rows name it.
    EXPECT_EQ(imp.distinctValues(0), QStringList{longText});
    std::atomic<bool> cancel{false};
    // Field 1 holds the number, and its 5000 identical cells count as one row.
    const auto c = imp.run(1, {}, cancel);
    EXPECT_EQ(c.rows, 1);
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(f.tableNumbers(), QStringList{"13812345678"});
}
