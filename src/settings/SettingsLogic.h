#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <utility>
#include <vector>

class TDataM;

// What the settings dialog shows: one member per control (or pair of controls).
struct SettingsValues {
    // 一般设置
    QString skin;
    bool autoStart = false;            // onauto
    bool startInTray = false;          // totask
    bool autoLogin = false;            // autologin
    bool autoFilter = false;           // autofileter
    bool keepLog = true;               // Logged
    bool autoUpdate = true;            // AutoUpdate
    bool newNumbersToContacts = false; // NewNumAutoAddToCard
    bool ignoreInvalid = false;        // IgnoreInvalid
    bool autoReconnect = true;         // AutoReConnected
    bool noSystemFolders = false;      // NoSystemLB
    bool weeklyBackup = false;         // autoback
    QString backupWeekday;             // everywork: 一 … 日, or empty
    bool compactOnExit = false;        // exitcompact
    bool dailyBackup = false;          // dayautoback
    QString backupHour;                // everyday: 1 … 24, or empty
    // 收信设置
    bool autoReply = false;            // autoreply
    QString replyText;                 // reply_msg
    bool trayScroll = false;           // taskrecshow
    bool popup = false;                // taskrecpopup
    bool popupShowsText = false;       // showtext
    bool forward = false;              // replytomobile
    QString forwardNumber;             // mobile
    bool forwardToAllContacts = false; // ReplyAllMan
    bool serverReply = false;          // ReplySetup "s"
    // 提醒设置
    bool holidayReminder = false;  // kqjrtx
    bool birthdayReminder = false; // srts
    QString birthdayGreeting;      // srzfy
    int birthdayMethod = 1;        // srjsfs 1 … 4; 0 when none is checked
    // 发信设置
    bool filterLineBreaks = true; // FiltrateCRLF
    bool lastWordOn = false;
    QString lastWord; // LastWord
    bool firstWordOn = false;
    QString firstWord;       // FirstWord
    bool addPrefix = true;   // AddPrefix
    bool prefixFirst = true; // IsPrefix: the short name in front (else at the end)
    bool quietHours = false; // QuietHours
    QTime quietFrom{21, 0};  // QuietFrom
    QTime quietTo{8, 0};     // QuietTo
};

// The settings dialog's behaviour without widgets: loading every option and writing them back
// when confirmed, in the order and with the checks the dialog has always had.
class SettingsLogic : public QObject {
    Q_OBJECT
public:
    // The control that takes the focus after a refused confirmation.
    enum class Field { None, ForwardNumber, BackupWeekday, BackupHour, QuietFrom };

    explicit SettingsLogic(TDataM &dm, QObject *parent = nullptr);

    static QStringList weekdays(); // 一 … 日
    static QStringList hours();    // 1 … 24

    // Every option from the store (FirstWord and LastWord from the copies held since login).
    SettingsValues load();
    // The skins on offer.
    QStringList skinNames() const;

    // "确定": checks and writes; false when refused, with the field to focus in refusedAt().
    // Values the confirmation clears (an unchecked box's text) are cleared in v as well.
    // A refusal at the weekday or the hour leaves what was written before it written.
    bool confirm(SettingsValues &v);
    Field refusedAt() const { return m_refusedAt; }

    // The auto-start box was clicked: the entry is written at once.
    void setAutoStart(bool on);
    // Leaving the forwarding number: false (after the message) when it is not a valid number;
    // the text becomes its normalised form either way.
    bool checkForwardNumber(QString &text);
    // The texts the boxes of the added words put into their edits.
    static QString lastWordWhenChecked() { return QStringLiteral("【可直接回复】"); }
    QString firstWordWhenChecked() const;

    // "手动备份" / "手动恢复" to or from a chosen file: true when done (the dialog then closes as
    // cancelled); failures are said to the user.
    bool manualBackup(const QString &path);
    bool manualRestore(const QString &path);

    static QString quietTimeFormat() { return QStringLiteral("HH:mm"); }

signals:
    // The gateway's forwarding number and reply text are to be set (both empty: off).
    void serverReplyRequested(const QString &mobile, const QString &replyText);
    // The added words changed: the compose box counts again.
    void composeRecountRequested();

private:
    QString read(const QString &key, const QString &def = QString()) const;
    void write(const QString &key, const QString &value);
    void writeFlag(const QString &key, bool on)
    {
        write(key, on ? QStringLiteral("1") : QStringLiteral("0"));
    }
    bool refuse(const QString &text, Field field);
    // Stores the values collected since the last flush, all together.
    void flush();

    TDataM &m_dm;
    std::vector<std::pair<QString, QString>> m_pending;
    Field m_refusedAt = Field::None;
};
