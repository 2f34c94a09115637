/*
 * Tests TableWriter across its formats by writing awkward cells and reading them back. The readers
 * used are the program's own TableReader and an independent Python script, which returns sheets as
 * JSON, plus unrtf for RTF. Every writer runs create, writeHeader, writeRow for each row, then
 * finish. An .xls export past its row limit continues on a new sheet. A writer destroyed without
 * finish, or one that fails, leaves no file and keeps any earlier file. Limits of a format are
 * refused with a VelaroError. GridExport is tested on top, exporting a model that fetches rows
 * lazily.
 */
#include "common/TableWriter.h"
#include "common/GridExport.h"
#include "common/VelaroError.h"
#include "sending/TableReader.h"
#include <QAbstractTableModel>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Rows = std::vector<QStringList>;
using Format = TableWriter::Format;

const QStringList kHeader = {QStringLiteral("手机"), QStringLiteral("姓名"), QStringLiteral("备注"),
                             QStringLiteral("类别")};

// Cells that break careless writers: markup, quotes, delimiters, line breaks, leading zeros, blanks,
// characters outside GBK and the BMP, and a text longer than an old-format label holds.
Rows trickyRows()
{
    return {
        {QStringLiteral("13812345678"), QStringLiteral("张三"), QStringLiteral("<b>&amp; \"引号\" 'single'"),
         QStringLiteral("客户")},
        {QStringLiteral("05718888888"), QStringLiteral("李, 四"), QStringLiteral("第一行\n第二行"),
         QStringLiteral("同事")},
        {QStringLiteral("13900000000"), QString(), QStringLiteral("tab\there; semi"), QStringLiteral("亲友")},
        {QStringLiteral("13700000000"), QStringLiteral("{王}\\五"), QStringLiteral("😀 emoji 𠀀 and ©"),
         QString()},
        {QStringLiteral("13600000000"), QStringLiteral("长"),
         QString(300, QChar(u'长')) + QStringLiteral("尾"), QStringLiteral("新联系人")},
    };
}

// Writes a complete table and returns the path for chaining. The title becomes the sheet name only
// in HTML; the Excel formats name their sheet "sheet1".
QString write(const QString &path, Format f, const Rows &rows, const QStringList &header = kHeader)
{
    auto w = TableWriter::create(path, f, QStringLiteral("名片 <列表>"));
    w->writeHeader(header);
    for (const QStringList &r : rows)
        w->writeRow(r);
    w->finish();
    return path;
}

// Rows as our own reader returns them, blank trailing cells padded to the header's width.
Rows readOurs(const QString &path, int table = 0)
{
    auto reader = TableReader::open(path);
    Rows rows = reader->readRows(table);
    for (QStringList &r : rows)
        while (r.size() < kHeader.size())
            r << QString();
    return rows;
}

// The script prints a JSON array of sheets, each with a name and rows. EXPECT is used because the
// helper returns a value. If the script fails, the parse yields an empty array and the caller's
// size check fails.
QJsonArray readWithPython(const QString &kind, const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(VELARO_SOURCE_DIR "/tests/common/fixtures/read_table.py"), kind, path});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Any cell that is not a JSON string becomes an empty string, and rows are padded to the header's
// width as in readOurs.
Rows sheetRows(const QJsonArray &sheets, int index)
{
    Rows rows;
    for (const QJsonValue &r : sheets.at(index).toObject().value(QStringLiteral("rows")).toArray()) {
        QStringList row;
        for (const QJsonValue &c : r.toArray())
            row << c.toString();
        while (row.size() < kHeader.size())
            row << QString();
        rows.push_back(row);
    }
    return rows;
}

Rows withHeader(const Rows &rows)
{
    Rows all{kHeader};
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

// Joins cells with "|", one row per line, for failure messages.
std::string show(const Rows &rows)
{
    std::string s;
    for (const QStringList &r : rows)
        s += r.join(QLatin1Char('|')).toStdString() + "\n";
    return s;
}

} // namespace

TEST(TableWriter, EveryFormatReadsBackTheSameCellsWithRealReaders)
{
    QTemporaryDir dir;
    const Rows rows = trickyRows();
    struct Case {
        const char *file;
        Format format;
        const char *python; // an independent reader, or none
        bool ours;          // our own reader takes it too
    } cases[] = {
        {"t.txt", Format::Text, nullptr, true}, {"t.csv", Format::Csv, nullptr, true},
        {"t.xls", Format::Xls, "xls", true},    {"t.xlsx", Format::Xlsx, "xlsx", true},
        {"t.htm", Format::Html, "html", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = write(dir.filePath(QLatin1String(c.file)), c.format, rows);
        // formatForPath must pick each format from the file name alone.
        EXPECT_EQ(TableWriter::formatForPath(path), c.format);
        if (c.ours) {
            const Rows back = readOurs(path);
            EXPECT_EQ(back, withHeader(rows)) << show(back);
        }
        if (c.python) {
            const QJsonArray sheets = readWithPython(QLatin1String(c.python), path);
            ASSERT_EQ(sheets.size(), 1);
            const Rows back = sheetRows(sheets, 0);
            EXPECT_EQ(back, withHeader(rows)) << show(back);
            if (c.format == Format::Html)
                EXPECT_EQ(sheets.at(0).toObject().value(QStringLiteral("name")).toString(),
                          QStringLiteral("名片 <列表>"));
            else
                EXPECT_EQ(sheets.at(0).toObject().value(QStringLiteral("name")).toString(),
                          QStringLiteral("sheet1"));
        }
    }
    // The CSV opens in Excel on a Chinese Windows: a byte-order mark, then UTF-8.
    QFile csv(dir.filePath(QStringLiteral("t.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"
                                 "\xE6\x89\x8B\xE6\x9C\xBA,"))
        << bytes.left(20).toHex().constData();
    // Cells holding a comma or a line break are quoted whole, with the line break kept raw inside
    // the quotes.
    EXPECT_TRUE(bytes.contains("\"李, 四\",\"第一行\n第二行\""));
}

// Checks the RTF bytes directly, then the text unrtf recovers from them.
TEST(TableWriter, RtfIsReadByUnrtfWithChineseAndMarkupIntact)
{
    QTemporaryDir dir;
    const QString path = write(dir.filePath(QStringLiteral("t.rtf")), Format::Rtf, trickyRows());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray rtf = f.readAll();
    // Plain ASCII with balanced groups; CJK as \uN escapes (U+5F20 张 is 24352) with a "?" fallback.
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf.at(i);
        ASSERT_LT(uchar(c), 0x80) << "at " << i;
        // The character after a backslash is skipped, so the escaped braces in "{王}" neither open
        // nor close a group.
        if (c == '\\')
            ++i;
        else if (c == '{')
            ++depth;
        else if (c == '}')
            ASSERT_GE(--depth, 0) << "at " << i;
    }
    EXPECT_EQ(depth, 0);
    EXPECT_TRUE(rtf.contains("\\u24352\\'3f\\u19977\\'3f")) << "张三";
    EXPECT_TRUE(rtf.contains("\\{\\u29579\\'3f\\}\\\\\\u20116\\'3f")) << "{王}\\五";

    QProcess p;
    p.start(QStringLiteral("unrtf"), {QStringLiteral("--html"), path});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // unrtf spells characters past ASCII as numeric entities and may put them before the cell's
    // opening tag: the text is compared without the tags.
    QString html = QString::fromUtf8(p.readAllStandardOutput());
    // Tags are stripped together with the line break that may follow them.
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>\n?")));
    // Each entity is one UTF-16 unit (a character outside the BMP comes as its two surrogates).
    static const QRegularExpression entity(QStringLiteral("&#(\\d+);"));
    QString text;
    qsizetype at = 0;
    for (auto it = entity.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        text += html.mid(at, m.capturedStart() - at);
        // Each entity value becomes one 16-bit unit. The two surrogates of a character outside the
        // BMP come back as a pair in the QString.
        text += QChar(char16_t(m.captured(1).toUInt()));
        at = m.capturedEnd();
    }
    text += html.mid(at);
    // The markup cell comes back escaped once by unrtf's HTML (&lt;, &amp;amp;), which shows the
    // RTF stored it as literal text.
    for (const char16_t *expected : {u"张三", u"&lt;b&gt;&amp;amp; &quot;引号&quot;", u"李, 四", u"{王}\\五",
                                     u"😀 emoji 𠀀", u"新联系人"})
        EXPECT_TRUE(text.contains(QString::fromUtf16(expected)))
            << QString::fromUtf16(expected).toStdString();
}

TEST(TableWriter, ExcelFormatsContinueOnNewSheetsPastTheirLastRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.xls"));
    // Enough bytes that the container needs more FAT sectors than its header lists.
    const int total = 70000;
    const QString filler(40, QChar(u'填'));
    {
        auto w = TableWriter::create(path, Format::Xls);
        w->writeHeader(kHeader);
        for (int i = 0; i < total; ++i)
            w->writeRow({QString::number(13000000000ll + i), QStringLiteral("姓名%1").arg(i), filler,
                         QStringLiteral("类别")});
        w->finish();
    }
    // The header lists 109 FAT sectors, each covering 128 sectors of 512 bytes: 109 × 128 × 512 =
    // 7,143,424 bytes. The file must be larger than that.
    EXPECT_GT(QFileInfo(path).size(), 109ll * 128 * 512);
    const QJsonArray sheets = readWithPython(QStringLiteral("xls"), path);
    ASSERT_EQ(sheets.size(), 2);
    const Rows first = sheetRows(sheets, 0), second = sheetRows(sheets, 1);
    EXPECT_EQ(sheets.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("sheet2"));
    // A sheet holds 65536 rows: the header plus rows 0 to 65534, ending at 13000065534. The second
    // sheet repeats the header and holds the remaining 70000 − 65535 = 4465 rows, 4466 in all.
    ASSERT_EQ(first.size(), 65536u);
    ASSERT_EQ(second.size(), size_t(total - 65535 + 1));
    EXPECT_EQ(first.front(), kHeader);
    EXPECT_EQ(second.front(), kHeader);
    EXPECT_EQ(first.back().at(0), QStringLiteral("13000065534"));
    EXPECT_EQ(second.at(1).at(0), QStringLiteral("13000065535"));
    EXPECT_EQ(second.back().at(1), QStringLiteral("姓名69999"));

    // libfreexl (our reader) agrees on both sheets.
    auto reader = TableReader::open(path);
    ASSERT_EQ(reader->tableNames().size(), 2);
    EXPECT_EQ(reader->readRows(1).size(), second.size());
    EXPECT_EQ(reader->readRows(1).back().at(2), filler);
}

// For each format, an abandoned writer must leave the earlier file's content untouched. The file
// count grows by exactly one per format, so no temporary file, hidden or not, is left behind.
TEST(TableWriter, FailuresAndCancelsLeaveNoFileAndKeepTheOldOne)
{
    QTemporaryDir dir;
    qsizetype files = 0; // the old files only
    for (Format f : {Format::Text, Format::Csv, Format::Html, Format::Rtf, Format::Xls, Format::Xlsx}) {
        SCOPED_TRACE(int(f));
        const QString path = dir.filePath(QStringLiteral("old%1").arg(int(f)));
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("previous export");
        }
        {
            // Abandoned half way, as a cancel does.
            auto w = TableWriter::create(path, f);
            w->writeHeader(kHeader);
            w->writeRow(trickyRows().front());
        }
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("previous export"));
        // Hidden files are listed too, so a dot-named temporary file would also be counted.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), ++files)
            << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();

        // A folder that does not exist: a clear message naming the file.
        const QString missing = dir.filePath(QStringLiteral("no/such/dir/x"));
        try {
            write(missing, f, trickyRows());
            ADD_FAILURE() << "no error";
        } catch (const VelaroError &e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("无法写入文件 "))) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QStringLiteral("x"))) << e.text().toStdString();
        }
        EXPECT_FALSE(QFile::exists(missing));
    }
}

// Each format must refuse its limit: .xls allows at most 256 columns, both Excel formats allow at
// most 32767 characters per cell, and CSV refuses a row wider than its header. No file may remain
// after a refusal.
TEST(TableWriter, RefusesWhatTheFormatCannotHold)
{
    QTemporaryDir dir;
    struct Case {
        Format format;
        QStringList header;
        QStringList row;
        const char *message;
    } cases[] = {
        {Format::Xls, QStringList(257, QStringLiteral("列")), {}, "最多只能保存 256 列"},
        {Format::Xls, kHeader, {QString(32768, QLatin1Char('x'))}, "长于 32767 个字符"},
        {Format::Xlsx, kHeader, {QString(32768, QLatin1Char('x'))}, "长于 32767 个字符"},
        {Format::Csv, kHeader, QStringList(5, QStringLiteral("a")), "多于表头的 4 列"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Every case reuses one path, so the check below also shows that nothing from an earlier
        // case is left there.
        const QString path = dir.filePath(QStringLiteral("refused"));
        try {
            auto w = TableWriter::create(path, c.format);
            w->writeHeader(c.header);
            w->writeRow(c.row);
            w->finish();
            ADD_FAILURE() << "no error";
        } catch (const VelaroError &e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.message))) << e.text().toStdString();
        }
        EXPECT_FALSE(QFile::exists(path));
    }
    // A cell of exactly the limit fits, through the shared strings of the old format.
    const QString longest(TableWriter::kMaxCellChars, QChar(u'长'));
    const QString path = write(dir.filePath(QStringLiteral("longest.xls")), Format::Xls,
                               {{QStringLiteral("1"), longest, QString(), QString()}});
    EXPECT_EQ(sheetRows(readWithPython(QStringLiteral("xls"), path), 0).at(1).at(1), longest);
}

// The export must keep fetching until the model has no more rows. The column list {2, 0} both
// orders the columns and drops column 1. Progress is reported every 256 rows and once at the end,
// here 256, 512 and 600. A progress callback returning false cancels the export: save returns
// false and no file remains.
TEST(GridExport, WritesTheHeaderAndEveryRowOfALazyModelAndCanBeCancelled)
{
    QTemporaryDir dir;
    // 600 rows handed out a hundred at a time, as a database model does.
    class LazyModel : public QAbstractTableModel {
    public:
        int shown = 100;
        // Only the root has rows; a valid parent has none, as a flat table requires.
        int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : shown; }
        int columnCount(const QModelIndex &) const override { return 3; }
        bool canFetchMore(const QModelIndex &) const override { return shown < 600; }
        void fetchMore(const QModelIndex &) override
        {
            // The rows are announced before the count grows, so views and the exporter see a
            // consistent model.
            beginInsertRows({}, shown, shown + 99);
            shown += 100;
            endInsertRows();
        }
        QVariant data(const QModelIndex &i, int role) const override
        {
            if (role != Qt::DisplayRole)
                return {};
            return i.column() == 0   ? QVariant(QString::number(13800000000ll + i.row()))
                   : i.column() == 1 ? QVariant(QStringLiteral("x"))
                                     : QVariant(QStringLiteral("内容%1").arg(i.row()));
        }
        QVariant headerData(int s, Qt::Orientation o, int role) const override
        {
            if (role != Qt::DisplayRole || o != Qt::Horizontal)
                return {};
            return QStringList{QStringLiteral("号码"), QStringLiteral("隐藏"), QStringLiteral("内容")}.value(
                s);
        }
    } model;
    const QString path = dir.filePath(QStringLiteral("grid.csv"));
    std::vector<qint64> ticks;
    ASSERT_TRUE(GridExport::save(model, path, Format::Csv, QString(), {2, 0}, [&](qint64 done, qint64 known) {
        ticks.push_back(done);
        EXPECT_GE(known, done);
        return true;
    }));
    const Rows back = TableReader::open(path)->readRows(0);
    ASSERT_EQ(back.size(), 601u);
    EXPECT_EQ(back.front(), QStringList({QStringLiteral("内容"), QStringLiteral("号码")}));
    EXPECT_EQ(back.back(), QStringList({QStringLiteral("内容599"), QStringLiteral("13800000599")}));
    EXPECT_EQ(ticks, (std::vector<qint64>{256, 512, 600}));

    // The model is reset to its first 100 rows, so the cancelled export starts from a partly
    // fetched model again.
    model.shown = 100;
    const QString cancelled = dir.filePath(QStringLiteral("cancelled.xlsx"));
    EXPECT_FALSE(GridExport::save(model, cancelled, Format::Xlsx, QString(), {},
                                  [](qint64, qint64) { return false; }));
    EXPECT_FALSE(QFile::exists(cancelled));
}
