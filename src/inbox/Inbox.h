#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class TDataM;

// Received messages: stored in 收信表, announced, forwarded and answered as the settings say.
// Main thread only. What it needs from the contact book and the send queue is handed to it as
// functions by whoever builds it (the window or the command-line tool).
class Inbox : public QObject {
    Q_OBJECT
public:
    explicit Inbox(TDataM &dm, QObject *parent = nullptr);

    struct Message {
        QString source, destination, content;
        QDateTime arrived;
    };
    struct Sender {
        QString folderName, name;
    };

    // Hooks set by the owner.
    std::function<Sender(const QString &number)> lookupContact; // the contact book's look-up
    std::function<void(const QString &number, const QString &text)> queueMessage; // one text to one number
    std::function<bool()> dispatchRunning;                                         // a run is in progress
    std::function<void()> startDispatch;                                           // start sending the queue

    // Stores one message (the 86 rule, with name and folder when the sender is a contact).
    void StoreIncoming(const Message &m);
    // Stores many in one transaction; nothing is stored when it raises.
    void StoreIncoming(const std::vector<Message> &messages);
    int UnreadCount();
    // Everything that follows a stored message: notification, forwarding, auto-reply,
    // forward-to-all, the start of sending, and the stop list.
    void afterStored(const Message &m);
    // The same for a stored burst: the settings are read once, sending starts at most once, and
    // the error of one message (shown through the prompter) does not keep the others back.
    void afterStored(const std::vector<Message> &messages);
    // Store, then afterStored.
    void ProcessIncoming(const Message &m);
    // Marks rows read ("设为已阅", double click).
    void markRead(const std::vector<qint64> &ids);

    // The column that names a row for markRead (the server's tables have no row number of their own).
    QString idColumn() const;
    // The unread rows, oldest first, with the row name as the first column. Makes the row name
    // ready first on a database that has none yet.
    QString unreadQuery();
    // Makes the row name and the auto-reply table ready on this database (once per database).
    void prepareTables();
    // The number as it is stored: "86" followed by an 11-digit number loses the "86".
    static QString storedSource(const QString &source);
    // A text this client sends when it forwards a message ("…来信:…").
    static bool isForwardText(const QString &content);

signals:
    // The window's side.
    void trayAnimationRequested();
    void popupRequested(const QString &title, const QString &text);
    void inboxChanged(); // stored or marked: the page re-reads, the counters refresh
    void stopListChanged();

private:
    struct Settings {
        bool tray = false, popup = false, showText = false, clientSide = true, toMobile = false,
             autoReply = false, toAll = false;
        QString mobile, replyText;
    };
    Settings readSettings() const;
    // Everything but the start of sending; false when it stopped at an invalid forwarding number.
    bool handle(const Message &m, const Settings &s, int &queued);
    void startSendingIfQueued(int queued);
    void queue(const QString &number, const QString &text, int &queued);
    bool answeredToday(const QString &number);
    void forwardToAll(const QString &name, const QString &content, int &queued);

    TDataM &m_dm;
    QString m_preparedFor; // the database whose tables prepareTables made ready
    bool m_forwardingAll = false;
    std::vector<std::pair<QString, QString>> m_pendingForwards; // (name, content) met meanwhile
};
