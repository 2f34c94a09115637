#include "../store/StoreFixture.h"
#include "LocalHttpServer.h"
#include "UiWait.h"
#include "account/UpdateCheck.h"
#include "account/ui/UpdateProgressDialog.h"
#include "app/ui/U_loign.h"
#include "app/ui/u_nemain.h"
#include "common/ProgramVersion.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QByteArray InfoPath = "/msgbatch/updatefiles/velsend_update_AgentVer.inf";

QByteArray infoFile(const QString &version)
{
    return "[Update]\r\nversion=" + version.toLatin1() + "\r\ndate=2026-12-01\r\nurl=/pkg/velaro-" +
           version.toLatin1() + ".tar.gz\r\nsha256=" + QByteArray(64, 'a') + "\r\n";
}

// Notes whether a progress dialog was still on screen when a message box came up (a box parented
// to it would be destroyed with it).
struct WatchingPrompter : ScriptedPrompter {
    int boxesOverProgress = 0;
    void information(const QString &text, const QString &title) override
    {
        for (QWidget *w : QApplication::allWidgets())
            if (qobject_cast<UpdateProgressDialog *>(w) && w->isVisible())
                ++boxesOverProgress;
        ScriptedPrompter::information(text, title);
    }
};

// A main window with the update check installed, its provider's web server a local one.
struct UpdateWindow : StoreFixture {
    LocalHttpServer web;
    MainController controller{*dm};
    WatchingPrompter checkPrompter;
    UpdateCheck check{checkPrompter};
    std::unique_ptr<Tfrmmain> window;

    explicit UpdateWindow(const QString &serverVersion)
    {
        home.write(QStringLiteral("provider.ini"),
                   QStringLiteral("[Provider]\nWebServer=%1\n").arg(web.base()).toUtf8());
        web.route(InfoPath, {200, infoFile(serverVersion)});
        window = std::make_unique<Tfrmmain>(controller, clock);
        window->installUpdateCheck(check);
        // The login dialog of the session start is not part of these tests.
        controller.loginGate = [] { return false; };
    }
    int infoRequests() const
    {
        int n = 0;
        for (const auto &r : web.requests())
            n += r.target == InfoPath;
        return n;
    }
    bool waitForCheck()
    {
        return waitFor([this] { return !check.running(); });
    }
};

QString newerThanOwn()
{
    // The own version with its last part raised by one.
    QStringList parts = GetProgramVersion(true).split(QLatin1Char('.'));
    parts.last() = QString::number(parts.last().toInt() + 1);
    return parts.join(QLatin1Char('.'));
}

} // namespace

TEST(UpdateCheckUi, AutoUpdateDecidesTheCheckAtStartTheButtonAlwaysChecks)
{
    struct Case {
        const char *autoUpdate; // nullptr: never written
        int checksAtStart;
    };
    const Case cases[] = {{nullptr, 1}, {"1", 1}, {"0", 0}};
    for (const Case &c : cases) {
        UpdateWindow f(GetProgramVersion(true));
        if (c.autoUpdate)
            f.dm->WriteSetting(QStringLiteral("AutoUpdate"), QString::fromLatin1(c.autoUpdate));
        f.window->show();
        ASSERT_TRUE(f.waitForCheck());
        // A second showing (after "上线") is no new start.
        f.window->hide();
        f.window->show();
        ASSERT_TRUE(f.waitForCheck());
        EXPECT_EQ(f.infoRequests(), c.checksAtStart) << (c.autoUpdate ? c.autoUpdate : "unset");
        EXPECT_TRUE(f.prompter.shown().empty() &&
                    f.checkPrompter.shown().empty()); // quiet: the same version says nothing

        f.window->toolButton(QStringLiteral("检查更新"))->trigger();
        ASSERT_TRUE(waitFor([&] { return !f.checkPrompter.shown().empty(); }));
        EXPECT_EQ(f.infoRequests(), c.checksAtStart + 1);
        EXPECT_EQ(f.checkPrompter.texts(),
                  QStringList{QStringLiteral("当前版本 %1 已是最新版本。").arg(GetProgramVersion(true))});
        f.window->close();
    }
}

TEST(UpdateCheckUi, QuietCheckAtStartShowsTheNoticeInThePopup)
{
    UpdateWindow f(newerThanOwn());
    f.home.write(QStringLiteral("Ver.ini"), "[Ver]\nProductName=短信通\nVersionName=专业版\n");
    f.window->show();
    ASSERT_TRUE(waitFor([&] { return !f.prompter.shown().empty(); }));
    ASSERT_TRUE(f.waitForCheck());
    ASSERT_EQ(f.prompter.shown().size(), 1u);
    const auto &popup = f.prompter.shown()[0];
    EXPECT_EQ(popup.kind, ScriptedPrompter::Kind::Notify);
    EXPECT_EQ(popup.title, MainController::popupTitle());
    EXPECT_TRUE(popup.text.startsWith(QStringLiteral("有新版本推出\r\n最新版本号为: ") + newerThanOwn()))
        << popup.text.toStdString(); // the branding is the application's to hand in
    f.window->close();
}

TEST(UpdateCheckUi, LoginDialogLinkChecks)
{
    UpdateWindow f(GetProgramVersion(true));
    f.dm->WriteSetting(QStringLiteral("AutoUpdate"), QStringLiteral("0"));
    bool linkFound = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<Tfrm_login *>(QApplication::activeModalWidget());
        if (dialog) {
            if (auto *link = dialog->findChild<QLabel *>(QStringLiteral("updateLink"))) {
                linkFound = true;
                emit link->linkActivated(QStringLiteral("#"));
            }
            dialog->reject();
        }
    });
    f.window->loginModifiers = Qt::NoModifier;
    f.window->showLoginDialog();
    EXPECT_TRUE(linkFound);
    ASSERT_TRUE(waitFor([&] { return !f.checkPrompter.shown().empty(); }));
    EXPECT_EQ(f.infoRequests(), 1);
}

TEST(UpdateCheckUi, ProgressDialogCancelsTheDownload)
{
    UpdateWindow f(newerThanOwn());
    f.dm->WriteSetting(QStringLiteral("AutoUpdate"), QStringLiteral("0"));
    f.web.route("/pkg/velaro-" + newerThanOwn().toLatin1() + ".tar.gz", {200, {}, true}); // never answers
    f.checkPrompter.answer(Prompter::Answer::Yes);
    const QStringList before =
        QDir(f.home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    f.window->show();
    f.window->toolButton(QStringLiteral("检查更新"))->trigger();
    UpdateProgressDialog *dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = f.window->findChild<UpdateProgressDialog *>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("下载新版本"));
    EXPECT_EQ(dialog->cancelButton->text(), QStringLiteral("取消"));
    EXPECT_NE(dialog->findChild<QProgressBar *>(QStringLiteral("progressBar")), nullptr);
    dialog->cancelButton->click();
    ASSERT_TRUE(f.waitForCheck());
    EXPECT_EQ(f.checkPrompter.texts(ScriptedPrompter::Kind::Information),
              QStringList{QStringLiteral("已取消下载，没有保留任何文件。")});
    EXPECT_EQ(f.checkPrompter.boxesOverProgress, 0);
    EXPECT_TRUE(waitFor([&] { return f.window->findChild<UpdateProgressDialog *>() == nullptr; }));
    EXPECT_EQ(QDir(f.home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    f.window->close();
}
