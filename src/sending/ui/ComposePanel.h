#pragma once
#include "sending/ContentRules.h"
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TDataM;

// The compose area of the send page: the compose box in its group whose caption carries the
// counters, the insert-field menu, "内容检查" and the message type check boxes (hidden).
// The owner saves the composition on compositionChanged().
class ComposePanel : public QWidget {
    Q_OBJECT
public:
    explicit ComposePanel(TDataM &dm, QWidget *parent = nullptr);

    // The compose box's text with CR LF line breaks, as the content rules expect.
    QString memoText() const;
    void setMemoText(const QString &text);
    MessageType messageType() const;
    QStringList insertFieldEntries() const { return m_entries; }

    // The check boxes live in the send page's "定时设置" group, hidden.
    void setMessageTypesVisible(bool visible);

    // Each widget's object name is its member name. Form-designer names kept where tracing helps.
    QGroupBox *composeGroup = nullptr;         // "发送内容主体"
    QPlainTextEdit *composeEdit = nullptr;     // RzMemo1
    QToolButton *insertFieldButton = nullptr;  // SpeedButton1, "插入名片项(&I)"
    QPushButton *checkContentButton = nullptr; // Button8, "内容检查"
    QPushButton *phraseButton = nullptr;       // Button9, "选择短语"
    QMenu *insertFieldMenu = nullptr;          // PopupMenu7
    QWidget *typeBox = nullptr;
    QCheckBox *handsFreeCheck = nullptr; // CheckBox2
    QCheckBox *flashCheck = nullptr;     // CheckBox3
    QCheckBox *emsCheck = nullptr;       // EMSCB

public slots:
    // The counters; also after a login and after the settings dialog is confirmed.
    void updateCounters();
    // Rebuilds the insert-field menu with the contact list's field list.
    void rebuildInsertFieldMenu();
    // "插入名片项(&I)"
    void showInsertFieldMenu();
    // "内容检查"
    void checkContent();

signals:
    // After every change of the text or of the message type: the composition is to be saved.
    void compositionChanged();
    // "选择短语": the owner offers the phrase library and sets the text chosen there.
    void phrasePickRequested();

private:
    // Hands-free or flash.
    void specialTypeClicked(bool checked);
    void emsClicked(bool checked);
    void insertField(const QString &entry);

    TDataM &m_dm;
    QStringList m_entries;
};
