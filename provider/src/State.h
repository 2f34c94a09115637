#pragma once
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <deque>
#include <map>
#include <vector>

namespace Sim {

struct Account {
    QString login, customerNo, userName, spNumber;
    QByteArray passwordHash; // lower-case MD5Hex16 of the password
    qint64 balance = 0;
    int segLenMobile = 70, segLenSpare = 70, segLenOther = 60;
    QString replyForward, replyText;
};

struct Card {
    QString password;
    qint64 points = 0;
    QString usedBy;
};

// Where one Report or Deliver stands: due later, queued for the account, sent, acknowledged.
enum class Delivery : quint8 { Waiting, Pending, Sent, Acked };

struct Dest {
    QByteArray number;
    QByteArray stat;
    quint32 errorCode = 0;
    Delivery state = Delivery::Waiting;
};

struct SubmitRec {
    quint64 msgId = 0;
    QString login;
    quint32 sequence = 0;
    QString content;
    int msgClass = 0;
    QString partMarker, scheduleTime, validTime, reserve;
    qint64 submitMs = 0, dueMs = 0;
    std::vector<Dest> dests;
    int acked = 0;
};

struct DeliverRec {
    quint64 id = 0;
    QString login;
    QByteArray src, dest, content, reserve; // GBK
    QString origin;                         // "admin", "reply"
    qint64 dueMs = 0;
    Delivery state = Delivery::Waiting;
    bool forwarded = false; // reply setup applied; not again after a restart
};

// What the gateway sent by itself: forwards and automatic replies.
struct GatewayMessage {
    qint64 timeMs = 0;
    QString login, kind, to, content;
};

struct Stats {
    qint64 connections = 0, logins = 0, loginFailures = 0, submitsAccepted = 0, submitsRejected = 0,
           numbersAccepted = 0, reportsSent = 0, reportsAcked = 0, deliversSent = 0, deliversAcked = 0,
           unexpectedAcks = 0, ackTimeouts = 0, unknownCommands = 0, malformedStreams = 0,
           enquireLinksAnswered = 0;
    QJsonObject toJson(qint64 openConnections) const;
};

// Everything the gateway keeps, its listings for the admin requests, and the state file.
struct State {
    QHash<QString, Account> accounts; // by login
    QHash<QString, Card> cards;       // by card number
    std::map<quint64, SubmitRec> submits;
    std::deque<quint64> finished; // submits with every report acknowledged, oldest first
    std::map<quint64, DeliverRec> delivers;
    std::deque<GatewayMessage> gatewayMessages;
    quint64 nextMsgId = 0;
    quint64 nextDeliverId = 1;
    qint64 nextCustomerNo = 20001;

    Account *account(const QString &login);
    const Account *account(const QString &login) const;
    // Stores a Deliver due at dueMs and returns its id; old acknowledged ones make room.
    quint64 addDeliver(const QString &login, QByteArray src, QByteArray dest, QByteArray content,
                       const QString &origin, qint64 dueMs);
    void addGatewayMessage(GatewayMessage message);
    // Every report of the submit is acknowledged; only the newest keep finished ones stay.
    void finishSubmit(quint64 msgId, int keep);

    QJsonObject accountJson(const Account &a) const; // without the session figures
    QJsonArray submitsJson(const QString &login) const;
    QJsonArray deliversJson(const QString &login) const;
    QJsonArray gatewayMessagesJson(const QString &login) const;

    // The state file. What was sent but never acknowledged comes back as waiting, since no
    // connection outlives a restart.
    QJsonObject toJson() const;
    void restore(const QJsonObject &root);
    bool save(const QString &path, QString *error) const;
    bool load(const QString &path, QString *error);
};

const char *deliveryName(Delivery state);
Delivery deliveryFromName(const QString &name);

} // namespace Sim
