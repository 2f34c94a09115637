#pragma once
#include "gateway/GSMIAPUnt.h"
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

class TDataM;

// Takes the to-send queue apart into batches of one part text, one type and one number group,
// submits one batch at a time, and moves answered batches into the history. Main thread only.
class Dispatch : public QObject {
    Q_OBJECT
public:
    static constexpr int BatchSize = 180;

    explicit Dispatch(TDataM &dm, QObject *parent = nullptr);

    // Run state of the main window.
    bool SendingInProgress = false;
    int progressTotal = 0;
    int progressComplete = 0;
    QStringList BatchNumbers;
    // How often a run looks at the stop list for numbers listed since it started.
    int stopListCheckMs = 2000;

    std::function<void()> processEvents; // let pending window messages run

    // Quiet hours: at a batch boundary inside the window a run holds the rest of its queue (only
    // rows scheduled for after the window still go) and goes on by itself at the window's end.
    // The command line's "--quiet-hours ignore" switches this off.
    bool ignoreQuietHours = false;
    // How often a held run looks at the clock again, at most.
    int quietCheckMs = 30000;
    // The end of the window the run waits for; invalid when it is not held (or a batch of
    // replies or of rows scheduled for later is with the gateway meanwhile).
    QDateTime quietHeldUntil() const { return m_inFlight == 0 ? m_heldUntil : QDateTime(); }
    // A part queued as an answer or a forward of a received message: replies, not campaigns,
    // so the quiet hours hold none of its rows. Kept for this session.
    void exemptFromQuietHours(qint64 part);
    bool isExemptFromQuietHours(qint64 part) const { return m_exemptParts.contains(part); }

    // Progress and status of work done for a run elsewhere (the queueing).
    void showProgress(int complete, int total) { emit progressChanged(complete, total); }
    // No run shown: the counts and the bar go back to 0 of 0.
    void clearProgress()
    {
        progressTotal = progressComplete = 0;
        showProgress(0, 0);
    }
    void showStatus(const QString &text) { emit statusChanged(text); }

    // Starts a run of the whole queue (the send button or the resume question).
    void startRun();
    // A run nobody asked for on the send page (answers and forwards of received messages): the
    // queue goes out without progress figures and without the closing summary.
    void startQuietRun();
    // The same, with a text for the second status pane while it runs.
    void startRunWithStatus(const QString &status);
    // Takes and submits the next batch; false when none could be submitted (the run then ends).
    bool DispatchNextBatch();
    // Connected to the protocol client's submitNotify and (through the held records) reportReceived.
    void onSubmitNotify(const Gateway::TSubmitResp &resp, quint32 status);
    void onReport(const Gateway::TMessage_Report &report);

    int AppendSendHistory(const QString &numbers, const QString &text, const QString &validTime,
                          const QString &atTime, const QString &type);
    void RecordSubmitSuccess(const QString &msgId, const QString &statusText);
    void SetSendHistoryMsgId(int row, const QString &msgId);
    void StoreStatusReport(const Gateway::TMessage_Report &report);
    // The same for many at once: a few statements for the lot instead of one per report.
    void StoreStatusReports(const std::vector<Gateway::TMessage_Report> &reports);
    // A batch whose answer never came (program ended, connection lost): its rows leave the
    // queue, since the gateway may have sent them, and are kept in the history as unconfirmed.
    // The queue rows of clients that are gone become this client's. True when this client's
    // queue still holds rows afterwards.
    bool PurgeSubmittedFromQueue();
    // This client's rows in the queue.
    int QueueCount();
    // Takes the numbers put on the stop list while they waited out of this client's queue and
    // says how many it left out; the number of numbers.
    int leaveOutStopListedQueued();
    static QString stopListedText(int left) { return QStringLiteral("已排除退订号码%1个").arg(left); }
    void finishRun(bool withSummary);
    // Part texts that no queued or staged row of any client uses any more.
    void DropUnusedParts();

    // The number group condition of a queue row's number; empty when it has none.
    QString groupCondition(const QString &number) const;
    static bool isClass2Prefix(const QString &number);
    static QString unconfirmedStatus() { return QStringLiteral("未确认"); }

signals:
    // The view's side of a run.
    void progressChanged(int complete, int total);
    void statusChanged(const QString &text);  // the second status pane
    void balanceChanged(const QString &text); // the balance label
    void pagesEnabledChanged(bool on);        // the send and receive pages
    // Rows entered the sent history or reports marked it (not yet committed when a caller's
    // transaction is open: receivers look again later, not at once).
    void historyChanged();
    // A run stopped at the start of the quiet hours (true) or going on at their end (false).
    void quietHoldChanged(bool held, const QDateTime &until);

private:
    // One batch taken into 临时缓存表 and recorded in 发送历史表, ready to submit.
    struct Batch {
        QString content; // the part text
        QString typeName;
        QString marker; // the part marker of the type, "m/n" or empty
        QString atTime, validTime;
        int historyRow = 0;
    };
    // Takes up to BatchSize queue rows of the group, part and type; nothing when none was taken.
    // Settles a left-over batch and stages the next one into the batch table; none when the
    // queue is empty.
    // batchTableClear: called right after an answer emptied the batch table, nothing to settle.
    // heldUntil, when set: only rows scheduled at or after it may be taken.
    std::optional<Batch> takeNextBatch(bool batchTableClear, const QDateTime &heldUntil = {});
    std::optional<Batch> stageBatch(const QString &groupCond, const QString &contentId, const QString &type,
                                    const QDateTime &heldUntil);
    // The end of the quiet window this run is in now; invalid when it may send.
    QDateTime quietWindowEnd() const;
    void holdUntil(const QDateTime &end);
    void leaveHold();
    void quietTimerFired();
    bool submitBatch(const Batch &batch);
    QString now() const;
    void moveUnsendable(const QString &number, const QString &content);
    void settleUnansweredBatch();
    void settleBatchOf(qint64 owner);
    // The owner's staged batch leaves the queue into the history under the group id with the
    // state; listed, when known, are its numbers as queued (of the part last staged).
    void moveBatchToHistory(qint64 owner, const QString &groupId, const QString &state,
                            const QStringList &listed);
    void dropBatch();
    qint64 me() const;
    // During a run the stop list is looked at every few seconds; a change (another client's or
    // this one's inbox) takes the newly listed numbers out of the queue before the next batch.
    void checkStopList();
    QString stopListState();

    TDataM &m_dm;
    QElapsedTimer m_runTimer;
    int m_inFlight = 0; // 发送历史表 row of the batch in flight, 0 when none
    // The staged batch's numbers as queued and its part, while it is in flight.
    QStringList m_batchListed;
    qint64 m_batchContent = 0;
    // The text of the part last staged.
    qint64 m_textId = -1;
    QString m_text;
    QElapsedTimer m_stopListChecked;
    QString m_stopListSeen; // its row count and latest entry when last looked at
    int m_runLeftOut = 0;   // numbers the stop list took out of the queue during this run
    QString m_runNote;      // what the status pane says between answers
    QSet<qint64> m_exemptParts; // parts of answers and forwards
    QDateTime m_heldUntil;
    QTimer m_quietTimer;
};
