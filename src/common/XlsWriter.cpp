#include "common/XlsWriter.h"
#include "common/VelaroError.h"
#include <QDir>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtEndian>
#include <vector>

namespace {

// Record types of BIFF8.
enum : quint16 {
    kBof = 0x0809,
    kEof = 0x000A,
    kCodePage = 0x0042,
    kWindow1 = 0x003D,
    kFont = 0x0031,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kBoundSheet = 0x0085,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kDimensions = 0x0200,
    kWindow2 = 0x023E,
    kLabel = 0x0204,
    kLabelSst = 0x00FD,
};
constexpr int kMaxRecordData = 8224;
constexpr int kMaxLabelChars = 255;
constexpr quint16 kCellXf = 15;

void put16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
void put32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
void putUtf16(QByteArray &b, const QString &s)
{
    for (QChar c : s)
        put16(b, c.unicode());
}
bool fitsLatin1(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}
// Characters with their option byte: one byte each when they all fit, else UTF-16.
void putChars(QByteArray &b, const QString &s)
{
    if (fitsLatin1(s)) {
        b.append('\0');
        for (QChar c : s)
            b.append(char(c.unicode()));
    } else {
        b.append('\1');
        putUtf16(b, s);
    }
}
void record(QByteArray &out, quint16 type, const QByteArray &data)
{
    put16(out, type);
    put16(out, quint16(data.size()));
    out += data;
}
QByteArray bof(quint16 kind)
{
    QByteArray d;
    put16(d, 0x0600);
    put16(d, kind);
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x06);
    QByteArray r;
    record(r, kBof, d);
    return r;
}

// The compound file's constants.
constexpr quint32 kFreeSect = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD,
                  kDifSect = 0xFFFFFFFC, kNoStream = 0xFFFFFFFF;
constexpr int kSector = 512;
constexpr int kHeaderDifat = 109;
constexpr int kPerSector = kSector / 4;

QByteArray dirEntry(const QString &name, quint8 type, quint32 child, quint32 start, quint32 size)
{
    QByteArray e;
    QByteArray n;
    putUtf16(n, name);
    if (!name.isEmpty())
        put16(n, 0);
    e += n;
    e.append(64 - n.size(), '\0');
    put16(e, quint16(n.size()));
    e.append(char(type));
    e.append(char(type ? 1 : 0)); // black
    put32(e, kNoStream);
    put32(e, kNoStream);
    put32(e, child);
    e.append(16 + 4 + 8 + 8, '\0'); // class id, state bits, times
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
}

class XlsWriter : public TableWriter {
public:
    explicit XlsWriter(const QString &path)
        : TableWriter(path, Format::Xls), m_spool(QDir::tempPath() + QStringLiteral("/velaro-xls-XXXXXX"))
    {
        if (!m_spool.open())
            throw VelaroError(failure(m_spool.errorString()));
        m_buffer.reserve(kFlushAt + kMaxRecordData + 16);
        // Refuse a target that cannot be written before the work starts.
        QSaveFile probe(path);
        probe.setDirectWriteFallback(false);
        if (!probe.open(QIODevice::WriteOnly))
            throw VelaroError(failure(probe.errorString()));
        probe.cancelWriting();
    }

    void finish() override
    {
        startSheetIfNeeded(); // a workbook has at least one sheet
        endSheet();
        flush();
        const QByteArray globals = globalPart();
        qint64 streamSize = globals.size();
        for (const Sheet &s : m_sheets)
            streamSize += s.prefix().size() + s.cellBytes + suffix().size();
        // A stream below the cut-off would belong in the mini stream; padding it keeps to one kind.
        const qint64 padded = std::max<qint64>(streamSize, 4096);
        if (padded > qint64(0x7FFFFFFF))
            throw VelaroError(
                failure(QStringLiteral("表格太大，Excel 97-2003 文件保存不下，请另存为 .xlsx。")));

        QSaveFile out(m_path);
        out.setDirectWriteFallback(false);
        if (!out.open(QIODevice::WriteOnly))
            throw VelaroError(failure(out.errorString()));
        const quint32 streamSectors = quint32((padded + kSector - 1) / kSector);
        // Sectors: the stream, one directory sector, the FAT, then DIFAT sectors when the header's
        // list of FAT sectors is not enough.
        quint32 fat = 1, difat = 0;
        for (;;) {
            const quint32 total = streamSectors + 1 + fat + difat;
            const quint32 needFat = (total + kPerSector - 1) / kPerSector;
            const quint32 needDifat =
                needFat > kHeaderDifat ? (needFat - kHeaderDifat + kPerSector - 2) / (kPerSector - 1) : 0;
            if (needFat == fat && needDifat == difat)
                break;
            fat = needFat;
            difat = needDifat;
        }
        const quint32 dirSector = streamSectors, firstFat = dirSector + 1, firstDifat = firstFat + fat;

        QByteArray head;
        head.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        head.append(16, '\0');
        put16(head, 0x003E);
        put16(head, 0x0003);
        put16(head, 0xFFFE);
        put16(head, 9);
        put16(head, 6);
        head.append(6, '\0');
        put32(head, 0);
        put32(head, fat);
        put32(head, dirSector);
        put32(head, 0);
        put32(head, 0x1000);
        put32(head, kEndOfChain);
        put32(head, 0);
        put32(head, difat ? firstDifat : kEndOfChain);
        put32(head, difat);
        for (quint32 i = 0; i < kHeaderDifat; ++i)
            put32(head, i < fat ? firstFat + i : kFreeSect);
        write(out, head);

        // The workbook stream.
        write(out, globals);
        m_spool.seek(0);
        for (const Sheet &s : m_sheets) {
            write(out, s.prefix());
            qint64 left = s.cellBytes;
            while (left > 0) {
                const QByteArray chunk = m_spool.read(std::min<qint64>(left, 1 << 20));
                if (chunk.isEmpty())
                    throw VelaroError(failure(m_spool.errorString()));
                write(out, chunk);
                left -= chunk.size();
            }
            write(out, suffix());
        }
        write(out, QByteArray(int(qint64(streamSectors) * kSector - streamSize), '\0'));

        QByteArray dir;
        dir += dirEntry(QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
        dir += dirEntry(QStringLiteral("Workbook"), 2, kNoStream, 0, quint32(padded));
        dir += dirEntry(QString(), 0, kNoStream, 0, 0);
        dir += dirEntry(QString(), 0, kNoStream, 0, 0);
        write(out, dir);

        QByteArray table;
        table.reserve(kSector);
        const quint32 used = streamSectors + 1 + fat + difat;
        for (quint32 i = 0; i < fat * kPerSector; ++i) {
            quint32 v = kFreeSect;
            if (i < streamSectors)
                v = i + 1 == streamSectors ? kEndOfChain : i + 1;
            else if (i == dirSector)
                v = kEndOfChain;
            else if (i >= firstFat && i < firstDifat)
                v = kFatSect;
            else if (i >= firstDifat && i < used)
                v = kDifSect;
            put32(table, v);
            if (table.size() == kSector) {
                write(out, table);
                table.clear();
            }
        }
        for (quint32 d = 0; d < difat; ++d) {
            for (quint32 k = 0; k < kPerSector - 1; ++k) {
                const quint32 index = kHeaderDifat + d * (kPerSector - 1) + k;
                put32(table, index < fat ? firstFat + index : kFreeSect);
            }
            put32(table, d + 1 < difat ? firstDifat + d + 1 : kEndOfChain);
            write(out, table);
            table.clear();
        }
        if (!out.commit())
            throw VelaroError(failure(out.errorString()));
    }

protected:
    void putHeader(const QStringList &names) override
    {
        m_header = names;
        putCells(names);
    }
    void putRow(const QStringList &cells) override
    {
        // A full sheet continues on the next one, under the same header.
        if (!m_header.isEmpty() && m_sheets.back().rows >= maxSheetRows(Format::Xls))
            putCells(m_header);
        putCells(cells);
    }

private:
    static constexpr qsizetype kFlushAt = 1 << 20;

    struct Sheet {
        qint64 cellBytes = 0;
        int rows = 0;
        int columns = 0;
        quint32 offset = 0; // of its BOF in the stream
        QByteArray prefix() const
        {
            QByteArray r = bof(0x0010);
            QByteArray d;
            put32(d, 0);
            put32(d, quint32(rows));
            put16(d, 0);
            put16(d, quint16(columns));
            put16(d, 0);
            record(r, kDimensions, d);
            return r;
        }
    };
    static QByteArray suffix()
    {
        QByteArray r;
        QByteArray d;
        put16(d, 0x06B6);
        put16(d, 0);
        put16(d, 0);
        put32(d, 0x40);
        put16(d, 0);
        put16(d, 0);
        put32(d, 0);
        record(r, kWindow2, d);
        record(r, kEof, QByteArray());
        return r;
    }

    void startSheetIfNeeded()
    {
        if (m_sheets.empty() || m_sheets.back().rows >= maxSheetRows(Format::Xls)) {
            endSheet();
            m_sheets.push_back(Sheet{});
            m_sheets.back().columns = m_columns;
            m_sheetStart = m_spooled + m_buffer.size();
        }
    }
    void endSheet()
    {
        if (!m_sheets.empty())
            m_sheets.back().cellBytes = m_spooled + m_buffer.size() - m_sheetStart;
    }
    void putCells(const QStringList &cells)
    {
        startSheetIfNeeded();
        Sheet &sheet = m_sheets.back();
        const quint16 row = quint16(sheet.rows);
        for (int c = 0; c < m_columns; ++c) {
            const QString cell = cells.value(c);
            if (cell.isEmpty())
                continue;
            QByteArray d;
            put16(d, row);
            put16(d, quint16(c));
            put16(d, kCellXf);
            if (cell.size() <= kMaxLabelChars) {
                put16(d, quint16(cell.size()));
                putChars(d, cell);
                record(m_buffer, kLabel, d);
            } else {
                put32(d, quint32(m_shared.size()));
                m_shared.push_back(cell);
                record(m_buffer, kLabelSst, d);
            }
        }
        ++sheet.rows;
        if (m_buffer.size() >= kFlushAt)
            flush();
    }
    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        if (m_spool.write(m_buffer) != m_buffer.size())
            throw VelaroError(failure(m_spool.errorString()));
        m_spooled += m_buffer.size();
        m_buffer.clear();
    }
    static void write(QSaveFile &out, const QByteArray &bytes)
    {
        if (out.write(bytes) != bytes.size())
            throw VelaroError(QStringLiteral("无法写入文件 %1：%2")
                                  .arg(QDir::toNativeSeparators(out.fileName()), out.errorString()));
    }

    // The shared strings, split over CONTINUE records; a string's characters continue with a new
    // option byte, and a character is never cut.
    QByteArray sharedStrings() const
    {
        QByteArray out;
        if (m_shared.empty())
            return out;
        QByteArray rec;
        quint16 type = kSst;
        put32(rec, quint32(m_shared.size()));
        put32(rec, quint32(m_shared.size()));
        auto next = [&] {
            record(out, type, rec);
            rec.clear();
            type = kContinue;
        };
        for (const QString &s : m_shared) {
            if (rec.size() + 3 + 2 > kMaxRecordData)
                next();
            put16(rec, quint16(s.size()));
            rec.append('\1');
            for (qsizetype i = 0; i < s.size(); ++i) {
                if (rec.size() + 2 > kMaxRecordData) {
                    next();
                    rec.append('\1');
                }
                put16(rec, s.at(i).unicode());
            }
        }
        record(out, type, rec);
        return out;
    }

    QByteArray globalPart()
    {
        auto build = [&](bool withOffsets) {
            QByteArray g = bof(0x0005);
            QByteArray d;
            put16(d, 1200); // UTF-16
            record(g, kCodePage, d);
            d.clear();
            put16(d, 0);
            put16(d, 0);
            put16(d, 0x4000);
            put16(d, 0x2000);
            put16(d, 0x0038);
            put16(d, 0);
            put16(d, 0);
            put16(d, 1);
            put16(d, 0x0258);
            record(g, kWindow1, d);
            // Fonts 0-3 and 5 (there is no font 4).
            for (int i = 0; i < 5; ++i) {
                d.clear();
                put16(d, 200);
                put16(d, 0);
                put16(d, 0x7FFF);
                put16(d, 400);
                put16(d, 0);
                d.append(4, '\0');
                d.append(char(5));
                putChars(d, QStringLiteral("Arial"));
                record(g, kFont, d);
            }
            // Fifteen style formats, then the one every cell uses.
            for (int i = 0; i < 16; ++i) {
                const bool style = i < 15;
                d.clear();
                put16(d, 0);
                put16(d, 0);
                put16(d, style ? 0xFFF5 : 0x0001);
                d.append(char(0x20));
                d.append('\0');
                d.append('\0');
                d.append(char(style ? 0xF4 : 0x00));
                put32(d, 0);
                put32(d, 0);
                put16(d, 0x20C0);
                record(g, kXf, d);
            }
            d.clear();
            put16(d, 0x8000);
            d.append('\0');
            d.append(char(0xFF));
            record(g, kStyle, d);
            for (size_t i = 0; i < m_sheets.size(); ++i) {
                d.clear();
                put32(d, withOffsets ? m_sheets[i].offset : 0);
                put16(d, 0);
                const QString name = QStringLiteral("sheet%1").arg(i + 1);
                d.append(char(name.size()));
                putChars(d, name);
                record(g, kBoundSheet, d);
            }
            g += sharedStrings();
            record(g, kEof, QByteArray());
            return g;
        };
        const qint64 size = build(false).size();
        qint64 at = size;
        for (Sheet &s : m_sheets) {
            s.offset = quint32(at);
            at += s.prefix().size() + s.cellBytes + suffix().size();
        }
        return build(true);
    }

    QTemporaryFile m_spool;
    QByteArray m_buffer;
    qint64 m_spooled = 0, m_sheetStart = 0;
    std::vector<Sheet> m_sheets;
    std::vector<QString> m_shared;
    QStringList m_header;
};

} // namespace

std::unique_ptr<TableWriter> createXlsWriter(const QString &path)
{
    return std::make_unique<XlsWriter>(path);
}
