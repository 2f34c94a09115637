#pragma once
#include "sending/ContentRules.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class TDataM;
class SendList;
class Dispatch;

// The composition, the send button and the to-send queue: one queue row per recipient and
// part, each pointing at its part's text. Main thread only.
class SendQueue : public QObject {
    Q_OBJECT
public:
    SendQueue(TDataM &dm, SendList &list, Dispatch &dispatch, QObject *parent = nullptr);

    // The composition row the send list points at; read at every session start.
    int CompositionId = 1;

    // The confirmation dialog of the send button; true when confirmed.
    std::function<bool()> confirmSend;

    void SaveComposition(const QString &number, const QString &text, const QString &type, const QString &sendTime);
    // Every keystroke saves the text alone; the send list rows take the rest when the compose
    // box is left and at the send, so typing stays fast however long the list is.
    void saveCompositionText(const QString &text);
    void ClearComposition();
    // "清空内容(&C)": the compose box is emptied by the caller.
    void clearContent();
    // The send button. memoText is the compose box as typed; sendTime "YYYY-MM-DD HH:MM:SS" or empty.
    // True when a run was started.
    bool sendClicked(const QString &memoText, const QString &type, const QString &sendTime, bool ems);
    // Both leave out the numbers on the stop list first.
    void QueueSendList(bool ems);
    void QueuePersonalised(const QString &text, bool ems);
    // False, with the reason in the status pane, when the number is on the stop list. A reply
    // (an answer or a forward of a received message) is not held by the quiet hours.
    bool QueueSingleMessage(const QString &number, const QString &text, const QString &name = QString(),
                            const QString &folder = QString(), bool reply = false);
    void ClearQueue();
    int QueueCount();
    // The figures of the confirmation dialog for the current send list.
    SendTotals confirmationTotals(const QString &filteredText, const MessageType &type) const;
    static QString resumeQuestion();
    // The resume steps of the session start; minimised answers every question with Yes.
    void resumeAtSessionStart(bool minimised);

signals:
    void composeTextChanged(const QString &text); // the compose box takes this text
    void pagesEnabledChanged(bool on);            // the send and receive pages

private:
    static constexpr int RangeRows = 5000;
    // Runs head + a number range + tail once per range between the cuts.
    void inRanges(const QStringList &cuts, const QString &head, const QVariantList &values, const QString &tail);
    int insertPart(const QString &part);
    // For the paths that ask nothing: the count goes to the status pane.
    void leaveOutStopListedQuietly();
    QString now() const;

    TDataM &m_dm;
    SendList &m_list;
    Dispatch &m_dispatch;
};
