#pragma once
#include "contacts/ContactImport.h"
#include <QDialog>
#include <functional>
#include <memory>

class TDataM;
class ContactFolders;
class ContactFields;
class Prompter;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableView;
class QProgressBar;
class QPlainTextEdit;

// "存在错误数据": the check's error lines, which the user can save as a text file.
class TCheckResultForm : public QDialog {
    Q_OBJECT
public:
    TCheckResultForm(const QString &sourcePath, const QStringList &errors, Prompter &prompter,
                     QWidget *parent = nullptr);

    // The save dialog; replaceable in tests. Empty when cancelled.
    std::function<QString()> chooseSaveFile;

    QLabel *pathLabel;
    QPlainTextEdit *errorMemo;
    QPushButton *saveButton;  // "保存(&S)"
    QPushButton *closeButton; // "关闭(&C)"

    void save();

private:
    Prompter &m_prompter;
};

// "导入数据": the contact import wizard. Page 1 chooses the format, page 2 previews (and lets the
// user correct) the loaded rows and checks them, page 3 imports. Loading, checking and importing
// run on the window's thread in chunks, with events let through every few hundred rows, so the
// window stays responsive and "取消(&C)" stops the running step.
class TFrm_imp : public QDialog {
    Q_OBJECT
public:
    TFrm_imp(TDataM &dm, ContactFolders &folders, ContactFields &fields, QWidget *parent = nullptr);
    ~TFrm_imp() override;

    enum Format { Excel, Text, VCard };
    // The open dialog for a format; replaceable in tests. Empty when cancelled.
    std::function<QString(Format)> chooseFile;
    // Shows the check-result window modally; replaceable in tests.
    std::function<void(TCheckResultForm &)> showCheckResult;
    static QStringList fileFilters(Format format);
    static QString note();

    ContactImport &importer() { return *m_import; }
    ImportRowsModel *rowsModel() { return m_model; }

    QStackedWidget *pages;
    QRadioButton *excelRadio; // "EXCEL"
    QRadioButton *textRadio;  // "文本"
    QRadioButton *vcardRadio; // "vCard 名片"
    QLabel *sampleLabel;      // the sample of the chosen format
    QTableView *previewGrid;  // "导入数据预览"
    QProgressBar *importProgress;
    QPushButton *prevButton;   // "上一步(&P)"
    QPushButton *nextButton;   // "下一步(&N)", on the last page "确定"
    QPushButton *cancelButton; // "取消(&C)"
    QPushButton *checkButton;  // "检查数据(&V)"
    QLabel *progressLabel;     // "n/m"
    QLabel *helpLink;          // "导入名片数据常见问题"

    void next();
    void previous();
    // "检查数据(&V)": lists the errors without dropping rows.
    void checkData();
    Format format() const;

signals:
    void helpRequested(const QString &anchor);

protected:
    void reject() override;

private:
    void showPage(int page);
    void updateSample();
    void loadFile();
    // Runs the check; true when it passed.
    bool runCheck(bool skipMode);
    void runImport();
    bool tick(int done, int total);
    void setBusy(bool on);
    void updateButtons();

    TDataM &m_dm;
    std::unique_ptr<ContactImport> m_import;
    ImportRowsModel *m_model = nullptr;
    bool m_busy = false;
    bool m_cancel = false;
    // "检查数据(&V)" passed on the rows as they are now.
    bool m_checkPassed = false;
};
