/*
 * Keeps the ordered identifiers of the contacts that match a condition and reads their texts from
 * v_user only when rows are asked for, a page of pageSize rows at a time, holding at most
 * cachedPages pages in a least-recently-used cache (m_pages with m_pageOrder). setCondition marks
 * the model loaded and reloads; reload clears the ticks and the cache and reruns the identifier
 * query in the current sort order. Ticks are kept by contact identifier in m_ticked, so sort
 * restores them after its reload and tickedIds gives them in list order.
 */
#include "contacts/ContactListModel.h"
#include "common/VelaroError.h"
#include "store/PreparedSql.h"
#include "store/SqlDialect.h"
#include "store/dm.h"
#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QtDebug>
#include <algorithm>

ContactListModel::ContactListModel(TDataM &dm, QObject *parent) : QAbstractTableModel(parent), m_dm(dm) {}

QStringList ContactListModel::fixedColumns()
{
    // The order matters: row() matches each result to its slot through column 7 (编号), and numberAt
    // reads column 0 (手机).
    return {QStringLiteral("手机"),     QStringLiteral("姓名"), QStringLiteral("备注"),
            QStringLiteral("加入时间"), QStringLiteral("生日"), QStringLiteral("类别"),
            QStringLiteral("到期时间"), QStringLiteral("编号")};
}

void ContactListModel::setCustomColumns(const QStringList &names)
{
    beginResetModel();
    m_custom = names;
    m_pages.clear();
    m_pageOrder.clear();
    // A sort column past the new column count is forgotten, so loadIds never indexes m_custom out
    // of range; -1 sorts by 编号.
    if (m_sortColumn >= fixedColumns().size() + m_custom.size())
        m_sortColumn = -1;
    endResetModel();
}

QString ContactListModel::selectList() const
{
    // Fixed names go in as written; only user-defined names are quoted.
    QString s = fixedColumns().join(QLatin1Char(','));
    for (const QString &c : m_custom)
        s += QLatin1Char(',') + SqlDialect::quoteIdent(c);
    return s;
}

void ContactListModel::setCondition(const SqlCondition &condition)
{
    m_condition = condition;
    // Set even for an empty condition, which lists every folder.
    m_loaded = true;
    reload();
}

void ContactListModel::clear()
{
    beginResetModel();
    m_loaded = false;
    m_condition = {};
    m_ids.clear();
    m_ticked.clear();
    m_pages.clear();
    m_pageOrder.clear();
    endResetModel();
}

void ContactListModel::reload()
{
    beginResetModel();
    m_ticked.clear();
    m_pages.clear();
    m_pageOrder.clear();
    try {
        loadIds();
    } catch (...) {
        m_ids.clear();
        endResetModel();
        throw;
    }
    endResetModel();
}

void ContactListModel::loadIds()
{
    m_ids.clear();
    if (!m_loaded)
        return;
    QString order = QStringLiteral(" order by 编号");
    if (m_sortColumn >= 0) {
        // Fixed columns come first, then custom ones: with 8 fixed columns, column 9 is
        // m_custom[1].
        const QString col = m_sortColumn < fixedColumns().size()
                                ? fixedColumns().at(m_sortColumn)
                                : SqlDialect::quoteIdent(m_custom.at(m_sortColumn - fixedColumns().size()));
        const QString dir =
            m_sortOrder == Qt::AscendingOrder ? QStringLiteral(" asc") : QStringLiteral(" desc");
        // The texts as shown, so dates and numbers sort as text too.
        order =
            QStringLiteral(" order by lower(trim(coalesce(cast(%1 as text),'')))%2, 编号%2").arg(col, dir);
    }
    AccountDatabase &db = m_dm.db();
    QSqlQuery q = db.newQuery();
    q.setForwardOnly(true);
    // The condition text follows "from v_user " directly, so it is empty or starts with " where";
    // its values bind in order.
    PreparedSql::prepare(q, QStringLiteral("select 编号 from v_user ") + m_condition.text + order);
    PreparedSql::exec(q, m_condition.values);
    while (q.next())
        m_ids.push_back(q.value(0).toLongLong());
}

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

int ContactListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(fixedColumns().size() + m_custom.size());
}

const QStringList &ContactListModel::row(int r) const
{
    static const QStringList none;
    // For r = 600 and pages of 256: page 2, rows 512 to min(size, 768), place 600 % 256 = 88.
    const int page = r / pageSize();
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        const size_t first = size_t(page) * size_t(pageSize());
        const size_t last = std::min(m_ids.size(), first + size_t(pageSize()));
        std::vector<QStringList> rows(last - first);
        // The "in" query returns rows in no set order, so each identifier is mapped to its place
        // in the page.
        QHash<qint64, size_t> slot;
        QString marks;
        QVariantList ids;
        for (size_t i = first; i < last; ++i) {
            slot.insert(m_ids[i], i - first);
            marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
            ids << m_ids[i];
        }
        try {
            QSqlQuery q = m_dm.db().newQuery();
            q.setForwardOnly(true);
            PreparedSql::prepare(q, QStringLiteral("select ") + selectList() +
                                        QStringLiteral(" from v_user where 编号 in (") + marks +
                                        QLatin1Char(')'));
            PreparedSql::exec(q, ids);
            const int columns = columnCount();
            while (q.next()) {
                // Column 7 is 編号 in the select list; a contact no longer returned leaves its row
                // as an empty list, shown as empty cells.
                auto s = slot.constFind(q.value(7).toLongLong());
                if (s == slot.constEnd())
                    continue;
                QStringList &texts = rows[*s];
                for (int c = 0; c < columns; ++c)
                    texts << SqlDialect::displayText(q.value(c));
            }
        } catch (const VelaroError &e) {
            // A row that cannot be read shows empty; the next reload reads it again.
            qWarning().noquote() << "contact list:" << e.text();
        }
        // With 64 pages held, the least recently used one at the front is dropped first, so at
        // most 64 × 256 rows of texts are kept.
        if (int(m_pageOrder.size()) >= cachedPages()) {
            m_pages.remove(m_pageOrder.front());
            m_pageOrder.pop_front();
        }
        it = m_pages.insert(page, std::move(rows));
    } else {
        // A hit moves the page to the back as most recently used.
        m_pageOrder.remove(page);
    }
    m_pageOrder.push_back(page);
    const auto &rows = *it;
    const size_t i = size_t(r % pageSize());
    return i < rows.size() ? rows[i] : none;
}

QString ContactListModel::textAt(int r, int column) const
{
    // Rows outside the list give empty text without touching the cache.
    if (r < 0 || r >= rowCount())
        return QString();
    const QStringList &texts = row(r);
    return column < texts.size() ? texts.at(column) : QString();
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return textAt(index.row(), index.column());
    if (role == Qt::CheckStateRole && index.column() == 0)
        return isTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool ContactListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0)
        return false;
    // Ticks follow the contact identifier, not the row place.
    const qint64 id = idAt(index.row());
    if (value.toInt() == Qt::Checked)
        m_ticked.insert(id);
    else
        m_ticked.erase(id);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ContactListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ContactListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    const QStringList fixed = fixedColumns();
    if (section < fixed.size())
        return fixed.at(section);
    return m_custom.value(section - fixed.size());
}

void ContactListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    // Ticks belong to contacts, not to places in the list.
    const std::unordered_set<qint64> ticked = m_ticked;
    m_sortColumn = column;
    m_sortOrder = order;
    reload();
    m_ticked = ticked;
}

bool ContactListModel::isTicked(int row) const
{
    return m_ticked.count(idAt(row)) != 0;
}

void ContactListModel::setAllTicked(bool on)
{
    m_ticked.clear();
    if (on)
        m_ticked.insert(m_ids.begin(), m_ids.end());
    if (!m_ids.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

void ContactListModel::invertTicks()
{
    // Ticked identifiers not in the current list drop out of the inverted set.
    std::unordered_set<qint64> inverted;
    for (qint64 id : m_ids)
        if (!m_ticked.count(id))
            inverted.insert(id);
    m_ticked.swap(inverted);
    if (!m_ids.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

std::vector<qint64> ContactListModel::tickedIds() const
{
    std::vector<qint64> out;
    out.reserve(m_ticked.size());
    // Walking m_ids rather than m_ticked gives list order and leaves out ticks for contacts not
    // listed.
    for (qint64 id : m_ids)
        if (m_ticked.count(id))
            out.push_back(id);
    return out;
}
