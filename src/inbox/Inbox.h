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
    // Store, then afterStored.
    void ProcessIncoming(const Message &m);
    // Marks rows read ("设为已阅", double click).
    void markRead(const std::vector<qint64> &ids);

signals:
    // The window's side.
    void trayAnimationRequested();
    void popupRequested(const QString &title, const QString &text);
    void inboxChanged(); // stored or marked: the page re-reads, the counters refresh
    void stopListChanged();

private:
    TDataM &m_dm;
};
