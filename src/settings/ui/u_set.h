#pragma once
#include "settings/SettingsLogic.h"
#include <QDialog>
#include <functional>

class TDataM;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;

// "系统设置": every user option on four pages, written when confirmed. The skin, the auto-start
// entry, backup and restore act at once.
class Tfrm_set : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_set(TDataM &dm, QWidget *parent = nullptr);

    SettingsLogic *logic() { return &m_logic; }
    // The controls' values as the confirmation would write them.
    SettingsValues values() const;

    // File choices of the backup buttons and the run of the holiday dialog; tests replace them.
    std::function<QString()> chooseBackupFile;
    std::function<QString()> chooseRestoreFile;
    std::function<int(QDialog *)> execDialog;

    // Each widget's object name is its member name.
    QTabWidget *pages = nullptr;
    // 一般设置
    QComboBox *skinBox = nullptr;              // cbb1
    QCheckBox *autoStartCheck = nullptr;       // chk5
    QCheckBox *startInTrayCheck = nullptr;     // chk6
    QCheckBox *autoLoginCheck = nullptr;       // chk7
    QCheckBox *autoFilterCheck = nullptr;      // chk8, always disabled
    QCheckBox *keepLogCheck = nullptr;         // CheckBox6
    QCheckBox *autoUpdateCheck = nullptr;      // CheckBox7
    QCheckBox *newNumbersCheck = nullptr;      // CheckBox8
    QCheckBox *ignoreInvalidCheck = nullptr;   // CheckBox13
    QCheckBox *autoReconnectCheck = nullptr;   // CheckBox16
    QCheckBox *noSystemFoldersCheck = nullptr; // CheckBox18
    QCheckBox *weeklyBackupCheck = nullptr;    // CheckBox3
    QComboBox *weekdayBox = nullptr;           // ComboBox1
    QCheckBox *compactOnExitCheck = nullptr;   // CheckBox4
    QCheckBox *dailyBackupCheck = nullptr;     // CheckBox5
    QComboBox *hourBox = nullptr;              // ComboBox2
    QPushButton *backupButton = nullptr;       // 手动备份
    QPushButton *restoreButton = nullptr;      // 手动恢复
    QLabel *backupHelpLink = nullptr;          // 如何备份数据
    // 收信设置
    QCheckBox *autoReplyCheck = nullptr;      // CheckBox2
    QPlainTextEdit *replyTextEdit = nullptr;  // Memo1
    QCheckBox *trayScrollCheck = nullptr;     // chk2
    QCheckBox *popupCheck = nullptr;          // chk3
    QCheckBox *popupTextCheck = nullptr;      // chk4
    QCheckBox *forwardCheck = nullptr;        // CheckBox1
    QLineEdit *forwardNumberEdit = nullptr;   // Edit1
    QCheckBox *forwardAllCheck = nullptr;     // CheckBox15
    QRadioButton *serverReplyRadio = nullptr; // RadioButton1
    QRadioButton *clientReplyRadio = nullptr; // rb1
    // 提醒设置
    QCheckBox *holidayCheck = nullptr;         // chk1
    QPushButton *holidaySetupButton = nullptr; // 设置
    QCheckBox *birthdayCheck = nullptr;        // chk
    QComboBox *greetingBox = nullptr;          // cbb2
    QPlainTextEdit *greetingEdit = nullptr;    // Memo2
    QRadioButton *lunarRadio = nullptr;        // r1
    QRadioButton *solarRadio = nullptr;        // r2
    QRadioButton *bothRadio = nullptr;         // r3
    QRadioButton *monthDayRadio = nullptr;     // r4
    // 发信设置
    QCheckBox *filterLineBreaksCheck = nullptr; // CheckBox12
    QCheckBox *lastWordCheck = nullptr;         // CheckBox14
    QLineEdit *lastWordEdit = nullptr;          // Edit2
    QCheckBox *firstWordCheck = nullptr;        // CheckBox17
    QLineEdit *firstWordEdit = nullptr;         // Edit3
    QGroupBox *prefixGroup = nullptr;           // hidden
    QCheckBox *addPrefixCheck = nullptr;        // CheckBox10
    QCheckBox *prefixFirstCheck = nullptr;      // CheckBox9
    QCheckBox *suffixCheck = nullptr;           // CheckBox11
    QCheckBox *quietHoursCheck = nullptr;
    QTimeEdit *quietFromEdit = nullptr;
    QTimeEdit *quietToEdit = nullptr;
    QPushButton *okButton = nullptr;     // btn1
    QPushButton *cancelButton = nullptr; // btn2

signals:
    void helpRequested(const QString &anchor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildGeneralPage();
    QWidget *buildReceivePage();
    QWidget *buildReminderPage();
    QWidget *buildSendPage();
    void showValues(const SettingsValues &v);
    void connectBehaviour();
    void refillGreetings();
    void backup();
    void restore();
    void openHolidays();
    void confirm();
    void applySkin(const QString &name);

    TDataM &m_dm;
    SettingsLogic m_logic;
    QString m_greeting; // srzfy as loaded, shown again after each refill
    bool m_loading = false;
};
