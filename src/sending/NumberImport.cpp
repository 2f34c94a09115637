#include "sending/NumberImport.h"
#include "sending/NumberRules.h"
#include "sending/SendList.h"
#include <QSet>

namespace {
// Packed digits leave the top four bits clear; text keys carry a tag there and an index below.
constexpr std::uint64_t kTagMask = std::uint64_t(0xF) << 60;
constexpr std::uint64_t kTextTag = std::uint64_t(0xF) << 60;   // characters in the pool
constexpr std::uint64_t kSharedTag = std::uint64_t(0xE) << 60; // a string of its own
// Longer text is kept as the string the reader made: a workbook's cells share the strings of its
// string table, and copying each into the pool could multiply one long string by every cell.
constexpr qsizetype kMaxPooled = 16;
} // namespace

void NumberImport::Cells::clear()
{
    m_keys = {};
    m_rowEnds = {};
    m_pool = {};
    m_poolEnds = {};
    m_shared = {};
    m_width = 0;
}

void NumberImport::Cells::addRow(QStringList &&row)
{
    for (const QString &cell : row) {
        Key k;
        if (!RecipientNumbers::packDigits(cell, &k)) {
            if (cell.size() <= kMaxPooled) {
                m_pool.insert(m_pool.end(), cell.utf16(), cell.utf16() + cell.size());
                m_poolEnds.push_back(std::uint32_t(m_pool.size()));
                k = kTextTag | Key(m_poolEnds.size() - 1);
            } else {
                m_shared.push_back(cell);
                k = kSharedTag | Key(m_shared.size() - 1);
            }
        }
        m_keys.push_back(k);
    }
    m_rowEnds.push_back(std::uint32_t(m_keys.size()));
    m_width = std::max(m_width, int(row.size()));
}

NumberImport::Cells::Key NumberImport::Cells::at(int row, int column) const
{
    const std::uint32_t begin = row ? m_rowEnds[size_t(row - 1)] : 0;
    const std::uint32_t at = begin + std::uint32_t(column);
    return at < m_rowEnds[size_t(row)] ? m_keys[at] : 0;
}

bool NumberImport::Cells::isText(Key k)
{
    return (k & kTagMask) != 0;
}

QString NumberImport::Cells::text(Key k) const
{
    if (!isText(k))
        return RecipientNumbers::unpackDigits(k);
    const size_t i = size_t(k & ~kTagMask);
    if ((k & kTagMask) == kSharedTag)
        return m_shared[i];
    const std::uint32_t begin = i ? m_poolEnds[i - 1] : 0;
    return QString::fromUtf16(m_pool.data() + begin, qsizetype(m_poolEnds[i] - begin));
}

QString NumberImport::Distinct::at(int i) const
{
    const std::uint64_t k = keys[size_t(i)];
    return Cells::isText(k) ? others[size_t(k & ~kTextTag)] : RecipientNumbers::unpackDigits(k);
}

NumberImport::NumberImport(SendList &list) : m_list(list) {}
NumberImport::~NumberImport() = default;

void NumberImport::open(const QString &path, bool firstRowIsNumber)
{
    m_reader.reset();
    m_tables.clear();
    m_cells.clear();
    m_fields.clear();
    m_table = -1;
    m_firstRowIsNumber = firstRowIsNumber;
    m_reader = TableReader::open(path);
    m_tables = m_reader->tableNames();
}

void NumberImport::setFirstRowIsNumber(bool on)
{
    m_firstRowIsNumber = on;
    computeFields();
}

void NumberImport::selectTable(int table)
{
    m_cells.clear();
    m_fields.clear();
    m_table = -1;
    if (!m_reader || table < 0 || table >= m_tables.size())
        return;
    try {
        m_reader->forEachRow(
            table, [this](QStringList &&row) { m_cells.addRow(std::move(row)); },
            [this](int) { return keepReading ? keepReading() : true; });
    } catch (...) {
        m_cells.clear();
        throw;
    }
    m_table = table;
    computeFields();
}

void NumberImport::computeFields()
{
    m_fields.clear();
    if (m_table < 0 || !m_cells.rows())
        return;
    QSet<QString> used;
    for (int i = 0; i < m_cells.width(); ++i) {
        // The names the spreadsheet drivers give: the header text, or F1, F2, ... when it has none.
        QString name = m_firstRowIsNumber ? QString() : m_cells.text(m_cells.at(0, i)).trimmed();
        if (name.isEmpty() || used.contains(name))
            name = QStringLiteral("F%1").arg(i + 1);
        used.insert(name);
        m_fields << name;
    }
}

NumberImport::Distinct NumberImport::distinct(int field) const
{
    Distinct out;
    if (field < 0 || field >= m_fields.size())
        return out;
    // Most values are digits and are told apart by their keys; text only by its characters.
    QSet<Cells::Key> seen;
    QSet<QString> seenText;
    bool nullSeen = false;
    for (int i = m_firstRowIsNumber ? 0 : 1; i < m_cells.rows(); ++i) {
        Cells::Key k = m_cells.at(i, field);
        if (Cells::isText(k)) {
            const QString v = CellText::fromText(m_cells.text(k));
            if (!RecipientNumbers::packDigits(v, &k)) {
                if (!seenText.contains(v)) {
                    seenText.insert(v);
                    out.keys.push_back(kTextTag | Cells::Key(out.others.size()));
                    out.others.push_back(v);
                }
                continue;
            }
        }
        if (!k) {
            // Blank cells are one NULL value to a distinct query.
            if (!nullSeen)
                out.keys.push_back(0);
            nullSeen = true;
            continue;
        }
        const qsizetype before = seen.size();
        seen.insert(k);
        if (seen.size() != before)
            out.keys.push_back(k);
    }
    return out;
}

QStringList NumberImport::distinctValues(int field) const
{
    const Distinct d = distinct(field);
    QStringList out;
    out.reserve(d.size());
    for (int i = 0; i < d.size(); ++i)
        out << d.at(i);
    return out;
}

QString NumberImport::numberFromCell(const QString &cell)
{
    QString v = cell.trimmed();
    if (!v.isEmpty() && !v.startsWith(QLatin1Char('0'))) {
        bool ok = false;
        const int first = v.left(3).toInt(&ok);
        if (!ok)
            return QString();
        if (!IsMobilePrefix(first))
            v.prepend(QLatin1Char('0')); // a spreadsheet cell that lost the zero of its area code
    }
    if (!IsValidNumber(v))
        return QString();
    return NormalizeNumber(v);
}

NumberImport::Counts NumberImport::run(int field, const Progress &progress, const std::atomic<bool> &cancel)
{
    const Distinct values = distinct(field);
    Counts c;
    c.rows = values.size();
    std::vector<QString> batch;
    QSet<QString> inBatch;
    auto flush = [&] {
        m_list.insertBatch(batch);
        for (const QString &n : batch) {
            m_list.mirror().addPending(n);
            m_list.noteNewNumber(n);
        }
        batch.clear();
        inBatch.clear();
    };
    struct Finally {
        NumberImport *self;
        ~Finally()
        {
            self->m_list.endBulk();
            emit self->m_list.contactBookChanged();
        }
    } finally{this};
    const int step = SendList::eventStep();
    for (int i = 0; i < values.size(); ++i) {
        if (i % step == 0) {
            // Events run outside any transaction; a commit rewrites every index page the batch
            // touched, so numbers are written a few thousand at a time, not per event round.
            if (batch.size() >= size_t(SendList::commitStep()))
                flush();
            if (progress)
                progress(i, c.rows);
            if (m_list.processEvents)
                m_list.processEvents();
        }
        if (cancel.load()) {
            c.cancelled = true;
            break;
        }
        const QString n = numberFromCell(values.at(i));
        if (n.isEmpty()) {
            ++c.errors;
            continue;
        }
        if (!m_list.mirror().contains(n) && !inBatch.contains(n)) {
            inBatch.insert(n);
            batch.push_back(n);
        }
        ++c.done;
    }
    flush();
    if (progress)
        progress(c.errors + c.done, c.rows);
    return c;
}

QString NumberImport::resultText(const Counts &c)
{
    return QStringLiteral("导入完毕，本次共有数据%1,其中错误手机号有%2,已成功导入%3")
        .arg(c.rows)
        .arg(c.errors)
        .arg(c.done);
}
