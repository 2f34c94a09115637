#pragma once
#include "contacts/ContactExport.h"
#include <QDialog>
#include <functional>

class AccountDatabase;
class Prompter;
class QCheckBox;
class QLabel;
class QPushButton;
class QSqlQueryModel;
class QTableView;

// "备份": the whole contact book (v_user) in a grid, saved as a workbook, a text file or vCard cards.
class TFrm_exp : public QDialog {
    Q_OBJECT
public:
    TFrm_exp(AccountDatabase &db, Prompter &prompter, QWidget *parent = nullptr);

    // The save dialog's entries in order; the index chooses the kind of file.
    static QStringList filters();
    static ContactExport::Target targetAt(int filterIndex);
    static QString extensionAt(int filterIndex);

    QTableView *grid = nullptr;
    QSqlQueryModel *model = nullptr;
    QLabel *countLabel = nullptr;
    QCheckBox *perFolderCheck = nullptr; // one .vcf per folder into a chosen folder
    QPushButton *okButton = nullptr;     // "确定"
    QPushButton *cancelButton = nullptr; // "取消"

    struct Choice {
        QString path; // empty when cancelled
        int filterIndex = 0;
    };
    // The save dialog and the folder dialog; tests replace them.
    std::function<Choice(const QString &defaultName)> chooseFile;
    std::function<QString()> chooseDirectory;

    // "确定": choose where, write with a progress window, say how it went, close.
    void save();

private:
    AccountDatabase &m_db;
    Prompter &m_prompter;
};
