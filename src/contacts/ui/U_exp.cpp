/*
 * Shows every row of the v_user view in a read-only grid with a total count, then writes the whole
 * book out through ContactExport. A table of save-dialog filters maps the chosen filter's position
 * to an export kind, a table format and an extension, and out-of-range positions fall back to the
 * first entry. save() gets a file or a directory through replaceable callbacks and runs the export
 * under a cancellable progress window. It reports the outcome through the Prompter, then closes
 * the dialog: accepted once a path was chosen, rejected otherwise.
 */
#include "contacts/ui/U_exp.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "common/ui/SaveGridAs.h"
#include "store/AccountDatabase.h"
#include "store/PreparedSql.h"
#include "store/SqlDialect.h"
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// One save-dialog filter: the label shown in the dialog, the extension fitted to the chosen path,
// and the export target it selects.
struct Entry {
    const char16_t *filter;
    const char *extension;
    ContactExport::Kind kind;
    TableWriter::Format format;
};
// The two entries of the original window first; the text file is comma-separated.
const Entry kEntries[] = {
    {u"Excel 文档 (*.xls)", "xls", ContactExport::Kind::Table, TableWriter::Format::Xls},
    {u"文本文档 (*.txt)", "txt", ContactExport::Kind::Table, TableWriter::Format::Csv},
    {u"Excel 2007 工作簿 (*.xlsx)", "xlsx", ContactExport::Kind::Table, TableWriter::Format::Xlsx},
    {u"CSV 文件 (*.csv)", "csv", ContactExport::Kind::Table, TableWriter::Format::Csv},
    {u"vCard 名片 (*.vcf)", "vcf", ContactExport::Kind::VCard, TableWriter::Format::Csv},
};
// Number of filters. filters(), targetAt() and extensionAt() all index this same order.
constexpr int kCount = int(sizeof kEntries / sizeof kEntries[0]);

const Entry &entry(int index)
{
    // Any position outside the table maps to entry 0, the xls workbook. For example, -1 or 5 both
    // give "xls".
    return kEntries[index >= 0 && index < kCount ? index : 0];
}

// Dates and times shown alike on either kind of database.
class UserModel : public QSqlQueryModel {
public:
    using QSqlQueryModel::QSqlQueryModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only display text is passed through SqlDialect::displayText. Edit and other roles keep
        // the raw database value.
        if (role == Qt::DisplayRole)
            return SqlDialect::displayText(QSqlQueryModel::data(index, role));
        return QSqlQueryModel::data(index, role);
    }
};

} // namespace

QStringList TFrm_exp::filters()
{
    QStringList out;
    for (const Entry &e : kEntries)
        out << QString::fromUtf16(e.filter);
    return out;
}

ContactExport::Target TFrm_exp::targetAt(int filterIndex)
{
    return {entry(filterIndex).kind, entry(filterIndex).format};
}

QString TFrm_exp::extensionAt(int filterIndex)
{
    return QLatin1String(entry(filterIndex).extension);
}

TFrm_exp::TFrm_exp(AccountDatabase &db, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_db(db), m_prompter(prompter)
{
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(QStringLiteral("备份"));
    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    // The grid is the model's parent, so the model is destroyed with the grid.
    model = new UserModel(grid);
    // The model fetches as the grid scrolls (a scrollable cursor); the count comes from the database.
    QSqlQuery q(db.mainConnection());
    // If prepare or exec throws, the model never receives a query, so the grid stays empty. The
    // error is shown once, here.
    try {
        PreparedSql::prepare(q, QStringLiteral("select * from v_user"));
        PreparedSql::exec(q, {});
        model->setQuery(std::move(q));
    } catch (const VelaroError &e) {
        prompter.information(e.text());
    }
    grid->setModel(model);

    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    try {
        countLabel->setText(QStringLiteral("共 %1 条名片").arg(ContactExport(db).count()));
    } catch (const VelaroError &) {
        // The grid's failure above has been shown already.
    }
    perFolderCheck = new QCheckBox(QStringLiteral("vCard 名片：每个名片夹一个文件"), this);
    perFolderCheck->setObjectName(QStringLiteral("perFolderCheck"));
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(okButton, &QPushButton::clicked, this, &TFrm_exp::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *bar = new QHBoxLayout;
    bar->addWidget(countLabel);
    bar->addStretch(1);
    bar->addWidget(perFolderCheck);
    bar->addWidget(okButton);
    bar->addWidget(cancelButton);
    auto *v = new QVBoxLayout(this);
    v->addWidget(grid, 1);
    v->addLayout(bar);
    resize(860, 520);

    // The first filter starts selected, matching the ".xls" default name. The label the user ends
    // on is mapped back to its position, and a label not in the list (indexOf gives -1) becomes 0.
    chooseFile = [this](const QString &defaultName) {
        QString selected = filters().value(0);
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("备份名片数据"), defaultName,
                                                          filters().join(QStringLiteral(";;")), &selected);
        return Choice{path, std::max(0, int(filters().indexOf(selected)))};
    };
    chooseDirectory = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存 vCard 文件的文件夹"));
    };
}

void TFrm_exp::save()
{
    QString path;
    ContactExport::Target target;
    // A per-folder export ignores the file filters: the target is fixed and the path is a
    // directory.
    if (perFolderCheck->isChecked()) {
        path = chooseDirectory ? chooseDirectory() : QString();
        target = {ContactExport::Kind::VCardPerFolder, TableWriter::Format::Csv};
    } else {
        const Choice choice = chooseFile ? chooseFile(QStringLiteral("通信录.xls")) : Choice{};
        if (!choice.path.isEmpty()) {
            // The chosen filter's extension is fitted to the typed name. mayReplace sees both the
            // typed path and the final one, and a refusal empties the path, so the dialog closes
            // without writing.
            path = SaveGrid::withExtension(choice.path, extensionAt(choice.filterIndex));
            if (!SaveGrid::mayReplace(choice.path, path, m_prompter))
                path.clear();
        }
        target = targetAt(choice.filterIndex);
    }
    // Cancelling either file dialog, or refusing to replace a file, closes the dialog as rejected
    // and writes nothing.
    if (path.isEmpty()) {
        reject();
        return;
    }

    // The range 0..0 shows a busy indicator until the first callback sets a real maximum. The 500
    // ms minimum duration keeps the window hidden for quick exports.
    QProgressDialog progress(QStringLiteral("正在导出名片 ..."), QStringLiteral("取消"), 0, 0, this);
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowTitle(QStringLiteral("备份"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // Auto close and auto reset are off, so reaching the maximum neither hides nor resets the
    // window mid-export; it is closed explicitly below.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    ContactExport exporter(m_db);
    try {
        const std::optional<qint64> written = exporter.save(path, target, [&](qint64 done, qint64 total) {
            // Both counts are clamped to INT_MAX because QProgressDialog takes int values.
            progress.setMaximum(int(std::min<qint64>(total, INT_MAX)));
            progress.setValue(int(std::min<qint64>(done, INT_MAX)));
            // Pumping events lets the window repaint and its cancel button be clicked. Returning
            // false tells the exporter to stop.
            QApplication::processEvents();
            return !progress.wasCanceled();
        });
        progress.close();
        // Only a result that holds a value is reported as finished; an empty result closes without
        // a message.
        if (written)
            m_prompter.information(QStringLiteral("导出完毕!"));
    } catch (const VelaroError &e) {
        progress.close();
        m_prompter.information(QStringLiteral("有错误发生，请稍后再试! ") + QStringLiteral("\n") + e.text());
    }
    // The dialog is accepted after a success, a silent empty result and an error alike.
    accept();
}
