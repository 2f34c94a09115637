#pragma once
#include "contacts/ContactRecords.h"
#include <QDialog>

class TDataM;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimeEdit;

// "名片管理": creates or edits one contact. Whoever opens it frees it when it closes.
class Tfrm_modifyMP : public QDialog {
    Q_OBJECT
public:
    Tfrm_modifyMP(TDataM &dm, ContactRecords &records, QWidget *parent = nullptr);

    // New mode in the folder of that name, every date and time set to now.
    void startNew(const QString &folderName);
    // Edit mode with the contact's stored values; false when it no longer exists.
    bool startEdit(qint64 id);
    bool isNewMode() const { return m_newMode; }
    // What the fields hold, as it would be saved.
    ContactRecord record() const;

    // Each widget's object name is its member name.
    QTabWidget *pages;
    QGroupBox *basicGroup;           // "基本信息"
    QLineEdit *mobileEdit;           // Mobile, "手机号码"
    QLineEdit *clientNameEdit;       // ClientName, "客户姓名"
    QDateEdit *createDateEdit;       // CreateDate, "加入时间"
    QTimeEdit *createTimeEdit;       // CreateTime
    QDateEdit *validDateEdit;        // validdate, "到期时间"
    QTimeEdit *validTimeEdit;        // vaidtime
    QComboBox *folderBox;            // ComboBox1, "名片夹"
    QLineEdit *birthdayEdit;         // Birthday, "生日"; may stay empty
    QCheckBox *lunarCheck;           // CheckBox1, "是指农历生日"
    QGroupBox *notesGroup;           // "备注"
    QPlainTextEdit *memoEdit;        // Memos
    QWidget *fieldsPanel;            // the user-defined field editors
    QPushButton *saveButton;         // "保存(&S)"
    QPushButton *cancelButton;       // "取消(&C)"
    QPushButton *manageFieldsButton; // "管理用户自定义信息(&U)"

    static QString badBirthdayText();

public slots:
    // "保存(&S)"
    void save();
    // After the user-defined fields changed: new editors, refilled from the stored row in edit mode.
    void refreshFields();

signals:
    // "管理用户自定义信息(&U)": whoever owns the field dialog opens it and then calls refreshFields().
    void manageFieldsRequested();

private:
    void fillFolders();
    // The typed birthday; nullopt for an empty field, an invalid date when it cannot be read.
    std::optional<QDate> typedBirthday() const;
    bool checkBirthday();

    TDataM &m_dm;
    ContactRecords &m_records;
    bool m_newMode = true;
    qint64 m_editId = 0;
    bool m_checkingBirthday = false;
};
