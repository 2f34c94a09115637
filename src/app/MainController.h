#pragma once
#include "gateway/SMSSOCKET.h"
#include "inbox/Inbox.h"
#include "sending/SendSession.h"
#include <QObject>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <optional>

class TDataM;
class MainView;
struct ProviderConfig;

// The main window's behaviour that needs no widget: the session (logging in, starting and
// ending it, automatic re-login), the results of control requests, the exit sequence and
// the decisions about its web panels. The window drives it; tests run it headless.
class MainController : public QObject, public SendSession {
    Q_OBJECT
public:
    explicit MainController(TDataM &dm, QObject *parent = nullptr);
    ~MainController() override;

    TDataM &dm() { return m_dm; }
    void setView(MainView *view) { m_view = view; }

    // True while the user has logged out on purpose or has not logged in yet: no automatic re-login.
    bool ManualLogout = true;
    bool SMSConnected() const { return m_connected; }
    bool databaseOpen() const { return m_databaseOpen; }
    QString keptPassword() const { return m_keptPassword; }

    // Replaces the protocol client's logout at close (tests).
    std::function<void()> logoutHook;
    // Replaces the start-up login gate; unset, the gate logs in automatically or shows the dialog.
    std::function<bool()> loginGate;
    // The automatic update check, run when the window is shown and the setting allows it.
    std::function<void()> autoUpdateCheck;

    // Stores delivery reports in the customer database. A callback, not a signal: it runs inside
    // the batching transaction and only its success (no exception) lets the gateway have the
    // acknowledgements after the commit. Unset, received reports are left unacknowledged.
    std::function<void(const std::vector<Gateway::TMessage_Report> &)> storeReports;
    // The same for received messages; after the commit deliversStored runs for them (an error is
    // shown, the messages stay stored), then the gateway has the acknowledgements. Unset,
    // received messages are left unacknowledged.
    std::function<void(const std::vector<Inbox::Message> &)> storeDelivers;
    std::function<void(const std::vector<Inbox::Message> &)> deliversStored;
    // Received messages go to the inbox while it lives.
    void attachInbox(Inbox &inbox);
    bool viewMinimized() const;
    // Routes the session steps and the gateway's answers for sending to the pipeline.
    void attachSendPipeline(SendPipeline &pipeline) override;

    // The login routine: configures the protocol client and the web client, starts the login
    // and stores the values. False (with the reason shown) when the server text names no gateway.
    bool DoLogin(const QString &server, const QString &proxyHost, const QString &proxyPort,
                 const QString &proxyName, bool rememberPassword, const QString &password, const QString &account,
                 const QString &proxyUser, const QString &proxyPassword);
    // The login routine with the stored values and the given password.
    bool loginWithStoredValues(const QString &password);
    // Logging in by the stored values at start, or the dialog; false ends the program.
    bool runLoginGate();

    void SetSMSConnected(bool connected);
    void StartSession();
    // Connected to the protocol client's actionNotify and reportReceived.
    void WM_SMSActionNotify(quint32 commandId, quint32 status);
    void WM_SMSReport(const Gateway::TMessage_Report &report);
    // Connected to the protocol client's deliverReceived: held like the reports.
    void WM_SMSDeliverSM(const Gateway::TDeliverSM &msg);
    // Stores the received reports held so far (all of them, batch by batch) and
    // acknowledges them; nothing while the customer database is not ready.
    void storeHeldRecords();
    size_t heldRecordCount() const { return m_held.size(); }
    // Posted to itself after a lost or failed session.
    void WM_AutoReLogin();
    void postAutoReLogin();
    // Toolbar "上线" and "下线".
    void onlineClicked();
    void offlineClicked();
    // Asks the gateway for a new password; the result arrives as a notification.
    void changePassword(const QString &newPassword);
    // The notification pop-up.
    void ShowInfoPopup(const QString &text);
    static QString popupTitle() { return QStringLiteral("信息(点击右键直接关闭)"); }

    // Closing the main window: logout, close both databases, compact when `exitcompact` is "1".
    // Every step's failure is swallowed; closing always proceeds.
    void FormClose();
    // The window was shown (at start and again after "上线").
    void FormShow();

    struct WebPanels {
        std::array<QString, 3> urls; // empty: the panel stays hidden
        bool hideBulletin = false;   // the third panel takes the bulletin's place
        bool shown(int i) const { return !urls[size_t(i)].isEmpty(); }
    };
    // Which web panels to show, from the reachability result and the adBarNURL keys of Ver.ini.
    static WebPanels planWebPanels(bool providerReachable);
    // Forces one connection attempt to the provider's web site; any HTTP answer counts as reachable.
    // Blocking: call it from a worker thread.
    static bool providerReachable(const ProviderConfig &config, int timeoutMs = 5000);

    // Waits before a re-login while minimised, and the countdown otherwise.
    int minimisedReloginDelayMs = 1000;
    int reloginCountdownSeconds = 10;

    // The main window's 2-second tick: nothing while a run is sending; otherwise the counters
    // (countsRefreshRequested, while the database is open) and, every 600th counted tick (twenty
    // minutes), the bulletin.
    void refreshTick(bool sendingInProgress);
    static constexpr int RefreshPeriodMs = 2000;
    static constexpr int BulletinTicks = 600;

    // autofileter := "1"; the once-a-day markers sr and jr cleared unless they hold today.
    void clearStaleDayMarkers();

signals:
    // A new session is connecting: batch numbers of the previous one mean nothing any more.
    void sessionStarting();
    // Steps of the session start, in this order, each after the account database is upgraded.
    // A receiver that throws is logged and the following steps still run.
    void customColumnsRebuildRequested();
    void filterWordsDownloadRequested(); // only when the automatic word download is on
    void remindersStarted();             // the six-second reminder timer runs from now on
    void resumeOffered(bool minimised);
    // Last step: today's birthday list is built.
    void birthdayListRequested();
    // The gateway sent its list of forbidden words.
    void gatewayFilterWordsReceived(const QByteArray &words);
    // The recipient list's and the inbox page's counters are to be read again.
    void countsRefreshRequested();

private:
    // Writes the password to the settings, or empties it there when the user did not ask to keep it.
    void storePassword(const QString &password);
    void showBalance();
    struct HeldRecord {
        Gateway::TMessage_Report report;
        InboundAck ack;
        std::optional<Inbox::Message> deliver; // a received message instead of a report
    };
    void holdRecord(HeldRecord record);
    void scheduleStore();
    // Stores up to limit held records in one transaction; true when they were stored.
    bool storeBatch(size_t limit);
    void dropHeldRecords();

    TDataM &m_dm;
    MainView *m_view = nullptr;
    bool m_connected = false;
    bool m_databaseOpen = false;
    bool m_hiddenToTray = false;
    bool m_reloginRunning = false;
    // Received records wait here until the customer database is ready and they are stored.
    std::deque<HeldRecord> m_held;
    bool m_recordsReady = false;
    bool m_storeScheduled = false;
    QString m_keptPassword;
    int m_refreshTicks = 0;
    QString m_pendingPassword;
};
