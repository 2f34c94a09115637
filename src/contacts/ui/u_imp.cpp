/*
 * Implements a three-page import wizard and the window that lists a data check's errors. The first
 * page picks a format and shows a sample of it. The second loads a chosen file through
 * ContactImport into a table that an ImportRowsModel shows for editing. The third imports the rows
 * with a progress bar. Long steps run on the GUI thread: they mark the wizard busy and report
 * through tick(), which pumps events so that Cancel can set a flag the step's callback returns. A
 * passed check is remembered in m_checkPassed and dropped by an edit, a return to the first page
 * or a failed import.
 */
#include "contacts/ui/u_imp.h"
#include "common/GbkCodec.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/dm.h"
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// Builds the HTML table for the rich-text sample label. Each header and cell is escaped, so text
// containing "<" or "&" renders literally.
QString sampleTable(const QStringList &header, const QList<QStringList> &rows)
{
    QString html = QStringLiteral("<table border=1 cellspacing=0 cellpadding=3><tr>");
    for (const QString &h : header)
        html += QStringLiteral("<th>") + h.toHtmlEscaped() + QStringLiteral("</th>");
    html += QStringLiteral("</tr>");
    for (const QStringList &r : rows) {
        html += QStringLiteral("<tr>");
        for (const QString &c : r)
            html += QStringLiteral("<td>") + c.toHtmlEscaped() + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

} // namespace

// ---- the check's result ----

TCheckResultForm::TCheckResultForm(const QString &sourcePath, const QStringList &errors, Prompter &prompter,
                                   QWidget *parent)
    : QDialog(parent), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TCheckResultForm"));
    setWindowTitle(QStringLiteral("存在错误数据"));
    pathLabel = new QLabel(sourcePath, this);
    pathLabel->setObjectName(QStringLiteral("pathLabel"));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorMemo = new QPlainTextEdit(this);
    errorMemo->setObjectName(QStringLiteral("errorMemo"));
    errorMemo->setReadOnly(true);
    errorMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // One error per line. No wrapping keeps each error on a single line, however long.
    errorMemo->setPlainText(errors.join(QLatin1Char('\n')));
    saveButton = new QPushButton(QStringLiteral("保存(&S)"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    closeButton = new QPushButton(QStringLiteral("关闭(&C)"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(closeButton);
    auto *v = new QVBoxLayout(this);
    v->addWidget(pathLabel);
    v->addWidget(errorMemo, 1);
    v->addLayout(buttons);
    resize(720, 420);

    // A replaceable hook that returns the first selected file, or an empty string when the dialog
    // is cancelled.
    chooseSaveFile = [this] {
        QFileDialog d(this, QStringLiteral("保存错误信息"));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setNameFilters({QStringLiteral("文本文件(*.txt)"), QStringLiteral("所有文件(*.*)")});
        d.setDefaultSuffix(QStringLiteral("txt"));
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                             : QString();
    };
    connect(saveButton, &QPushButton::clicked, this, &TCheckResultForm::save);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TCheckResultForm::save()
{
    const QString path = chooseSaveFile ? chooseSaveFile() : QString();
    if (path.isEmpty())
        return;
    // Line breaks become CRLF and a final CRLF is added, so "a\nb" is written as "a\r\nb\r\n".
    const QString text =
        errorMemo->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")) + QStringLiteral("\r\n");
    const auto gbk = Gbk::encode(text);
    // GBK is preferred. When Gbk::encode returns no value, the text is written as UTF-8 behind a
    // byte-order mark.
    const QByteArray bytes = gbk ? *gbk : QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, a short write or a failed commit leaves any existing file untouched. All three
    // failures share one message built from the file's error string.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        m_prompter.information(QStringLiteral("无法保存文件“%1”：%2").arg(path, f.errorString()));
}

// ---- the wizard ----

TFrm_imp::TFrm_imp(TDataM &dm, ContactFolders &folders, ContactFields &fields, QWidget *parent)
    : QDialog(parent), m_dm(dm), m_import(std::make_unique<ContactImport>(dm, folders, fields))
{
    setObjectName(QStringLiteral("TFrm_imp"));
    setWindowTitle(QStringLiteral("导入数据"));
    // ContactImport's openFile hook opens a local path with the desktop's default handler.
    m_import->openFile = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));

    // Page 1: the format and a sample of it.
    auto *formatPage = new QWidget(pages);
    auto *formatGroup = new QGroupBox(QStringLiteral("选择格式"), formatPage);
    excelRadio = new QRadioButton(QStringLiteral("EXCEL"), formatGroup);
    excelRadio->setObjectName(QStringLiteral("excelRadio"));
    textRadio = new QRadioButton(QStringLiteral("文本"), formatGroup);
    textRadio->setObjectName(QStringLiteral("textRadio"));
    vcardRadio = new QRadioButton(QStringLiteral("vCard 名片"), formatGroup);
    vcardRadio->setObjectName(QStringLiteral("vcardRadio"));
    excelRadio->setChecked(true);
    auto *fg = new QHBoxLayout(formatGroup);
    fg->addWidget(excelRadio);
    fg->addWidget(textRadio);
    fg->addWidget(vcardRadio);
    fg->addStretch();
    auto *sampleGroup = new QGroupBox(
        QStringLiteral("文件格式样例(请确认你要导入的文件格式为以下格式,否则将无法识别!)"), formatPage);
    sampleLabel = new QLabel(sampleGroup);
    sampleLabel->setObjectName(QStringLiteral("sampleLabel"));
    sampleLabel->setTextFormat(Qt::RichText);
    auto *noteLabel = wrapped(note(), sampleGroup);
    noteLabel->setObjectName(QStringLiteral("noteLabel"));
    auto *sg = new QVBoxLayout(sampleGroup);
    sg->addWidget(sampleLabel);
    sg->addStretch();
    sg->addWidget(noteLabel);
    auto *p1 = new QVBoxLayout(formatPage);
    p1->addWidget(formatGroup);
    p1->addWidget(sampleGroup, 1);
    pages->addWidget(formatPage);

    // Page 2: the loaded rows, editable.
    auto *previewPage = new QGroupBox(QStringLiteral("导入数据预览"), pages);
    previewGrid = new QTableView(previewPage);
    previewGrid->setObjectName(QStringLiteral("previewGrid"));
    // The model reads the table owned by m_import, which load() fills later. This is why the model
    // is reloaded around each load.
    m_model = new ImportRowsModel(m_import->table(), this);
    previewGrid->setModel(m_model);
    previewGrid->verticalHeader()->setDefaultSectionSize(previewGrid->fontMetrics().height() + 6);
    previewGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    auto *p2 = new QVBoxLayout(previewPage);
    p2->addWidget(previewGrid);
    pages->addWidget(previewPage);

    // Page 3: progress.
    auto *progressPage = new QGroupBox(QStringLiteral("导入进度"), pages);
    importProgress = new QProgressBar(progressPage);
    importProgress->setObjectName(QStringLiteral("importProgress"));
    // The range 0..0 shows a busy indicator until runImport() sets a real range.
    importProgress->setRange(0, 0);
    importProgress->setValue(0);
    auto *p3 = new QVBoxLayout(progressPage);
    p3->addStretch();
    p3->addWidget(importProgress);
    p3->addStretch();
    pages->addWidget(progressPage);

    helpLink = new QLabel(QStringLiteral("<a href=\"#\">导入名片数据常见问题</a>"), this);
    helpLink->setObjectName(QStringLiteral("helpLink"));
    checkButton = new QPushButton(QStringLiteral("检查数据(&V)"), this);
    checkButton->setObjectName(QStringLiteral("checkButton"));
    progressLabel = new QLabel(QStringLiteral("0/0"), this);
    progressLabel->setObjectName(QStringLiteral("progressLabel"));
    prevButton = new QPushButton(QStringLiteral("上一步(&P)"), this);
    prevButton->setObjectName(QStringLiteral("prevButton"));
    nextButton = new QPushButton(QStringLiteral("下一步(&N)"), this);
    nextButton->setObjectName(QStringLiteral("nextButton"));
    nextButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(helpLink);
    buttons->addStretch();
    buttons->addWidget(checkButton);
    buttons->addWidget(progressLabel);
    buttons->addSpacing(12);
    buttons->addWidget(prevButton);
    buttons->addWidget(nextButton);
    buttons->addWidget(cancelButton);

    auto *v = new QVBoxLayout(this);
    v->addWidget(pages, 1);
    v->addLayout(buttons);
    resize(760, 480);

    // A replaceable hook. The name filters and default suffix follow the chosen format, and an
    // empty string means the user cancelled.
    chooseFile = [this](Format f) {
        QFileDialog d(this, QStringLiteral("打开"));
        d.setFileMode(QFileDialog::ExistingFile);
        d.setNameFilters(fileFilters(f));
        d.setDefaultSuffix(f == Excel  ? QStringLiteral("xls")
                           : f == Text ? QStringLiteral("txt")
                                       : QStringLiteral("vcf"));
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                             : QString();
    };
    // A replaceable hook that shows the error window modally.
    showCheckResult = [](TCheckResultForm &f) { f.exec(); };

    // toggled fires both for the radio being unchecked and for the one being checked, so
    // updateSample runs twice per switch. This is harmless because it reads only the current
    // state.
    connect(excelRadio, &QRadioButton::toggled, this, &TFrm_imp::updateSample);
    connect(textRadio, &QRadioButton::toggled, this, &TFrm_imp::updateSample);
    connect(vcardRadio, &QRadioButton::toggled, this, &TFrm_imp::updateSample);
    connect(nextButton, &QPushButton::clicked, this, &TFrm_imp::next);
    connect(prevButton, &QPushButton::clicked, this, &TFrm_imp::previous);
    connect(cancelButton, &QPushButton::clicked, this, &TFrm_imp::reject);
    connect(checkButton, &QPushButton::clicked, this, &TFrm_imp::checkData);
    connect(helpLink, &QLabel::linkActivated, this,
            [this] { emit helpRequested(QStringLiteral("导入名片数据")); });
    // An edited cell must be checked again.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        m_checkPassed = false;
        updateButtons();
    });
    // The sample is filled before the first page is shown, so it matches the default Excel choice.
    updateSample();
    showPage(0);
}

TFrm_imp::~TFrm_imp() = default;

// The first entry of each list accepts every extension of its format. VCard falls through to the
// shared return after the switch.
QStringList TFrm_imp::fileFilters(Format format)
{
    switch (format) {
    case Excel:
        return {QStringLiteral("Microsoft Excel 文件  (*.xls *.xlsx)"),
                QStringLiteral("Microsoft Excel 文件  (*.xls)"),
                QStringLiteral("Microsoft Excel 2007 文件  (*.xlsx)")};
    case Text:
        return {QStringLiteral("text 文件  (*.txt *.csv)"), QStringLiteral("text 文件  (*.txt)"),
                QStringLiteral("CSV 文件  (*.csv)")};
    case VCard:
        break;
    }
    return {QStringLiteral("vCard 名片文件  (*.vcf)"), QStringLiteral("所有文件  (*)")};
}

QString TFrm_imp::note()
{
    return QStringLiteral(
        "注: <手机>和<类别> 两列必须存在! 如果生日是农历，则填1，否则填0, 默认均为0\r\n如果有身份证号码,"
        "请在号码前加(')  字符(不包含括号).\r\n如果生日为农历某年2月29日,当此年阳历无2月29日时,"
        "因系统限制,无法导入,请改为阳历日期");
}

TFrm_imp::Format TFrm_imp::format() const
{
    // Excel is the fallback when neither of the other radios is checked.
    return textRadio->isChecked() ? Text : vcardRadio->isChecked() ? VCard : Excel;
}

void TFrm_imp::updateSample()
{
    const QStringList header{QStringLiteral("手机"), QStringLiteral("姓名"),   QStringLiteral("类别"),
                             QStringLiteral("生日"), QStringLiteral("是农历"), QStringLiteral("身份证号码")};
    const QList<QStringList> rows{
        {QStringLiteral("13812345678"), QStringLiteral("张三"), QStringLiteral("客户"),
         QStringLiteral("1980-05-04"), QStringLiteral("0"), QString()},
        {QStringLiteral("13912345678"), QStringLiteral("李四"), QStringLiteral("朋友"), QString(), QString(),
         QStringLiteral("'110105199003071239")}};
    switch (format()) {
    case Excel:
        sampleLabel->setText(sampleTable(header, rows));
        break;
    case Text:
        sampleLabel->setText(QStringLiteral("<pre>手机,姓名,类别,生日,是农历,身份证号码\n"
                                            "13812345678,张三,客户,1980-05-04,0,\n"
                                            "13912345678,李四,朋友,,,'110105199003071239</pre>"));
        break;
    case VCard:
        sampleLabel->setText(
            QStringLiteral("<pre>BEGIN:VCARD\nVERSION:3.0\nFN:张三\nTEL;TYPE=CELL:13812345678\n"
                           "CATEGORIES:客户\nBDAY:1980-05-04\nEND:VCARD</pre>"
                           "没有 CATEGORIES 的名片导入到以文件名命名的名片夹。"));
        break;
    }
}

// Page 0 is the format, 1 the preview, 2 the progress. Only the preview shows the check button and
// the row counter.
void TFrm_imp::showPage(int page)
{
    pages->setCurrentIndex(page);
    prevButton->setEnabled(page > 0);
    checkButton->setVisible(page == 1);
    progressLabel->setVisible(page == 1);
    nextButton->setText(page == 2 ? QStringLiteral("确定") : QStringLiteral("下一步(&N)"));
    // Going back to the format page discards a passed check, because a new file will be loaded.
    if (page == 0)
        m_checkPassed = false;
    updateButtons();
}

void TFrm_imp::updateButtons()
{
    // Every control that could start or change a step is disabled while one runs. Cancel stays
    // enabled so it can stop the step.
    prevButton->setEnabled(!m_busy && pages->currentIndex() > 0);
    nextButton->setEnabled(!m_busy);
    checkButton->setEnabled(!m_busy && !m_checkPassed);
    previewGrid->setEnabled(!m_busy);
}

void TFrm_imp::setBusy(bool on)
{
    // The cancel flag is cleared only when a step starts, so a Cancel pressed during an earlier
    // step does not stop the next one.
    m_busy = on;
    if (on)
        m_cancel = false;
    updateButtons();
}

bool TFrm_imp::tick(int done, int total)
{
    // For example, done 40 of total 200 shows "40/200". A total of zero or less, meaning not yet
    // known, shows "40/…".
    if (total > 0)
        progressLabel->setText(QString::number(done) + QLatin1Char('/') + QString::number(total));
    else
        progressLabel->setText(QString::number(done) + QStringLiteral("/…"));
    QApplication::processEvents();
    // Once Cancel has set m_cancel, this returns false, which tells the running step to stop.
    return !m_cancel;
}

void TFrm_imp::reject()
{
    // While a step runs, "取消(&C)" stops it; the window closes only when nothing runs.
    if (m_busy) {
        m_cancel = true;
        return;
    }
    QDialog::reject();
}

void TFrm_imp::next()
{
    // A click that arrives while events are pumped during a step is ignored.
    if (m_busy)
        return;
    switch (pages->currentIndex()) {
    case 0: {
        // Page 1 is shown before loading so the row counter, visible only on that page, can count
        // rows as they load.
        showPage(1);
        loadFile();
        break;
    }
    case 1:
        // A check that passed by "检查数据(&V)" disabled the button; else check now, in the user's mode.
        if (!m_checkPassed && !runCheck(m_import->ignoreInvalid()))
            return;
        showPage(2);
        runImport();
        break;
    default:
        // On page 2, after an abandoned import, "确定" runs the import again without a new check.
        runImport();
        break;
    }
}

void TFrm_imp::previous()
{
    if (m_busy || pages->currentIndex() == 0)
        return;
    showPage(pages->currentIndex() - 1);
}

void TFrm_imp::loadFile()
{
    // Cancelling the file choice closes the whole wizard, not just this step.
    const QString path = chooseFile ? chooseFile(format()) : QString();
    if (path.isEmpty()) {
        reject();
        return;
    }
    m_checkPassed = false;
    setBusy(true);
    m_model->reload();
    try {
        m_import->load(path, [this](int done, int total) { return tick(done, total); });
        // After loading, the counter reads "0/" followed by the row count, for example "0/250".
        progressLabel->setText(QStringLiteral("0/") + QString::number(m_import->table().rows.size()));
    } catch (const VelaroError &e) {
        // A load error is only shown. The wizard stays on the preview page with whatever the table
        // then holds.
        m_dm.prompter().information(e.text());
    }
    setBusy(false);
    m_model->reload();
    previewGrid->resizeColumnsToContents();
}

bool TFrm_imp::runCheck(bool skipMode)
{
    setBusy(true);
    const ContactImport::CheckResult r =
        m_import->CheckImportData(skipMode, [this](int done, int total) { return tick(done, total); });
    setBusy(false);
    // The grid is reloaded only when rows were skipped or the check was cancelled.
    if (r.skipped > 0 || r.cancelled)
        m_model->reload();
    // The error window appears only for a failure that carries messages. A cancelled check shows
    // nothing.
    if (!r.passed && !r.cancelled && !r.errors.isEmpty()) {
        TCheckResultForm form(m_import->sourcePath(), r.errors, m_dm.prompter(), this);
        if (showCheckResult)
            showCheckResult(form);
    }
    return r.passed;
}

void TFrm_imp::checkData()
{
    if (m_busy)
        return;
    // On success the check button stays disabled until an edit or a page change clears
    // m_checkPassed.
    m_checkPassed = runCheck(false);
    updateButtons();
}

void TFrm_imp::runImport()
{
    const int total = int(m_import->table().rows.size());
    // The maximum is at least 1, so an empty table still gives a determinate bar rather than the
    // busy range 0..0.
    importProgress->setRange(0, std::max(total, 1));
    importProgress->setValue(0);
    setBusy(true);
    const ContactImport::ImportResult r = m_import->importRows([this](int done, int total) {
        // The bar follows the done count, and the label is updated by tick().
        importProgress->setValue(done);
        return tick(done, total);
    });
    setBusy(false);
    switch (r.outcome) {
    case ContactImport::ImportResult::Imported:
        // The bar is filled to its maximum before the wizard closes as accepted.
        importProgress->setValue(importProgress->maximum());
        accept();
        break;
    case ContactImport::ImportResult::Abandoned:
        break; // the wizard stays open on this page
    case ContactImport::ImportResult::Cancelled:
    case ContactImport::ImportResult::Failed:
        // Nothing was imported: back to the rows, to be corrected and checked again.
        m_checkPassed = false;
        showPage(1);
        break;
    }
}
