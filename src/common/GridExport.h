#pragma once
#include "common/TableWriter.h"
#include <QList>
#include <Qt>
#include <functional>

class QAbstractItemModel;

// Saves a grid's model as a file: the header row from the model's horizontal header, then every row,
// as the grid shows it (display text). A model that fetches lazily is fetched as the rows go out.
namespace GridExport {
// Called every few hundred rows with the rows written and the rows known so far; false cancels.
using Tick = std::function<bool(qint64 done, qint64 known)>;
constexpr int kTickRows = 256;

// columns: the model's columns to write, in order; empty writes all of them. role: the cells' text
// (a grid that shortens long values for display hands the whole ones out under another role).
// Returns false when cancelled (no file is left then). Raises VelaroError when the file cannot be
// written.
bool save(QAbstractItemModel &model, const QString &path, TableWriter::Format format,
          const QString &title = QString(), const QList<int> &columns = {}, const Tick &tick = {},
          int role = Qt::DisplayRole);
} // namespace GridExport
