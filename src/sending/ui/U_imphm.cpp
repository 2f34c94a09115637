#include "sending/ui/U_imphm.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "common/ui/SaveGridAs.h"
#include "sending/NumberImport.h"
#include "sending/SendList.h"
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One read-only column of values; long values are cut for display only. The values stay packed
// until a row is shown: a list of a million numbers is a million strings otherwise.
class ValuesModel : public QAbstractTableModel {
public:
    ValuesModel(QString field, NumberImport::Distinct values, QObject *parent)
        : QAbstractTableModel(parent), m_field(std::move(field)), m_values(std::move(values))
    {
    }
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(m_values.size()); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &i, int role) const override
    {
        if ((role != Qt::DisplayRole && role != Qt::EditRole) || !i.isValid())
            return QVariant();
        const QString v = m_values.at(i.row());
        // Saving the list takes the whole values.
        if (role == Qt::EditRole)
            return v;
        return v.size() > 200 ? v.left(200) + QStringLiteral("…") : v;
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return o == Qt::Horizontal ? QVariant(m_field) : QVariant(section + 1);
    }

private:
    QString m_field;
    NumberImport::Distinct m_values;
};

} // namespace

TPreviewDataForm::TPreviewDataForm(const QString &field, NumberImport::Distinct values, QWidget *parent,
                                   Prompter *prompter)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("预览数据"));
    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    const int count = values.size();
    grid->setModel(new ValuesModel(field, std::move(values), grid));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    footer = new QLabel(QStringLiteral("共 %1 行").arg(count), this);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setFrameShape(QFrame::StyledPanel);

    auto *nav = new QHBoxLayout;
    auto addNav = [&](const QString &text, const QString &tip, std::function<int(int)> target) {
        auto *b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        nav->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, target] {
            const int rows = grid->model()->rowCount();
            if (!rows)
                return;
            const int row = std::clamp(target(grid->currentIndex().row()), 0, rows - 1);
            grid->setCurrentIndex(grid->model()->index(row, 0));
        });
    };
    addNav(QStringLiteral("|◀"), QStringLiteral("第一条"), [](int) { return 0; });
    addNav(QStringLiteral("◀"), QStringLiteral("上一条"), [](int r) { return r - 1; });
    addNav(QStringLiteral("▶"), QStringLiteral("下一条"), [](int r) { return r + 1; });
    addNav(QStringLiteral("▶|"), QStringLiteral("最后一条"), [](int) { return INT_MAX; });
    nav->addStretch();
    exportButton = new QPushButton(QStringLiteral("导出另存为 ..."), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setVisible(prompter != nullptr);
    nav->addWidget(exportButton);
    connect(exportButton, &QPushButton::clicked, this, [this, prompter] {
        if (prompter)
            SaveGridAs(grid, QStringLiteral("手机号码列表"), *prompter, Qt::EditRole);
    });
    auto *close = new QPushButton(QStringLiteral("关闭(&C)"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    nav->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(grid, 1);
    layout->addWidget(footer);
    layout->addLayout(nav);
    resize(360, 420);
}

QString Tfrm_imphm::fileFilter()
{
    return QStringLiteral(
        "电话号码文件 (*.xls *.xlsx *.txt *.csv);;MS Excel 文件 (*.xls *.xlsx);;文本文件 (*.txt *.csv)");
}

Tfrm_imphm::Tfrm_imphm(SendList &list, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_list(list), m_prompter(prompter), m_import(std::make_unique<NumberImport>(list))
{
    setWindowTitle(QStringLiteral("导入号码"));
    m_import->keepReading = [this] {
        QApplication::processEvents();
        return !m_cancel.load();
    };

    auto *fileGroup = new QGroupBox(QStringLiteral("文件选择"), this);
    fileEdit = new QLineEdit(fileGroup);
    fileEdit->setObjectName(QStringLiteral("fileEdit"));
    fileEdit->setReadOnly(true);
    browseButton = new QPushButton(QStringLiteral("..."), fileGroup);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setFixedWidth(browseButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    firstRowNumberCheck = new QCheckBox(QStringLiteral("首行就是手机号码"), fileGroup);
    firstRowNumberCheck->setObjectName(QStringLiteral("firstRowNumberCheck"));
    firstRowNumberCheck->setChecked(true);
    advancedButton = new QPushButton(QStringLiteral("高级(&A) >>"), fileGroup);
    advancedButton->setObjectName(QStringLiteral("advancedButton"));
    countLabel = new QLabel(QStringLiteral("有效号码个数："), fileGroup);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    auto *fg = new QGridLayout(fileGroup);
    fg->addWidget(new QLabel(QStringLiteral("选择要导入的文件:"), fileGroup), 0, 0, 1, 3);
    fg->addWidget(fileEdit, 1, 0, 1, 2);
    fg->addWidget(browseButton, 1, 2);
    fg->addWidget(firstRowNumberCheck, 2, 0);
    fg->addWidget(advancedButton, 2, 1, 1, 2, Qt::AlignRight);
    fg->addWidget(countLabel, 3, 0, 1, 3);
    fg->setColumnStretch(0, 1);

    advancedPanel = new QWidget(this);
    advancedPanel->setObjectName(QStringLiteral("advancedPanel"));
    tableGroup = new QGroupBox(QStringLiteral("选择表名"), advancedPanel);
    tableGroup->setObjectName(QStringLiteral("tableGroup"));
    tableBox = new QComboBox(tableGroup);
    tableBox->setObjectName(QStringLiteral("tableBox"));
    auto *tg = new QHBoxLayout(tableGroup);
    tg->addWidget(new QLabel(QStringLiteral("表名:"), tableGroup));
    tg->addWidget(tableBox, 1);
    fieldGroup = new QGroupBox(QStringLiteral("选择字段"), advancedPanel);
    fieldGroup->setObjectName(QStringLiteral("fieldGroup"));
    fieldBox = new QComboBox(fieldGroup);
    fieldBox->setObjectName(QStringLiteral("fieldBox"));
    auto *fdl = new QHBoxLayout(fieldGroup);
    fdl->addWidget(new QLabel(QStringLiteral("手机号所对应的字段:"), fieldGroup));
    fdl->addWidget(fieldBox, 1);
    auto *pl = new QVBoxLayout(advancedPanel);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(tableGroup);
    pl->addWidget(fieldGroup);
    tableGroup->setEnabled(false);
    fieldGroup->setEnabled(false);
    advancedPanel->setVisible(false);

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setVisible(false);
    helpLink = new QLabel(QStringLiteral("<a href=\"#\">如何批量导入号码 </a>"), this);
    helpLink->setObjectName(QStringLiteral("helpLink"));
    okButton = new QPushButton(QStringLiteral("确定(&S)"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    previewButton = new QPushButton(QStringLiteral("预览(&P)"), this);
    previewButton->setObjectName(QStringLiteral("previewButton"));
    okButton->setEnabled(false);
    previewButton->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(helpLink);
    buttons->addStretch();
    buttons->addWidget(previewButton);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(fileGroup);
    layout->addWidget(advancedPanel);
    layout->addWidget(progressBar);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize); // the dialog grows and shrinks with the panel
    fileGroup->setMinimumWidth(380);

    chooseFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("打开"), QString(), fileFilter());
    };
    showPreview = [](QDialog &d) { d.exec(); };

    connect(advancedButton, &QPushButton::clicked, this, &Tfrm_imphm::toggleAdvanced);
    connect(browseButton, &QPushButton::clicked, this, &Tfrm_imphm::browse);
    connect(previewButton, &QPushButton::clicked, this, &Tfrm_imphm::preview);
    connect(okButton, &QPushButton::clicked, this, &Tfrm_imphm::importNumbers);
    connect(cancelButton, &QPushButton::clicked, this, &Tfrm_imphm::reject);
    connect(firstRowNumberCheck, &QCheckBox::toggled, this, [this] {
        if (!fileEdit->text().isEmpty())
            openFile();
    });
    connect(tableBox, &QComboBox::currentIndexChanged, this, &Tfrm_imphm::tableChosen);
    connect(fieldBox, &QComboBox::currentIndexChanged, this, &Tfrm_imphm::updateButtons);
    connect(helpLink, &QLabel::linkActivated, this,
            [this] { Q_EMIT helpRequested(QStringLiteral("导入号码")); });
}

Tfrm_imphm::~Tfrm_imphm() = default;

bool Tfrm_imphm::guarded(const std::function<void()> &fn)
{
    try {
        fn();
        return true;
    } catch (const VelaroError &e) {
        m_prompter.information(e.text());
        return false;
    }
}

void Tfrm_imphm::toggleAdvanced()
{
    const bool show = !advancedPanel->isVisible();
    advancedPanel->setVisible(show);
    advancedButton->setText(show ? QStringLiteral("高级(&A) <<") : QStringLiteral("高级(&A) >>"));
}

void Tfrm_imphm::browse()
{
    const QString path = chooseFile ? chooseFile() : QString();
    if (!path.isEmpty())
        fileEdit->setText(path);
    if (!fileEdit->text().isEmpty())
        openFile();
}

void Tfrm_imphm::setInputsEnabled(bool on)
{
    for (QWidget *w : {static_cast<QWidget *>(browseButton), static_cast<QWidget *>(firstRowNumberCheck),
                       static_cast<QWidget *>(advancedPanel)})
        w->setEnabled(on);
}

void Tfrm_imphm::setBusy(bool busy)
{
    setInputsEnabled(!busy);
    if (busy) {
        okButton->setEnabled(false);
        previewButton->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
        updateButtons();
    }
}

void Tfrm_imphm::openFile()
{
    const QSignalBlocker b1(tableBox), b2(fieldBox);
    tableBox->clear();
    fieldBox->clear();
    tableGroup->setEnabled(false);
    fieldGroup->setEnabled(false);
    countLabel->setText(QStringLiteral("有效号码个数："));
    m_cancel = false;
    if (!guarded([&] { m_import->open(fileEdit->text().trimmed(), firstRowNumberCheck->isChecked()); })) {
        updateButtons();
        return;
    }
    tableBox->addItems(m_import->tables());
    tableGroup->setEnabled(true);
    if (tableBox->count()) {
        tableBox->setCurrentIndex(0);
        tableChosen(0);
    }
    updateButtons();
}

void Tfrm_imphm::tableChosen(int index)
{
    const QSignalBlocker b(fieldBox);
    fieldBox->clear();
    setBusy(true);
    const bool ok = guarded([&] { m_import->selectTable(index); });
    setBusy(false);
    if (!ok)
        return;
    fieldBox->addItems(m_import->fields());
    fieldGroup->setEnabled(true);
    if (fieldBox->count())
        fieldBox->setCurrentIndex(0);
    else
        m_prompter.information(QStringLiteral("表“%1”中没有数据。").arg(tableBox->itemText(index)));
    updateButtons();
}

void Tfrm_imphm::updateButtons()
{
    const bool field = !m_importing && fieldBox->currentIndex() >= 0 && !fieldBox->currentText().isEmpty();
    okButton->setEnabled(field);
    previewButton->setEnabled(field);
}

void Tfrm_imphm::preview()
{
    NumberImport::Distinct values = m_import->distinct(fieldBox->currentIndex());
    countLabel->setText(QStringLiteral(" 有效号码个数：%1").arg(values.size()));
    TPreviewDataForm preview(fieldBox->currentText(), std::move(values), this, &m_prompter);
    if (showPreview)
        showPreview(preview);
}

void Tfrm_imphm::importNumbers()
{
    m_cancel = false;
    m_importing = true;
    // Only "取消(&C)" stays live while events run between the rows.
    setInputsEnabled(false);
    updateButtons();
    const int field = fieldBox->currentIndex();
    NumberImport::Counts counts;
    bool ok = false;
    {
        struct Finally {
            Tfrm_imphm *d;
            ~Finally()
            {
                d->progressBar->setVisible(false);
                d->m_importing = false;
                d->setInputsEnabled(true);
                d->updateButtons();
            }
        } finally{this};
        ok = guarded([&] {
            counts = m_import->run(
                field,
                [this](int done, int total) {
                    if (!progressBar->isVisible()) {
                        countLabel->setText(QStringLiteral(" 有效号码个数：%1").arg(total));
                        progressBar->setRange(0, total);
                        progressBar->setVisible(true);
                    }
                    progressBar->setValue(done);
                },
                m_cancel);
        });
    }
    if (!ok)
        return;
    m_prompter.information(NumberImport::resultText(counts));
    if (!counts.cancelled) // a cancel has closed the dialog already
        accept();
}

void Tfrm_imphm::reject()
{
    m_cancel = true;
    QDialog::reject();
}

void Tfrm_imphm::closeEvent(QCloseEvent *e)
{
    m_cancel = true;
    QDialog::closeEvent(e);
}
