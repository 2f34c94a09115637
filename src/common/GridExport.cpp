#include "common/GridExport.h"
#include <QAbstractItemModel>

namespace GridExport {

bool save(QAbstractItemModel &model, const QString &path, TableWriter::Format format, const QString &title,
          const QList<int> &columns, const Tick &tick, int role)
{
    QList<int> cols = columns;
    if (cols.isEmpty())
        for (int c = 0; c < model.columnCount(); ++c)
            cols << c;
    std::unique_ptr<TableWriter> writer = TableWriter::create(path, format, title);
    QStringList cells;
    for (int c : cols)
        cells << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    writer->writeHeader(cells);
    qint64 done = 0;
    for (int r = 0;; ++r) {
        if (r >= model.rowCount()) {
            if (!model.canFetchMore(QModelIndex()))
                break;
            model.fetchMore(QModelIndex());
            if (r >= model.rowCount())
                break;
        }
        cells.clear();
        for (int c : cols)
            cells << model.data(model.index(r, c), role).toString();
        writer->writeRow(cells);
        ++done;
        if (tick && done % kTickRows == 0 && !tick(done, model.rowCount()))
            return false;
    }
    writer->finish();
    if (tick)
        tick(done, done);
    return true;
}

} // namespace GridExport
