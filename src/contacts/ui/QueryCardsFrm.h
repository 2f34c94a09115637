#pragma once
#include "contacts/ContactRecords.h"
#include <QDialog>
#include <utility>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

// "查找名片": the search dialog. Its owner keeps it, so the entries stay between searches.
class TQueryCardsForm : public QDialog {
    Q_OBJECT
public:
    TQueryCardsForm(const QDate &today, QWidget *parent = nullptr);

    // Single-line editors for the user-defined fields; typed texts of fields that remain are kept.
    void setFields(const std::vector<std::pair<QString, int>> &fields);
    // What the entries ask for.
    ContactSearch search() const;

    // Each widget's object name is its member name.
    QTabWidget *pages;
    QLineEdit *numberEdit;            // Edit1, "手机号码"
    QLineEdit *nameEdit;              // Edit2, "姓名"
    QLineEdit *notesEdit;             // Edit3, "备注"
    QCheckBox *birthdayCheck;         // "查找生日"
    QDateEdit *birthdayFrom;          // dtp1
    QDateEdit *birthdayTo;            // dtp2
    QCheckBox *joinedCheck;           // "查找加入时间"
    QDateEdit *joinedFrom;            // dtp3
    QDateEdit *joinedTo;              // dtp4
    QCheckBox *expiresCheck;          // "查找到期时间"
    QDateEdit *expiresFrom;           // dtp5
    QDateEdit *expiresTo;             // dtp6
    QWidget *fieldsPanel;             // the user-defined field editors
    QRadioButton *currentFolderRadio; // "在当前类别中查找"
    QRadioButton *allFoldersRadio;    // "在所有类别中查找"
    QPushButton *findButton;          // "查找(&L)"
    QPushButton *exitButton;          // "退出(&C)"

private:
    std::vector<std::pair<QString, int>> m_fields;
};
