#pragma once
#include "common/TableWriter.h"
#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>

class QTableView;
class QWidget;
class Prompter;

// Saves a data grid as a text, HTML, RTF or Excel file: a save dialog with the grid exporter's
// filter, the format from the chosen filter, the filter's extension added when the name lacks it,
// then every row of the grid (its visible columns in the order shown) written with a progress window
// that can cancel. Failures go to the prompter.
namespace SaveGrid {
// "文本文件 (*.txt)" … in the dialog's order; the index chooses the format.
QStringList filters();
TableWriter::Format formatAt(int filterIndex);
QString extensionAt(int filterIndex);
// name + "." + extension unless the name already ends in the extension (case-insensitive).
QString withExtension(const QString &name, const QString &extension);

struct Choice {
    QString path; // empty when cancelled
    int filterIndex = 0;
};
// The save dialog (overwrite prompt on); tests replace it.
using Chooser =
    std::function<Choice(QWidget *parent, const QString &defaultName, const QStringList &filters)>;
Chooser &chooser();
Choice nativeDialog(QWidget *parent, const QString &defaultName, const QStringList &filters);
// Whether a name the extension rule changed may replace an existing file (the dialog asked only
// about the name as typed).
bool mayReplace(const QString &typed, const QString &path, Prompter &prompter);
} // namespace SaveGrid

// True when the file was written. role: the model role holding each cell's full text.
bool SaveGridAs(QTableView *grid, const QString &defaultName, Prompter &prompter, int role = Qt::DisplayRole);
