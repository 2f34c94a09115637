#include "account/UpdateCheck.h"
#include "app/Branding.h"
#include "app/MainAccountSession.h"
#include "app/MainController.h"
#include "app/ui/Artwork.h"
#include "app/ui/QtPrompter.h"
#include "app/ui/SplashForm.h"
#include "app/ui/VelaroApplication.h"
#include "app/ui/u_nemain.h"
#include "calendar/BirthdayReminders.h"
#include "calendar/DailyTasks.h"
#include "calendar/ui/ReminderPage.h"
#include "common/Clock.h"
#include "common/HomeFolder.h"
#include "common/Swallow.h"
#include "contacts/ContactBook.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactRecords.h"
#include "contacts/ui/ContactsPage.h"
#include "inbox/History.h"
#include "inbox/Inbox.h"
#include "inbox/ui/InboxPage.h"
#include "inbox/ui/TodaySentPage.h"
#include "sending/SendPipeline.h"
#include "sending/ui/SendPage.h"
#include "settings/Skins.h"
#include "settings/ui/SkinApply.h"
#include "store/dm.h"
#include <QDesktopServices>
#include <QEventLoop>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

// The splash's pauses keep their pictures on screen; tests and screenshots skip them.
void splashPause(int ms)
{
    if (qEnvironmentVariable("VELARO_FAST_START") == QLatin1String("1"))
        ms = 0;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int run(VelaroApplication &app, Prompter &prompter)
{
    HomeFolder::ensure();
    // No application display name: Qt would append it to every caption ("提示 — …").
    const QIcon logo = Artwork::productLogo();
    QApplication::setWindowIcon(logo.isNull() ? Artwork::builtInIcon() : logo);

    QPointer<SplashForm> splash = new SplashForm;
    splash->show();
    splash->repaint();
    splashPause(1000);

    SystemClock clock;
    auto dm = std::make_unique<TDataM>(prompter, clock);
    // The look chosen last, also when no login dialog is shown.
    Skins::installDefaults();
    swallow([&] { Skins::apply(Skins::fileFor(dm->ReadSetting(QStringLiteral("skin")))); });
    dm->requestExit = [] { QCoreApplication::exit(0); };
    if (splash)
        splash->repaint();
    splashPause(1000);

    MainController controller(*dm);
    SendPipeline pipeline(*dm, controller);
    auto mainWindow = std::make_unique<Tfrmmain>(controller, clock);
    mainWindow->installSendPage(new SendPage(*dm, pipeline, prompter), pipeline);
    ContactFolders folders(*dm);
    ContactBook book(*dm);
    ContactRecords records(*dm);
    ContactFields fields(*dm);
    Inbox inbox(*dm);
    mainWindow->installInboxPage(new InboxPage(*dm, inbox), inbox, book, pipeline);
    History history(*dm, inbox);
    mainWindow->installHistory(new TodaySentPage(history, prompter), history);
    BirthdayReminders reminders(*dm);
    DailyTasks dailyTasks(*dm);
    mainWindow->installReminderPage(new ReminderPage(reminders), reminders, dailyTasks, book, pipeline);
    mainWindow->installContactsPage(new ContactsPage(*dm, folders, book, records, fields), book, fields,
                                    pipeline);
    MainAccountSession accountSession(controller);
    mainWindow->installAccount(accountSession, [](const QString &path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    mainWindow->installSettings();
    UpdateCheck updateCheck(prompter);
    updateCheck.productName = &Branding::productName;
    updateCheck.versionName = &Branding::versionName;
    mainWindow->installUpdateCheck(updateCheck);
    QObject::connect(mainWindow.get(), &Tfrmmain::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (splash)
        splash->repaint();
    mainWindow->update();
    if (splash)
        splash->close();

    bool goOn = false;
    swallow([&] { goOn = controller.runLoginGate(); });
    if (!goOn) {
        swallow([&] {
            mainWindow.reset();
            dm.reset();
        });
        return 0;
    }
    mainWindow->show();
    const int rc = app.exec();
    // Results of web requests still under way have nobody left to go to.
    QThreadPool::globalInstance()->clear();
    mainWindow.reset();
    dm.reset();
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    VelaroApplication app(argc, argv);
    VelaroApplication::installChineseTranslations();
    QtPrompter prompter;
    app.setPrompter(&prompter);
    // Errors before the message loop runs reach the same box, then end the program.
    int rc = 1;
    VelaroApplication::guarded(prompter, [&] {
        rc = run(app, prompter);
        return true;
    });
    return rc;
}
