/*
 * Runs the "save grid as" flow. A fixed table maps each dialog filter's position to a writer
 * format and a file extension. The dialog is reached through a replaceable chooser. When adding
 * the extension changes the name, the user is asked again before an existing file is replaced. The
 * grid's visible columns, in their on-screen order, are then passed to GridExport::save. Its
 * progress callback drives a window-modal progress dialog and reports cancellation back to the
 * exporter.
 */
#include "common/ui/SaveGridAs.h"
#include "common/GridExport.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTableView>

namespace SaveGrid {

namespace {

// One dialog filter; its position in kEntries is the filter index the dialog reports.
struct Entry {
    const char16_t *filter;
    const char *extension;
    TableWriter::Format format;
};
// The grid exporter's four formats; .xlsx last, for grids past the old format's 65,536 rows.
const Entry kEntries[] = {
    {u"文本文件 (*.txt)", "txt", TableWriter::Format::Text},
    {u"网页文件(*.htm)", "htm", TableWriter::Format::Html},
    {u"RTF文件 (*.rtf)", "rtf", TableWriter::Format::Rtf},
    {u"EXCEL电子表格文件(*.xls)", "xls", TableWriter::Format::Xls},
    {u"EXCEL 2007 电子表格文件(*.xlsx)", "xlsx", TableWriter::Format::Xlsx},
};
constexpr int kCount = int(sizeof kEntries / sizeof kEntries[0]);

const Entry &entry(int index)
{
    // An index outside 0..kCount-1 (for example -1, or 5 with five entries) falls back to entry 0,
    // the text format, so every index yields a usable format and extension.
    return kEntries[index >= 0 && index < kCount ? index : 0];
}

} // namespace

QStringList filters()
{
    QStringList out;
    for (const Entry &e : kEntries)
        out << QString::fromUtf16(e.filter);
    return out;
}

TableWriter::Format formatAt(int filterIndex)
{
    return entry(filterIndex).format;
}

QString extensionAt(int filterIndex)
{
    return QLatin1String(entry(filterIndex).extension);
}

QString withExtension(const QString &name, const QString &extension)
{
    // Only the last extension.size() characters are compared: "Report.XLS" with "xls" is kept as
    // is, while "report" becomes "report.xls".
    if (name.right(extension.size()).compare(extension, Qt::CaseInsensitive) == 0)
        return name;
    return name + QLatin1Char('.') + extension;
}

Choice nativeDialog(QWidget *parent, const QString &defaultName, const QStringList &filters)
{
    // Preselects the first filter; getSaveFileName writes the filter the user picked back into
    // selected.
    QString selected = filters.value(0);
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("另存为"), defaultName,
                                                      filters.join(QStringLiteral(";;")), &selected);
    // indexOf gives -1 when the returned filter text matches none of the list, and std::max turns
    // that into 0.
    return Choice{path, std::max(0, int(filters.indexOf(selected)))};
}

Chooser &chooser()
{
    // A function-local static, so a chooser assigned through the returned reference stays in place
    // for every later call.
    static Chooser c = nativeDialog;
    return c;
}

bool mayReplace(const QString &typed, const QString &path, Prompter &prompter)
{
    // No second question is needed when the extension rule left the typed name unchanged (the
    // dialog already asked about it), or when nothing exists at the final path.
    if (path == typed || !QFileInfo::exists(path))
        return true;
    return prompter.question(
               QStringLiteral("%1 已存在。\n要替换它吗?").arg(QDir::toNativeSeparators(path))) ==
           Prompter::Answer::Yes;
}

} // namespace SaveGrid

bool SaveGridAs(QTableView *grid, const QString &defaultName, Prompter &prompter, int role)
{
    const QStringList filters = SaveGrid::filters();
    const SaveGrid::Choice choice = SaveGrid::chooser()(grid->window(), defaultName, filters);
    if (choice.path.isEmpty())
        return false;
    // choice.path is kept as typed so mayReplace can tell whether an extension was added.
    const QString path = SaveGrid::withExtension(choice.path, SaveGrid::extensionAt(choice.filterIndex));
    if (!SaveGrid::mayReplace(choice.path, path, prompter))
        return false;

    // The columns as the grid shows them: hidden ones left out, moved ones in their place.
    QList<int> columns;
    const QHeaderView *header = grid->horizontalHeader();
    // v runs over visual positions; logicalIndex maps each position back to the model column shown
    // there.
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (!header->isSectionHidden(logical))
            columns << logical;
    }
    // A 0..0 range shows a busy indicator until the first callback supplies a known total.
    QProgressDialog progress(QStringLiteral("正在导出 ..."), QStringLiteral("取消"), 0, 0, grid->window());
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowTitle(QStringLiteral("导出另存为"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // With these left on, setValue reaching the maximum would hide or reset the dialog while the
    // export is still writing.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    try {
        const bool done = GridExport::save(
            *grid->model(), path, SaveGrid::formatAt(choice.filterIndex), defaultName, columns,
            [&](qint64 rows, qint64 known) {
                // QProgressDialog takes int, so 64-bit counts are clamped to INT_MAX.
                progress.setMaximum(int(std::min<qint64>(known, INT_MAX)));
                progress.setValue(int(std::min<qint64>(rows, INT_MAX)));
                // The export runs on this thread; pumping events lets the dialog repaint and lets
                // a click on the cancel button register.
                QApplication::processEvents();
                return !progress.wasCanceled();
            },
            role);
        return done;
    } catch (const VelaroError &e) {
        // Export failures arrive as VelaroError and are shown through the prompter rather than
        // propagated.
        prompter.information(e.text());
        return false;
    }
}
