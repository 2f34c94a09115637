#pragma once
#include "account/HelpDocument.h"
#include "app/MainController.h"
#include "app/MainView.h"
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <optional>

class Clock;
class QAction;
class QCheckBox;
class QDialog;
class QLabel;
class QProgressBar;
class QSystemTrayIcon;
class QTabWidget;
class BulletinScroller;
class QToolBar;
class WebPanel;
class SendPage;
class SendPipeline;
class ContactsPage;
class ContactBook;
class ContactFields;
class Inbox;
class InboxPage;
class History;
class TodaySentPage;
class BirthdayReminders;
class DailyTasks;
class ReminderPage;
class AccountSession;
class UpdateCheck;

// The main window: thin; its behaviour lives in MainController, which drives it as its view.
class Tfrmmain : public QMainWindow, public MainView {
    Q_OBJECT
public:
    Tfrmmain(MainController &controller, const Clock &clock, QWidget *parent = nullptr);
    ~Tfrmmain() override;

    MainController &controller() { return m_controller; }
    // Puts the send page in place of the empty "信息发送" page and connects a run's progress,
    // status, balance and page state to this window.
    void installSendPage(SendPage *page, SendPipeline &pipeline);
    SendPage *sendPage() const { return m_sendPage; }
    // Puts the contact book's page in place of the empty one and connects it to the send list
    // (after installSendPage) and to the session.
    void installContactsPage(ContactsPage *page, ContactBook &book, ContactFields &fields,
                             SendPipeline &pipeline);
    ContactsPage *contactsPage() const { return m_contactsPage; }
    // Puts the inbox page in place of the empty "信息接收" page and connects the received
    // messages to the window, the contact book and the send queue.
    void installInboxPage(InboxPage *page, Inbox &inbox, ContactBook &book, SendPipeline &pipeline);
    InboxPage *inboxPage() const { return m_inboxPage; }
    // Puts the page of today's texts in place of the empty "今天发送内容" page and opens the
    // history dialog from the toolbar's "历史"; a text chosen in either goes to the compose box.
    void installHistory(TodaySentPage *page, History &history);
    TodaySentPage *todayPage() const { return m_todayPage; }
    // Puts the reminder page in place of the empty "生日提醒" page; from the session start the
    // six-second timer runs the daily tasks, and a changed contact book rebuilds the list.
    void installReminderPage(ReminderPage *page, BirthdayReminders &reminders, DailyTasks &tasks,
                             ContactBook &book, SendPipeline &pipeline);
    ReminderPage *reminderPage() const { return m_reminderPage; }
    // "系统设置" opens the settings dialog; its confirmation recounts the compose box and hands the
    // gateway its forwarding number and reply text.
    void installSettings();
    // "检查更新" in the toolbar and in the login dialog check on request; the window's first
    // showing checks quietly (when `AutoUpdate` is on); a download shows its progress dialog.
    void installUpdateCheck(UpdateCheck &check);
    bool reminderTimerActive() const { return m_reminderTimer.isActive(); }
    // The account's tool buttons: "更改密码", "充值", "关于" and "帮助" (the opener hands the help
    // document to the desktop).
    void installAccount(AccountSession &session, HelpDocument::Opener opener);
    // Runs the window's own modal dialogs instead of showing them (tests answer them there).
    std::function<int(QDialog *)> execDialog;

    // Toolbar button by its caption, or nullptr.
    QAction *toolButton(const QString &caption) const;
    // RzPageControl2: send, inbox, today, last numbers, birthdays
    QTabWidget *workPages = nullptr;
    QTabWidget *contactPages = nullptr;
    QLabel *userNameLabel = nullptr;
    QLabel *loginNameLabel = nullptr;
    QLabel *customerNoLabel = nullptr;
    QLabel *balanceLabel = nullptr;
    QWidget *bulletinPanel = nullptr;
    BulletinScroller *bulletinText = nullptr;
    QCheckBox *hideDetailsCheck = nullptr;
    QLabel *connectionPane = nullptr;
    QLabel *resultPane = nullptr;
    QLabel *clockPane = nullptr;
    QProgressBar *progressBar = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    WebPanel *webPanel(int n) const { return m_web[n - 1]; } // n = 1..3
    bool webPanelVisible(int n) const;
    bool trayEnabled() const { return m_trayEnabled; }
    bool webPanelCheckDone() const { return m_webCheckDone; }

    void setBirthdayCount(int count);
    // The tray icon cycles through its pictures, one every 100 ms, until it is double-clicked.
    void startTrayAnimation();
    void stopTrayAnimation();
    bool trayAnimating() const { return m_trayAnimation.isActive(); }
    QString reminderContentHeading() const { return m_reminderHeading; }

    // MainView
    void setSessionLabels(const QString &userName, const QString &loginName, const QString &customerNo,
                          const QString &balance) override;
    void setBalanceLabel(const QString &text) override;
    void setConnectionPane(const QString &text, PaneColor color) override;
    void setResultPane(const QString &text) override;
    void setWorkingAreasEnabled(bool on) override;
    void setBulletin(const QString &text) override;
    void setReminderContentHeading(const QString &text) override;
    void showMainWindow() override;
    void hideToTray() override;
    bool isMinimized() const override;
    bool showReloginCountdown(int seconds) override;
    bool showLoginDialog() override;
    void resetSendTimePickers() override;

    // The length of one counted second of the re-login countdown (tests shorten it).
    int countdownPeriodMs = 1000;
    // Keyboard modifiers the login dialog sees as held; unset, the real keyboard's.
    std::optional<Qt::KeyboardModifiers> loginModifiers;
    // Shows the panels the plan names and hides the others.
    void applyWebPanels(const MainController::WebPanels &plan);

signals:
    // The window has closed and the exit sequence has run; the application ends.
    void closed();
    // The login dialog's "检查更新".
    void updateCheckRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildToolBar();
    QWidget *buildUpperArea();
    QWidget *buildLowerArea();
    QWidget *buildRightSide();
    void buildStatusBar();
    void buildTray();
    void startWebPanelCheck();
    void setTrayEnabled(bool on);
    void tickClock();
    // The login dialog's "申请账号(&R)".
    void showSignUp(QWidget *parent);

    MainController &m_controller;
    SendPage *m_sendPage = nullptr;
    ContactsPage *m_contactsPage = nullptr;
    InboxPage *m_inboxPage = nullptr;
    TodaySentPage *m_todayPage = nullptr;
    ReminderPage *m_reminderPage = nullptr;
    QTimer m_reminderTimer;
    QTimer m_contactsSettled; // the birthday list follows the contact book once it is quiet
    const Clock &m_clock;
    QToolBar *m_toolBar = nullptr;
    WebPanel *m_web[3] = {nullptr, nullptr, nullptr};
    QAction *m_web1Action = nullptr; // the first panel sits in the toolbar
    QTimer m_clockTimer;
    QTimer m_trayAnimation;
    QTimer m_refreshTimer;
    SendPipeline *m_pipeline = nullptr;
    int m_trayFrame = 0;
    bool m_trayEnabled = false;
    bool m_webCheckDone = false;
    bool m_closed = false;
    bool m_inTray = false;
    QString m_reminderHeading;
    int m_birthdayPage = -1;
};
