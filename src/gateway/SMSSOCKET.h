#pragma once
#include "gateway/GSMIAPUnt.h"
#include "gateway/ThreadListExUnt.h"
#include "gateway/WSocket.h"
#include <QLoggingCategory>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcGateway)

// Waits and periods of the protocol workers; tests shrink them.
struct GatewayTimings {
    int pollMs = 200;             // idle workers look for work this often
    int responseWaitMs = 60000;   // longest wait for any answer
    int keepAliveMs = 120000;     // period of EnquireLink while logged in
    int loginDelayMs = 20;        // pause between connecting and queueing Login
    int connectTimeoutMs = 30000; // connecting, proxy exchange included
};

struct TSessionInfo {
    QString CustomerNo; // logged in exactly while not empty
    QString LoginName;
    QString Password;
    QString UserName;
    qint32 Balance = 0;
    qint32 SegLenMobile = 0;
    qint32 SegLenSpare = 0;
    qint32 SegLenOther = 0;
};

struct TProxyInfo {
    quint8 Flag = 1;
    QString Host;
    QString Port;
    QString User;
    QString Password;
};

enum TSMSStatus {
    ssUnLogin = 0,
    ssLoginning,
    ssAfterLogin,
    ssSMSSubmitResp,
    ssDeliverFilter,
    ssDeliverFilter_Complete
};

// Proxy kinds of SetConnection.
enum ProxyKind { ProxyNone = 0, ProxySocks4A = 1, ProxySocks4 = 2, ProxySocks5 = 3, ProxyHttp = 4 };
// "HTTP" 4, "SOCKS4" 2, "SOCKS4A" 1, "SOCKS5" 3, anything else 0.
int ProxyKindFromName(const QString &name);

// Names one received Report or Deliver for its acknowledgement.
struct InboundAck {
    quint32 commandId = 0; // Cmd::Report or Cmd::Deliver
    quint32 sequenceNo = 0;
    quint64 connection = 0; // the connection it arrived on
};

// One message for PushOneSMS; the customer number comes from the session.
struct SmsRequest {
    QStringList numbers;
    QString content;
    quint32 sequenceNo = 0; // 0: the next free one
    quint8 msgClass = Gateway::MsgClass::Ordinary;
    QString scheduleTime; // gateway time text, empty for immediate sending
    QString validTime;    // same form, or empty
    QString partMarker;   // "m/n" or empty
    QString reserve;
};

// Command identifiers of actionNotify besides the gateway's own.
inline constexpr quint32 ActionSocketError = 0xFFFFFFFFu;

class Worker;
class TActionThread;
class TSendThread;
class TEnquireLinkThread;
class TRecvThread;
struct WorkerEvents;
struct InboundItem;

// The one connection to the SMS gateway.
class TSMSSOCKET : public WSocket {
    Q_OBJECT
public:
    explicit TSMSSOCKET(GatewayTimings timings = GatewayTimings(), QObject *parent = nullptr);
    ~TSMSSOCKET() override;

    void SetConnection(const QString &host, const QString &port, int sendThreads, const TProxyInfo &proxy,
                       int proxyKind);
    void Login(const QString &loginName, const QString &password);
    void Logout();
    // Returns the sequence number used, 0 when nothing was queued (not logged in, or the
    // request cannot travel).
    quint32 PushOneSMS(const SmsRequest &request);
    void ChangePassword(const QString &newPassword);
    void AddPoint(const QString &cardNo, const QString &cardPassword);
    void SetServerReply(const QString &mobile, const QString &replyText);
    void QueryAffiche();
    quint32 NextSequenceNo();

    // A Report or Deliver is acknowledged once the slots of its signal have returned without an
    // error. A slot that only keeps the record for later calls this during the call and passes
    // the token to acknowledge() once the record is stored. Main thread.
    InboundAck deferAcknowledgement();
    // Acknowledges to the gateway; nothing when the connection it arrived on is gone (the gateway
    // then sends it again).
    void acknowledge(const InboundAck &ack);
    // Several at once, in one write (a stored batch of reports).
    void acknowledge(const std::vector<InboundAck> &acks);
    // True while the connection the record arrived on is open, so it can still be acknowledged.
    bool canAcknowledge(const InboundAck &ack) const
    {
        return ack.commandId != 0 && ack.connection == m_connection && !isClosed();
    }

    TSessionInfo session() const;
    bool isLoggedIn() const;
    TSMSStatus SmsStatus() const { return m_status.load(); }
    bool SendEnabled() const { return m_sendEnabled.load(); }
    void setSendEnabled(bool on) { m_sendEnabled = on; }
    int SendThreadCount() const { return m_sendThreadCount; }
    void setSendThreadCount(int v);
    int SendThreadActiveCount() const;
    QByteArray FilterString() const;
    QString Affiche() const;
    size_t SubmitQueueCount() const { return m_submitQueue.Count(); }
    size_t ActionQueueCount() const { return m_actionQueue.Count(); }
    bool keepAliveActive() const;
    const GatewayTimings &timings() const { return m_timings; }
    // The protocol log is kept while on (the Logged setting, copied at login).
    void setLogged(bool on) { m_logged = on; }
    bool logged() const { return m_logged.load(); }

signals:
    // Every signal below is emitted on the main thread; a worker that raises one waits until
    // its slots have returned, so the records are valid only during the call. Connect directly.
    // Connection changes come as WSocket::stateChanged.
    void actionNotify(quint32 commandId, quint32 status); // a control request's result
    void submitNotify(const Gateway::TSubmitResp &resp, quint32 status);
    void reportReceived(const Gateway::TMessage_Report &report);
    void deliverReceived(const Gateway::TDeliverSM &msg);
    void smsStatusChanged(int status); // TSMSStatus
    // An error raised by a slot of the signals above; the worker that raised the signal does not see it.
    void handlerError(const QString &text);

private:
    friend class Worker;
    friend class TActionThread;
    friend class TSendThread;
    friend class TEnquireLinkThread;
    friend class TRecvThread;

    void onSessionConnected(int error);
    void onSessionClosed(int error);
    void onDataAvailable();
    void onSocketError();
    void sendConnectRequest();
    void handleProxyReply();
    void queueLogin();
    void routePacket(const QByteArray &packet);
    // The answer to a submit, taken on this object's thread from a posted event.
    void answerSubmit(const QByteArray &packet, quint32 seq);
    void protocolError(const QString &what);
    void pulseLogOut();
    void saveTrace();
    void deliverInbound(std::vector<InboundItem> &items);
    void queueAction(const std::optional<QByteArray> &packet, quint32 commandId, const QString &error);

    // Worker side.
    void setStatus(TSMSStatus s);
    qint64 sendPacket(const QByteArray &packet);
    // Delivers a window message on the main thread and waits until it was handled; gives up
    // (without running it) once the component is being destroyed.
    void deliver(const std::function<void()> &fn);
    void notifyAction(quint32 commandId, quint32 status);
    void processActionResponse(const QByteArray &buffer, bool *keepWaiting);

    GatewayTimings m_timings;
    QString m_targetHost, m_targetPort, m_proxyUser, m_proxyPassword;
    int m_httpStage = 0;
    bool m_proxyRefused = false; // the HTTP proxy refused the CONNECT; its bytes are dropped
    QByteArray m_rx;

    mutable std::mutex m_sessionLock;
    TSessionInfo m_session;
    QByteArray m_filterString;
    QString m_affiche;
    QString m_pendingPassword;

    std::atomic<TSMSStatus> m_status{ssUnLogin};
    // Counts connections (and logouts): answers and records of an earlier one are stale.
    std::atomic<quint64> m_connection{1};
    InboundAck m_currentInbound; // the record being handled, main thread
    bool m_inboundDeferred = false;
    std::atomic<bool> m_sendEnabled{false};
    std::atomic<bool> m_logged{true};
    std::mutex m_sequenceLock;
    quint32 m_sequence = 0;
    int m_sendThreadCount = 0;
    QStringList m_trace;

    TThreadListEx<QByteArray> m_actionQueue;
    TThreadListEx<QByteArray> m_submitQueue;
    std::shared_ptr<WorkerEvents> m_events;
    std::unique_ptr<TActionThread> m_actionThread;
    std::unique_ptr<TEnquireLinkThread> m_keepAliveThread;
    std::unique_ptr<TRecvThread> m_recvThread;
    mutable std::mutex m_sendThreadsLock;
    std::vector<std::unique_ptr<TSendThread>> m_sendThreads;
};
