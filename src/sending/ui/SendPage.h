#pragma once
#include <QWidget>

class TDataM;
class SendPipeline;
class ComposePanel;
class RecipientPanel;
class QCheckBox;
class QDateEdit;
class QTimeEdit;
class QPushButton;
class Prompter;

// The page "信息发送": recipients, scheduled time, compose box and the send buttons, over the
// send pipeline. The main window places it and enables it with the session.
class SendPage : public QWidget {
    Q_OBJECT
public:
    SendPage(TDataM &dm, SendPipeline &pipeline, Prompter &prompter, QWidget *parent = nullptr);

    RecipientPanel *recipients = nullptr;
    ComposePanel *compose = nullptr;
    // Each widget's object name is its member name.
    QCheckBox *scheduleCheck = nullptr;        // AtTimeEnable, "定时时间"
    QDateEdit *sendDateEdit = nullptr;         // AtDate
    QTimeEdit *sendTimeEdit = nullptr;         // AtTime
    QPushButton *sendButton = nullptr;         // Button10, "发送短信(&S)"
    QPushButton *clearContentButton = nullptr; // Button6, "清空内容(&C)"

    // The pickers go to now (when the window is shown).
    void resetTimePickers();
    // "YYYY-MM-DD HH:MM:SS" when a send time is chosen, else empty.
    QString sendTime() const;
    // Leaving the compose box: the send list rows take the composition.
    void saveComposition();
    // "发送短信(&S)", also Ctrl+Enter.
    void send();
    // "清空内容(&C)"
    void clearContent();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The help link "短信发送常见问题".
    void helpRequested(const QString &anchor);

private:
    TDataM &m_dm;
    SendPipeline &m_pipe;
    Prompter &m_prompter;
};
