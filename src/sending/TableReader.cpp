#include "sending/TableReader.h"
#include "common/GbkCodec.h"
#include "common/VelaroError.h"
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <cmath>
#include <cstring>
#include <freexl.h>
#include <minizip/unzip.h>

namespace CellText {

QString fromNumber(double v)
{
    if (!std::isfinite(v))
        return QString();
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

QString fromText(const QString &text)
{
    static const QRegularExpression floating(
        QStringLiteral(R"(^\s*[+-]?\d+(\.\d*)?([eE][+-]?\d+)\s*$|^\s*[+-]?\d+\.0*\s*$)"));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('E')))
        return text;
    if (!floating.match(text).hasMatch())
        return text;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? fromNumber(v) : text;
}

} // namespace CellText

namespace {

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString cannotRead(const QString &path, const QString &why)
{
    return QStringLiteral("无法读取文件“%1”：%2").arg(fileName(path), why);
}

QString tooLarge(const QString &path)
{
    return cannotRead(path,
                      QStringLiteral("文件过大（展开后超过 %1 MB）。请把号码分成几个较小的文件分别导入。")
                          .arg(TableReader::kMaxBytes >> 20));
}

// Counts what a table has grown to, and stops it at the limits.
class Budget {
public:
    explicit Budget(const QString &path) : m_path(path) {}
    void addRow(qsizetype cells)
    {
        if (++m_rows > TableReader::kMaxRows)
            throw VelaroError(
                cannotRead(m_path, QStringLiteral("超过 %1 行。请把号码分成几个较小的文件分别导入。")
                                       .arg(TableReader::kMaxRows)));
        addCells(cells);
    }
    void addCells(qsizetype cells)
    {
        m_cells += cells;
        if (m_cells > TableReader::kMaxCells)
            throw VelaroError(
                cannotRead(m_path, QStringLiteral("超过 %1 个单元格。请把号码分成几个较小的文件分别导入。")
                                       .arg(TableReader::kMaxCells)));
    }

private:
    QString m_path;
    qint64 m_rows = 0, m_cells = 0;
};

// ---- text and CSV ----

class TextReader : public TableReader {
public:
    explicit TextReader(const QString &path) : m_path(path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw VelaroError(cannotRead(path, f.errorString()));
        // Read at most one byte past the limit: a pipe or device has no size to check first.
        m_bytes = f.read(kMaxBytes + 1);
        if (f.error() != QFileDevice::NoError)
            throw VelaroError(cannotRead(path, f.errorString()));
        if (m_bytes.size() > kMaxBytes)
            throw VelaroError(tooLarge(path));
        if (!decodable())
            throw VelaroError(cannotRead(path, QStringLiteral("这不是文本文件。")));
    }

    QStringList tableNames() const override
    {
        // The name the spreadsheet drivers give a text file.
        return {fileName(m_path).replace(QLatin1Char('.'), QLatin1Char('#'))};
    }

    void forEachRow(int, const RowSink &sink, const Tick &tick) override
    {
        Budget budget(m_path);
        QStringList record;
        QString field;
        bool quoted = false, fieldStarted = false;
        int rowsRead = 0;
        auto endField = [&] {
            if (record.size() < kMaxColumns)
                record << field;
            field.clear();
            fieldStarted = false;
        };
        auto endRecord = [&] {
            endField();
            const bool blank = record.size() == 1 && record.first().trimmed().isEmpty();
            if (!blank) {
                budget.addRow(record.size());
                sink(std::move(record));
                ++rowsRead;
            }
            record = QStringList();
            if (tick && rowsRead % tickStep() == 0 && !blank && !tick(rowsRead))
                return false;
            return true;
        };
        // The delimiter's characters never occur inside a character of UTF-8 or GBK, so those files
        // are sniffed in their bytes; UTF-16 text comes as one piece.
        QChar delim = utf16Bom() ? QChar() : sniffDelimiter(m_bytes);
        // The text is decoded a piece at a time, each piece ending at a line break, so that the file
        // is never held twice; a line break never occurs inside a character of UTF-8 or GBK.
        const bool stop = !forEachPiece([&](const QString &text) {
            const int n = int(text.size());
            const QChar *s = text.constData();
            if (delim.isNull())
                delim = sniffDelimiter(text);
            for (int i = 0; i < n; ++i) {
                const QChar c = s[i];
                if (quoted) {
                    if (c == QLatin1Char('"')) {
                        if (i + 1 < n && s[i + 1] == QLatin1Char('"')) {
                            field += c;
                            ++i;
                        } else {
                            quoted = false;
                        }
                    } else {
                        field += c;
                    }
                    continue;
                }
                if (c == QLatin1Char('"') && !fieldStarted) {
                    quoted = fieldStarted = true;
                } else if (c == delim) {
                    endField();
                } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                    if (c == QLatin1Char('\r') && i + 1 < n && s[i + 1] == QLatin1Char('\n'))
                        ++i;
                    if (!endRecord())
                        return false;
                } else {
                    if (!c.isSpace())
                        fieldStarted = true;
                    field += c;
                }
            }
            return true;
        });
        if (stop)
            return;
        if (!field.isEmpty() || !record.isEmpty())
            endRecord();
    }

private:
    // A piece ends after a line feed; the pieces together are the whole text.
    static constexpr qsizetype kPiece = 1 << 20;

    bool utf16Bom() const { return m_bytes.startsWith("\xFF\xFE") || m_bytes.startsWith("\xFE\xFF"); }
    // A zero byte never occurs in UTF-8 or GBK text; UTF-16 text says so with its byte-order mark.
    bool decodable() const { return utf16Bom() || !m_bytes.contains('\0'); }

    // Calls fn with the bytes in pieces that end after a line feed (or at the end).
    template <typename Fn> bool forEachBytePiece(Fn fn) const
    {
        const char *p = m_bytes.constData();
        const qsizetype n = m_bytes.size();
        for (qsizetype at = 0; at < n;) {
            qsizetype end = std::min(n, at + kPiece);
            if (end < n) {
                const void *lf = std::memchr(p + end, '\n', size_t(n - end));
                end = lf ? static_cast<const char *>(lf) - p + 1 : n;
            }
            if (!fn(QByteArrayView(p + at, end - at), at == 0))
                return false;
            at = end;
        }
        return true;
    }

    // UTF-8 when the whole text is valid UTF-8, checked piece by piece: a line feed never ends a
    // character, so the pieces are valid exactly when the whole is.
    bool validUtf8() const
    {
        return forEachBytePiece([](QByteArrayView piece, bool) {
            QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString s = d.decode(piece);
            return !d.hasError();
        });
    }

    template <typename Fn> bool forEachPiece(Fn fn) const
    {
        if (utf16Bom()) {
            QStringDecoder d(m_bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
            return fn(QString(d.decode(QByteArrayView(m_bytes).sliced(2))));
        }
        if (validUtf8())
            return forEachBytePiece([&](QByteArrayView piece, bool first) {
                QString s = QString::fromUtf8(piece);
                if (first && s.startsWith(QChar(0xFEFF)))
                    s.remove(0, 1);
                return fn(s);
            });
        return forEachBytePiece([&](QByteArrayView piece, bool) {
            return fn(Gbk::decode(QByteArray::fromRawData(piece.data(), piece.size())));
        });
    }

    // The first record decides: a comma outside quotes makes the file comma-separated, else a tab,
    // else a semicolon (the list separator where the comma is the decimal mark).
    static char16_t unit(QChar c) { return c.unicode(); }
    static char16_t unit(char c) { return static_cast<unsigned char>(c); }
    template <typename Text> static QChar sniffDelimiter(const Text &text)
    {
        bool quoted = false, tab = false, semicolon = false;
        for (const auto ch : text) {
            const char16_t c = unit(ch);
            if (c == u'"')
                quoted = !quoted;
            else if (quoted)
                continue;
            else if (c == u'\n' || c == u'\r')
                break;
            else if (c == u',')
                return QLatin1Char(',');
            else if (c == u'\t')
                tab = true;
            else if (c == u';')
                semicolon = true;
        }
        return tab ? QLatin1Char('\t') : semicolon ? QLatin1Char(';') : QLatin1Char(',');
    }

    QString m_path;
    QByteArray m_bytes;
};

// ---- .xlsx ----

// One part of a workbook, inflated as the XML reader asks for it, so a part never sits in memory
// whole; reading stops past TableReader::kMaxBytes.
class ZipPartDevice : public QIODevice {
public:
    explicit ZipPartDevice(unzFile zip) : m_zip(zip) {}
    ~ZipPartDevice() override
    {
        if (m_entryOpen)
            unzCloseCurrentFile(m_zip);
    }
    // Opens the current entry of the archive.
    bool start()
    {
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            return false;
        m_entryOpen = true;
        return open(QIODevice::ReadOnly);
    }
    // Closes the entry; false when it was cut short or its checksum does not match.
    bool finish()
    {
        m_entryOpen = false;
        return unzCloseCurrentFile(m_zip) == UNZ_OK && !m_failed;
    }
    bool tooLarge() const { return m_tooLarge; }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_ended && QIODevice::bytesAvailable() == 0; }
    qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + (m_ended ? 0 : 1); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_ended)
            return -1;
        if (maxSize <= 0) // QIODevice asks for nothing to learn whether more may come
            return 0;
        const int n = unzReadCurrentFile(m_zip, data, unsigned(std::min<qint64>(maxSize, 1 << 20)));
        if (n <= 0) {
            m_ended = true;
            m_failed = n < 0;
            return n < 0 ? -1 : 0;
        }
        m_total += n;
        if (m_total > TableReader::kMaxBytes) {
            m_ended = m_tooLarge = true;
            return -1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    unzFile m_zip;
    qint64 m_total = 0;
    bool m_entryOpen = false, m_ended = false, m_failed = false, m_tooLarge = false;
};

class XlsxReader : public TableReader {
public:
    explicit XlsxReader(const QString &path) : m_path(path)
    {
        m_zip = unzOpen64(QFile::encodeName(path).constData());
        if (!m_zip)
            throw VelaroError(cannotRead(path, QStringLiteral("这不是有效的 Excel 文件。")));
        try {
            loadWorkbook();
        } catch (...) {
            unzClose(m_zip);
            throw;
        }
    }
    ~XlsxReader() override { unzClose(m_zip); }

    QStringList tableNames() const override
    {
        QStringList names;
        for (const Sheet &s : m_sheets)
            names << s.name;
        return names;
    }

    void forEachRow(int table, const RowSink &sink, const Tick &tick) override
    {
        if (table < 0 || table >= int(m_sheets.size()))
            return;
        loadSharedStrings();
        const Sheet &sheet = m_sheets[size_t(table)];
        Budget budget(m_path);
        readPart(sheet.part, QStringLiteral("工作表“%1”").arg(sheet.name), [&](QXmlStreamReader &r) {
            QStringList row;
            int rowNo = 0, col = 0;
            bool inRow = false;
            int rowsRead = 0;
            auto pushRow = [&](QStringList &&r) {
                budget.addRow(r.size());
                sink(std::move(r));
                ++rowsRead;
            };
            while (!r.atEnd()) {
                const auto tok = r.readNext();
                if (tok == QXmlStreamReader::StartElement) {
                    const QStringView name = r.name();
                    if (name == QLatin1String("row")) {
                        bool ok = false;
                        int n = r.attributes().value(QLatin1String("r")).toInt(&ok);
                        if (!ok || n <= rowNo)
                            n = rowNo + 1;
                        n = std::min(n, kMaxRows);
                        // Rows missing inside the used range are blank rows.
                        while (rowNo + 1 < n) {
                            pushRow({});
                            ++rowNo;
                        }
                        rowNo = n;
                        row.clear();
                        col = 0;
                        inRow = true;
                    } else if (name == QLatin1String("c") && inRow) {
                        const auto attrs = r.attributes();
                        const int at = columnOf(attrs.value(QLatin1String("r")));
                        col = at >= 0 ? at : col;
                        const QString type = attrs.value(QLatin1String("t")).toString();
                        const QString value = readCell(r, type);
                        if (col < kMaxColumns) {
                            while (row.size() < col)
                                row << QString();
                            row << value;
                        }
                        ++col;
                    }
                } else if (tok == QXmlStreamReader::EndElement && r.name() == QLatin1String("row")) {
                    pushRow(std::move(row));
                    row = QStringList();
                    inRow = false;
                    if (tick && rowsRead % tickStep() == 0 && !tick(rowsRead))
                        return false;
                }
            }
            return true;
        });
    }

private:
    struct Sheet {
        QString name;
        QString part;
    };

    // Column index of a reference such as "AB12"; -1 when there is none.
    static int columnOf(QStringView ref)
    {
        int c = 0, letters = 0;
        for (QChar ch : ref) {
            const char16_t u = ch.toUpper().unicode();
            if (u < 'A' || u > 'Z')
                break;
            c = c * 26 + (u - 'A' + 1);
            if (++letters > 3)
                return -1;
        }
        return letters ? c - 1 : -1;
    }

    QString readCell(QXmlStreamReader &r, const QString &type)
    {
        QString v, inlineText;
        bool hasV = false;
        int depth = 1;
        while (depth > 0 && !r.atEnd()) {
            const auto tok = r.readNext();
            if (tok == QXmlStreamReader::StartElement) {
                ++depth;
                if (r.name() == QLatin1String("v")) {
                    v = r.readElementText();
                    hasV = true;
                    --depth;
                } else if (r.name() == QLatin1String("is")) {
                    inlineText = readRichText(r);
                    --depth;
                }
            } else if (tok == QXmlStreamReader::EndElement) {
                --depth;
            }
        }
        if (type == QLatin1String("inlineStr"))
            return inlineText;
        if (!hasV)
            return QString();
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int i = v.toInt(&ok);
            return ok && i >= 0 && i < m_shared.size() ? m_shared[i] : QString();
        }
        if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d"))
            return v; // a formula's cached text, an error value or an ISO date
        if (type == QLatin1String("b"))
            return v == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok ? CellText::fromNumber(d) : v;
    }

    // Text of an <si> or <is> element: its <t> parts, without phonetic runs.
    static QString readRichText(QXmlStreamReader &r)
    {
        QString out;
        int depth = 1, phonetic = 0;
        while (depth > 0 && !r.atEnd()) {
            const auto tok = r.readNext();
            if (tok == QXmlStreamReader::StartElement) {
                if (r.name() == QLatin1String("t") && !phonetic) {
                    out += r.readElementText();
                    continue;
                }
                ++depth;
                if (r.name() == QLatin1String("rPh"))
                    ++phonetic;
            } else if (tok == QXmlStreamReader::EndElement) {
                --depth;
                if (r.name() == QLatin1String("rPh"))
                    --phonetic;
            }
        }
        return out;
    }

    bool hasEntry(const QString &name)
    {
        return unzLocateFile(m_zip, name.toUtf8().constData(), 2) == UNZ_OK;
    }

    // Streams a part of the workbook through parse, which returns false to stop early. what names
    // the part in the message about a damaged file.
    void readPart(const QString &name, const QString &what,
                  const std::function<bool(QXmlStreamReader &)> &parse)
    {
        const QString broken = QStringLiteral("文件内容已损坏。");
        if (unzLocateFile(m_zip, name.toUtf8().constData(), 2) != UNZ_OK)
            throw VelaroError(
                cannotRead(m_path, QStringLiteral("缺少 %1，这不是有效的 Excel 文件。").arg(name)));
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw VelaroError(cannotRead(m_path, broken));
        // The stated size is refused before anything is unpacked; the device counts as well.
        if (info.uncompressed_size > quint64(kMaxBytes))
            throw VelaroError(tooLarge(m_path));
        ZipPartDevice part(m_zip);
        if (!part.start())
            throw VelaroError(cannotRead(m_path, broken));
        QXmlStreamReader r(&part);
        if (!parse(r))
            return;
        if (part.tooLarge())
            throw VelaroError(tooLarge(m_path));
        if (!part.finish())
            throw VelaroError(cannotRead(m_path, broken));
        if (r.hasError())
            throw VelaroError(
                cannotRead(m_path, QStringLiteral("%1已损坏（%2）。").arg(what, r.errorString())));
    }

    // Id → target of a relationships part; targets resolved against baseDir.
    QHash<QString, QPair<QString, QString>> relationships(const QString &part, const QString &baseDir)
    {
        QHash<QString, QPair<QString, QString>> out;
        if (!hasEntry(part))
            return out;
        readPart(part, QStringLiteral("文件内容"), [&](QXmlStreamReader &r) {
            while (!r.atEnd()) {
                if (r.readNext() == QXmlStreamReader::StartElement &&
                    r.name() == QLatin1String("Relationship")) {
                    const auto a = r.attributes();
                    QString target = a.value(QLatin1String("Target")).toString();
                    target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : baseDir + target;
                    out.insert(a.value(QLatin1String("Id")).toString(),
                               {a.value(QLatin1String("Type")).toString(), target});
                }
            }
            return true;
        });
        return out;
    }

    void loadWorkbook()
    {
        QString workbook = QStringLiteral("xl/workbook.xml");
        for (const auto &rel : relationships(QStringLiteral("_rels/.rels"), QString()))
            if (rel.first.endsWith(QLatin1String("/officeDocument")))
                workbook = rel.second;
        const int slash = int(workbook.lastIndexOf(QLatin1Char('/')));
        const QString base = workbook.left(slash + 1);
        const auto rels = relationships(
            base + QStringLiteral("_rels/") + workbook.mid(slash + 1) + QStringLiteral(".rels"), base);
        for (const auto &rel : rels)
            if (rel.first.endsWith(QLatin1String("/sharedStrings")))
                m_sharedPart = rel.second;
        if (m_sharedPart.isEmpty())
            m_sharedPart = base + QStringLiteral("sharedStrings.xml");

        readPart(workbook, QStringLiteral("文件内容"), [&](QXmlStreamReader &r) {
            while (!r.atEnd()) {
                if (r.readNext() != QXmlStreamReader::StartElement || r.name() != QLatin1String("sheet"))
                    continue;
                Sheet s;
                QString id;
                for (const auto &a : r.attributes()) {
                    if (a.name() == QLatin1String("name"))
                        s.name = a.value().toString();
                    else if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty())
                        id = a.value().toString();
                }
                s.part = rels.value(id).second;
                if (s.part.isEmpty())
                    s.part = base + QStringLiteral("worksheets/sheet%1.xml").arg(m_sheets.size() + 1);
                m_sheets.push_back(s);
            }
            return true;
        });
    }

    void loadSharedStrings()
    {
        if (m_sharedLoaded)
            return;
        if (!hasEntry(m_sharedPart)) {
            m_sharedLoaded = true;
            return;
        }
        m_shared.clear();
        // Each string is a cell's worth of memory however short its text.
        Budget budget(m_path);
        readPart(m_sharedPart, QStringLiteral("共享字符串表"), [&](QXmlStreamReader &r) {
            while (!r.atEnd()) {
                if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("si")) {
                    budget.addCells(1);
                    m_shared << readRichText(r);
                }
            }
            return true;
        });
        m_sharedLoaded = true;
    }

    QString m_path;
    unzFile m_zip = nullptr;
    std::vector<Sheet> m_sheets;
    QString m_sharedPart;
    QStringList m_shared;
    bool m_sharedLoaded = false;
};

// ---- .xls ----

class XlsReader : public TableReader {
public:
    explicit XlsReader(const QString &path) : m_path(path)
    {
        const int rc = freexl_open(QFile::encodeName(path).constData(), &m_handle);
        if (rc != FREEXL_OK) {
            if (m_handle)
                freexl_close(m_handle);
            m_handle = nullptr;
            throw VelaroError(
                cannotRead(path, rc == FREEXL_FILE_NOT_FOUND
                                     ? QStringLiteral("文件不存在或无法打开。")
                                     : QStringLiteral("这不是有效的 Excel 文件（错误 %1）。").arg(rc)));
        }
        unsigned int password = 0;
        if (freexl_get_info(m_handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
            password == FREEXL_BIFF_OBFUSCATED) {
            freexl_close(m_handle);
            m_handle = nullptr;
            throw VelaroError(cannotRead(path, QStringLiteral("文件有密码保护。")));
        }
        unsigned int count = 0;
        freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &count);
        for (unsigned int i = 0; i < count; ++i) {
            const char *name = nullptr;
            if (freexl_get_worksheet_name(m_handle, (unsigned short)i, &name) == FREEXL_OK && name)
                m_names << QString::fromUtf8(name);
            else
                m_names << QStringLiteral("Sheet%1").arg(i + 1);
        }
    }
    ~XlsReader() override
    {
        if (m_handle)
            freexl_close(m_handle);
    }

    QStringList tableNames() const override { return m_names; }

    void forEachRow(int table, const RowSink &sink, const Tick &tick) override
    {
        if (table < 0 || table >= m_names.size() ||
            freexl_select_active_worksheet(m_handle, (unsigned short)table) != FREEXL_OK)
            return;
        unsigned int nRows = 0;
        unsigned short nCols = 0;
        if (freexl_worksheet_dimensions(m_handle, &nRows, &nCols) != FREEXL_OK)
            return;
        const int cols = std::min<int>(nCols, kMaxColumns);
        Budget budget(m_path);
        budget.addCells(qint64(nRows) * cols); // the stated size, before any row is read
        for (unsigned int r = 0; r < nRows; ++r) {
            QStringList row;
            for (int c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(m_handle, r, (unsigned short)c, &v) != FREEXL_OK) {
                    row << QString();
                    continue;
                }
                switch (v.type) {
                case FREEXL_CELL_INT:
                    row << QString::number(v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    row << CellText::fromNumber(v.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    row << QString::fromUtf8(v.value.text_value);
                    break;
                default:
                    row << QString();
                }
            }
            while (!row.isEmpty() && row.last().isEmpty())
                row.removeLast();
            budget.addRow(0);
            sink(std::move(row));
            if (tick && int(r + 1) % tickStep() == 0 && !tick(int(r + 1)))
                return;
        }
    }

private:
    QString m_path;
    const void *m_handle = nullptr;
    QStringList m_names;
};

} // namespace

TableReader::Rows TableReader::readRows(int table, const Tick &tick)
{
    Rows rows;
    forEachRow(
        table, [&](QStringList &&row) { rows.push_back(std::move(row)); }, tick);
    return rows;
}

std::unique_ptr<TableReader> TableReader::open(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw VelaroError(cannotRead(path, f.errorString()));
    const QByteArray magic = f.read(8);
    f.close();
    const QString ext = QFileInfo(path).suffix().toUpper();
    if (ext == QLatin1String("XLS") || ext == QLatin1String("XLSX")) {
        // Files are often saved under the other spreadsheet extension; the content decides.
        if (magic.startsWith("PK\x03\x04"))
            return std::make_unique<XlsxReader>(path);
        if (magic.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
            // The library holds the whole file in memory.
            if (f.size() > kMaxBytes)
                throw VelaroError(tooLarge(path));
            return std::make_unique<XlsReader>(path);
        }
        throw VelaroError(cannotRead(path, QStringLiteral("这不是有效的 Excel 文件。")));
    }
    return std::make_unique<TextReader>(path);
}
