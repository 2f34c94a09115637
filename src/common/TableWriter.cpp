#include "common/TableWriter.h"
#include "common/VelaroError.h"
#include "common/XlsWriter.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <xlsxwriter.h>

namespace {

// Text formats: the bytes go out through a save file a buffer at a time; commit renames it into place.
class StreamWriter : public TableWriter {
public:
    StreamWriter(const QString &path, Format format, QString title)
        : TableWriter(path, format), m_file(path), m_title(std::move(title))
    {
        // The same directory, so the final rename is atomic; never written in place.
        m_file.setDirectWriteFallback(false);
        if (!m_file.open(QIODevice::WriteOnly))
            throw VelaroError(failure(m_file.errorString()));
        m_buffer.reserve(kFlushAt + 4096);
    }

    void finish() override
    {
        putEnd();
        flush();
        if (!m_file.commit())
            throw VelaroError(failure(m_file.errorString()));
    }

protected:
    static constexpr qsizetype kFlushAt = 1 << 20;

    void put(const QByteArray &bytes) { m_buffer += bytes; }
    void put(const char *s) { m_buffer += s; }
    void put(const QString &s) { m_buffer += s.toUtf8(); }
    void endRow()
    {
        if (m_buffer.size() >= kFlushAt)
            flush();
    }
    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        if (m_file.write(m_buffer) != m_buffer.size())
            throw VelaroError(failure(m_file.errorString()));
        m_buffer.clear();
    }
    virtual void putEnd() {}

    QSaveFile m_file;
    QString m_title;
    QByteArray m_buffer;
};

class DelimitedWriter : public StreamWriter {
public:
    DelimitedWriter(const QString &path, Format format) : StreamWriter(path, format, QString())
    {
        m_delimiter = format == Format::Csv ? QLatin1Char(',') : QLatin1Char('\t');
        put("\xEF\xBB\xBF");
    }

protected:
    void putHeader(const QStringList &names) override { putRow(names); }
    void putRow(const QStringList &cells) override
    {
        QStringList row = cells.mid(0, m_columns);
        while (row.size() < m_columns)
            row << QString();
        QString line = delimitedLine(row, m_delimiter);
        line += QLatin1String("\r\n");
        put(line);
        endRow();
    }

private:
    QChar m_delimiter;
};

class HtmlWriter : public StreamWriter {
public:
    HtmlWriter(const QString &path, QString title) : StreamWriter(path, Format::Html, std::move(title))
    {
        put("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\"/>\r\n<title>");
        put(m_title.toHtmlEscaped());
        put("</title>\r\n</head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n");
    }

protected:
    static QString cellHtml(const QString &text)
    {
        QString s = text.toHtmlEscaped();
        s.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
        s.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
        s.replace(QLatin1Char('\r'), QLatin1String("<br/>"));
        return s;
    }
    void putCells(const QStringList &cells, const char *tag)
    {
        QString line = QStringLiteral("<tr>");
        for (int i = 0; i < m_columns; ++i)
            line += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), cellHtml(cells.value(i)));
        line += QStringLiteral("</tr>\r\n");
        put(line);
        endRow();
    }
    void putHeader(const QStringList &names) override { putCells(names, "th"); }
    void putRow(const QStringList &cells) override { putCells(cells, "td"); }
    void putEnd() override { put("</table>\r\n</body>\r\n</html>\r\n"); }
};

class RtfWriter : public StreamWriter {
public:
    RtfWriter(const QString &path, QString title) : StreamWriter(path, Format::Rtf, std::move(title))
    {
        // Code page 936 and a GB2312 font, so a reader that ignores \u still picks a Chinese font.
        put("{\\rtf1\\ansi\\ansicpg936\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\r\n");
        if (!m_title.isEmpty()) {
            put("{\\info{\\title ");
            put(escape(m_title));
            put("}}\r\n");
        }
        put("\\f0\\fs20\r\n");
    }

    static QByteArray escape(const QString &text)
    {
        QByteArray out;
        out.reserve(text.size() * 2);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            if (c == u'\\' || c == u'{' || c == u'}') {
                out += '\\';
                out += char(c);
            } else if (c == u'\r') {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                out += "\\line ";
            } else if (c == u'\n') {
                out += "\\line ";
            } else if (c == u'\t') {
                out += "\\tab ";
            } else if (c < 0x20) {
                // Other control characters have no place in a cell.
            } else if (c < 0x80) {
                out += char(c);
            } else {
                // A signed 16-bit number; a character outside the BMP is its two surrogates.
                out += "\\u";
                out += QByteArray::number(int(int16_t(c)));
                // The fallback as a hex escape: readers that skip a literal "?" wrongly still agree.
                out += "\\'3f";
            }
        }
        return out;
    }

protected:
    void putCells(const QStringList &cells, bool bold)
    {
        QByteArray row = "\\trowd\\trgaph60";
        for (int i = 1; i <= m_columns; ++i)
            row += "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx" +
                   QByteArray::number(i * 1800);
        row += "\r\n";
        for (int i = 0; i < m_columns; ++i) {
            row += "\\pard\\intbl ";
            if (bold)
                row += "{\\b ";
            row += escape(cells.value(i));
            if (bold)
                row += "}";
            row += "\\cell\r\n";
        }
        row += "\\row\r\n";
        put(row);
        endRow();
    }
    void putHeader(const QStringList &names) override { putCells(names, true); }
    void putRow(const QStringList &cells) override { putCells(cells, false); }
    void putEnd() override { put("\\pard\\par\r\n}\r\n"); }
};

QString xlsxError(lxw_error e)
{
    return QString::fromUtf8(lxw_strerror(e));
}

// libxlsxwriter writes the workbook at close; it goes to a hidden name beside the target and is
// renamed over it afterwards.
class XlsxWriter : public TableWriter {
public:
    XlsxWriter(const QString &path) : TableWriter(path, Format::Xlsx)
    {
        const QFileInfo info(path);
        m_temp = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
        QFile::remove(m_temp);
        m_tempName = QFile::encodeName(m_temp);
        m_tmpDir = QFile::encodeName(QDir::tempPath());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmpDir.data();
        // The workbook is only written at the end: a target that cannot be written is refused now.
        QSaveFile probe(path);
        probe.setDirectWriteFallback(false);
        if (!probe.open(QIODevice::WriteOnly))
            throw VelaroError(failure(probe.errorString()));
        probe.cancelWriting();
        m_book = workbook_new_opt(m_tempName.constData(), &options);
        if (!m_book)
            throw VelaroError(failure(QStringLiteral("无法创建工作簿。")));
        newSheet();
    }
    ~XlsxWriter() override
    {
        if (m_book) {
            // Unfinished: close to free it, then drop what it wrote.
            workbook_close(m_book);
            QFile::remove(m_temp);
        }
    }

    void finish() override
    {
        lxw_workbook *book = m_book;
        m_book = nullptr;
        const lxw_error e = workbook_close(book);
        if (e != LXW_NO_ERROR) {
            QFile::remove(m_temp);
            throw VelaroError(failure(xlsxError(e)));
        }
        if (::rename(m_tempName.constData(), QFile::encodeName(m_path).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(strerror(errno));
            QFile::remove(m_temp);
            throw VelaroError(failure(reason));
        }
    }

protected:
    void putHeader(const QStringList &names) override
    {
        m_header = names;
        putCells(names);
    }
    void putRow(const QStringList &cells) override
    {
        if (m_row >= maxSheetRows(Format::Xlsx)) {
            newSheet();
            if (!m_header.isEmpty())
                putCells(m_header);
        }
        putCells(cells);
    }

private:
    void newSheet()
    {
        const QByteArray name = QStringLiteral("sheet%1").arg(++m_sheets).toUtf8();
        m_sheet = workbook_add_worksheet(m_book, name.constData());
        if (!m_sheet)
            throw VelaroError(failure(QStringLiteral("无法添加工作表。")));
        m_row = 0;
    }
    void putCells(const QStringList &cells)
    {
        for (int c = 0; c < m_columns; ++c) {
            const QString cell = cells.value(c);
            if (cell.isEmpty())
                continue;
            const QByteArray utf8 = cell.toUtf8();
            const lxw_error e =
                worksheet_write_string(m_sheet, lxw_row_t(m_row), lxw_col_t(c), utf8.constData(), nullptr);
            if (e != LXW_NO_ERROR)
                throw VelaroError(failure(xlsxError(e)));
        }
        ++m_row;
    }

    QString m_temp;
    QByteArray m_tempName, m_tmpDir;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    QStringList m_header;
    int m_sheets = 0;
    int m_row = 0;
};

} // namespace

QString TableWriter::delimitedLine(const QStringList &cells, QChar delimiter)
{
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i)
            line += delimiter;
        const QString &cell = cells.at(i);
        // A comma is quoted in the tab-separated form too: a reader that guesses the delimiter
        // from the first line must not take it for one.
        const bool quote = cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('\t')) ||
                           cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n')) ||
                           cell.contains(QLatin1Char('\r')) || cell.startsWith(QLatin1Char(' ')) ||
                           cell.endsWith(QLatin1Char(' '));
        if (quote) {
            QString q = cell;
            q.replace(QLatin1Char('"'), QLatin1String("\"\""));
            line += QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            line += cell;
        }
    }
    return line;
}

std::optional<TableWriter::Format> TableWriter::formatForPath(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("txt"))
        return Format::Text;
    if (ext == QLatin1String("csv"))
        return Format::Csv;
    if (ext == QLatin1String("htm") || ext == QLatin1String("html"))
        return Format::Html;
    if (ext == QLatin1String("rtf"))
        return Format::Rtf;
    if (ext == QLatin1String("xlsx"))
        return Format::Xlsx;
    if (ext == QLatin1String("xls"))
        return Format::Xls;
    return std::nullopt;
}

int TableWriter::maxSheetRows(Format f)
{
    switch (f) {
    case Format::Xls:
        return 65536;
    case Format::Xlsx:
        return 1048576;
    default:
        return 0;
    }
}

int TableWriter::maxColumns(Format f)
{
    switch (f) {
    case Format::Xls:
        return 256;
    case Format::Xlsx:
        return 16384;
    default:
        return 0;
    }
}

std::unique_ptr<TableWriter> TableWriter::create(const QString &path, Format format, const QString &title)
{
    switch (format) {
    case Format::Text:
    case Format::Csv:
        return std::make_unique<DelimitedWriter>(path, format);
    case Format::Html:
        return std::make_unique<HtmlWriter>(path, title);
    case Format::Rtf:
        return std::make_unique<RtfWriter>(path, title);
    case Format::Xlsx:
        return std::make_unique<XlsxWriter>(path);
    case Format::Xls:
        return createXlsWriter(path);
    }
    return nullptr;
}

QString TableWriter::failure(const QString &reason) const
{
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(m_path), reason);
}

void TableWriter::writeHeader(const QStringList &names)
{
    if (m_columns >= 0)
        throw VelaroError(failure(QStringLiteral("表头只能写一次。")));
    const int limit = maxColumns(m_format);
    if (limit && names.size() > limit)
        throw VelaroError(failure(
            QStringLiteral("该格式最多只能保存 %1 列，而表格有 %2 列。").arg(limit).arg(names.size())));
    m_columns = int(names.size());
    putHeader(names);
}

void TableWriter::writeRow(const QStringList &cells)
{
    if (m_columns < 0) {
        // Headerless: the first row fixes the width.
        const int limit = maxColumns(m_format);
        if (limit && cells.size() > limit)
            throw VelaroError(failure(
                QStringLiteral("该格式最多只能保存 %1 列，而表格有 %2 列。").arg(limit).arg(cells.size())));
        m_columns = int(cells.size());
    } else if (cells.size() > m_columns) {
        throw VelaroError(failure(QStringLiteral("第 %1 行有 %2 个单元格，多于表头的 %3 列。")
                                      .arg(m_rows + 1)
                                      .arg(cells.size())
                                      .arg(m_columns)));
    }
    if (m_format == Format::Xls || m_format == Format::Xlsx)
        for (const QString &cell : cells)
            if (cell.size() > kMaxCellChars)
                throw VelaroError(
                    failure(QStringLiteral("第 %1 行有一个单元格长于 %2 个字符，Excel 文件保存不下。")
                                .arg(m_rows + 1)
                                .arg(kMaxCellChars)));
    putRow(cells);
    ++m_rows;
}
