#pragma once
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Writes a table (a header row, then rows of text cells) as a file a user opens elsewhere:
//   Text  tab-separated, UTF-8 with a byte-order mark, CRLF; a cell holding a tab, comma, quote or
//         line break is quoted as in CSV, so our own reader splits it the same way
//   Csv   comma-separated (RFC 4180 quoting), UTF-8 with a byte-order mark, CRLF: Excel on a Chinese
//         Windows opens it without garbling, our reader takes it as UTF-8, and no character is lost
//         as it would be in GBK
//   Html  one table, escaped, UTF-8
//   Rtf   one table; characters past ASCII as \uN escapes
//   Xlsx  libxlsxwriter in constant-memory mode
//   Xls   Excel 97-2003 (BIFF8 in an OLE2 compound file), our own writer
// Rows are streamed: nothing but the current row (and, for .xls, the few cells longer than a short
// label holds) stays in memory. A sheet that would pass the format's last row continues on the next
// sheet ("sheet2", ...) under the same header. The file appears under its name only when finish()
// succeeds; a failure, a cancel or a writer destroyed unfinished leaves no file, and an existing file
// of that name stays as it was until then.
class TableWriter {
public:
    enum class Format { Text, Csv, Html, Rtf, Xlsx, Xls };

    // The format an extension names (.txt .csv .htm .html .rtf .xlsx .xls), case-insensitive.
    static std::optional<Format> formatForPath(const QString &path);
    // Rows of one sheet, the header included; 0 when the format has no such limit.
    static int maxSheetRows(Format f);
    // Columns a format can hold; 0 when unlimited.
    static int maxColumns(Format f);
    // The longest cell text the Excel formats hold.
    static constexpr int kMaxCellChars = 32767;
    // One line of the delimited forms, without its line end: cells quoted as in CSV where needed.
    static QString delimitedLine(const QStringList &cells, QChar delimiter);

    // Opens the writer; raises VelaroError with a text for the user when the file cannot be created.
    // title names the HTML page and the RTF document.
    static std::unique_ptr<TableWriter> create(const QString &path, Format format,
                                               const QString &title = QString());
    virtual ~TableWriter() = default;

    // The column names; call once, before the first row. Raises VelaroError for too many columns.
    void writeHeader(const QStringList &names);
    // One row; missing trailing cells are blank, extra ones are an error. Raises VelaroError.
    void writeRow(const QStringList &cells);
    // Completes the file and puts it in place. Raises VelaroError.
    virtual void finish() = 0;

    qint64 rowsWritten() const { return m_rows; }
    const QString &path() const { return m_path; }

protected:
    TableWriter(QString path, Format format) : m_path(std::move(path)), m_format(format) {}
    virtual void putHeader(const QStringList &names) = 0;
    virtual void putRow(const QStringList &cells) = 0;
    // "无法写入文件 …": the user's text for a failure on this file.
    QString failure(const QString &reason) const;

    QString m_path;
    Format m_format;
    int m_columns = -1;

private:
    qint64 m_rows = 0;
};
