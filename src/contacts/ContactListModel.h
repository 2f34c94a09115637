#pragma once
#include "contacts/ContactRecords.h"
#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <list>
#include <unordered_set>
#include <vector>

class TDataM;

// The contact list: the contacts of a condition, one row each, with a tick box in the first
// column. Only the row identifiers are held; the texts are read a page at a time as rows are
// shown, so a book of 100,000 contacts opens at once and costs little memory.
class ContactListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ContactListModel(TDataM &dm, QObject *parent = nullptr);

    static QStringList fixedColumns();
    // The user-defined fields, in their table order; rebuilds the columns.
    void setCustomColumns(const QStringList &names);
    QStringList customColumns() const { return m_custom; }

    // The contacts filed directly in that folder.
    static SqlCondition folderCondition(const QString &code)
    {
        return {QStringLiteral(" where 编码=? "), {code.trimmed()}};
    }
    void setCondition(const SqlCondition &condition);
    const SqlCondition &condition() const { return m_condition; }
    void reload();
    // A condition was set since the last clear (an empty one shows every folder).
    bool isLoaded() const { return m_loaded; }
    void clear();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // By the column's text, ignoring letter case.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    qint64 idAt(int row) const { return m_ids.at(size_t(row)); }
    QString textAt(int row, int column) const;
    QString numberAt(int row) const { return textAt(row, 0); }

    bool isTicked(int row) const;
    void setAllTicked(bool on);
    void invertTicks();
    // The ticked contacts in list order.
    std::vector<qint64> tickedIds() const;
    int tickedCount() const { return int(m_ticked.size()); }

    static int pageSize() { return 256; }
    static int cachedPages() { return 64; }

private:
    QString selectList() const;
    const QStringList &row(int r) const;
    void loadIds();

    TDataM &m_dm;
    QStringList m_custom;
    SqlCondition m_condition;
    bool m_loaded = false;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<qint64> m_ids;
    std::unordered_set<qint64> m_ticked;
    // Texts of the pages shown lately, least recently used first.
    mutable QHash<int, std::vector<QStringList>> m_pages;
    mutable std::list<int> m_pageOrder;
};
