// The update check against the simulator's web server over real HTTP.
#include "SimulatorE2E.h"
#include "account/UpdateCheck.h"
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>

using namespace E2E;

namespace {

const QString Own = QStringLiteral("4.1.0.9");

Sim::UpdateSeed newer(const QString &version = QStringLiteral("4.1.0.10"))
{
    Sim::UpdateSeed u;
    u.version = version;
    u.date = QStringLiteral("2026-12-01");
    u.url = QStringLiteral("/download/velaro-%1.tar.gz").arg(version); // relative to the update file
    u.message = QStringLiteral("修复了导入问题\n提高了发送速度");
    u.packageSize = 300 * 1024;
    return u;
}

// A client's update check in its own home folder, against a simulator serving `update`.
struct Updater {
    TempHome home;
    ScriptedPrompter prompter;
    Provider provider;
    UpdateCheck check{prompter};
    quint16 webPort = 0;
    int downloads = 0;
    QStringList popups; // texts for ShowInfoPopup

    explicit Updater(const Sim::UpdateSeed &update) : provider(withUpdate(update))
    {
        provider.call([&] { webPort = provider.sim()->webPort(); });
        check.infoUrl = [this] {
            return QStringLiteral("http://127.0.0.1:%1/msgbatch/updatefiles/velsend_update_AgentVer.inf")
                .arg(webPort);
        };
        check.ownVersion = [] { return Own; };
        check.productName = [] { return QStringLiteral("Corvant"); };
        check.versionName = [] { return QStringLiteral("标准版"); };
        check.timeoutMs = 5000;
        QObject::connect(&check, &UpdateCheck::infoPopupRequested, [this](const QString &t) { popups << t; });
        QObject::connect(&check, &UpdateCheck::downloadStarted, [this](UpdateDownload *d) {
            ++downloads;
            d->stallTimeoutMs = 5000;
        });
    }
    static Sim::Config withUpdate(const Sim::UpdateSeed &update)
    {
        Sim::Config c = config(freePort());
        c.update = update;
        return c;
    }
    // Runs one check to its end; false when it did not end in time.
    bool run(bool quiet)
    {
        bool done = false;
        const auto c = QObject::connect(&check, &UpdateCheck::checkFinished, [&] { done = true; });
        check.CheckForUpdate(quiet);
        const QDeadlineTimer deadline(20000);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QObject::disconnect(c);
        return done;
    }
    QStringList homeFiles() const
    {
        return QDir(home.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QByteArray package()
    {
        QByteArray bytes;
        provider.call([&] { bytes = provider.sim()->updatePackage(); });
        return bytes;
    }
    void change(const QJsonObject &o)
    {
        QString error;
        bool ok = false;
        provider.call([&] { ok = provider.sim()->setUpdate(o, &error); });
        ASSERT_TRUE(ok) << error.toStdString();
    }
};

} // namespace

TEST(UpdateCheckE2E, QuietCheckOnlyAnnouncesANewerVersionAndNeverDownloads)
{
    struct Case {
        const char *name;
        QString version;
        QJsonObject switches;
        int popups;
        bool mandatoryLine;
    };
    const Case cases[] = {
        {"newer, odd", QStringLiteral("4.1.0.11"), {}, 1, true},
        {"newer by number, even", QStringLiteral("4.1.0.10"), {}, 1, false},
        {"same version", Own, {}, 0, false},
        {"older", QStringLiteral("4.1.0.8"), {}, 0, false},
        {"missing file", QStringLiteral("4.1.0.11"), {{"missing", true}}, 0, false},
        {"garbage file", QStringLiteral("4.1.0.11"), {{"rawInfo", "<html>502 Bad Gateway</html>"}}, 0, false},
    };
    for (const Case &c : cases) {
        Updater u(newer(c.version));
        u.change(c.switches);
        const QStringList before = u.homeFiles();
        ASSERT_TRUE(u.run(true)) << c.name;
        ASSERT_EQ(u.popups.size(), c.popups) << c.name;
        if (c.popups) {
            const QString notice = u.popups.at(0);
            EXPECT_TRUE(notice.contains(QStringLiteral("最新版本号为: ") + c.version)) << c.name;
            EXPECT_EQ(notice.endsWith(QStringLiteral("注：新版本务必立即升级！")), c.mandatoryLine) << c.name;
        }
        EXPECT_TRUE(u.prompter.shown().empty()) << c.name; // no box, no question, whatever happened
        EXPECT_EQ(u.downloads, 0) << c.name;
        EXPECT_EQ(u.homeFiles(), before) << c.name;
    }
}

TEST(UpdateCheckE2E, QuietCheckIsSilentWhenTheServerIsUnreachable)
{
    Updater u(newer());
    u.check.infoUrl = [] {
        return QStringLiteral("http://127.0.0.1:%1/msgbatch/updatefiles/velsend_update_AgentVer.inf")
            .arg(freePort());
    };
    ASSERT_TRUE(u.run(true));
    EXPECT_TRUE(u.popups.isEmpty());
    EXPECT_TRUE(u.prompter.shown().empty());
    // The same failure asked for by the user is reported.
    ASSERT_TRUE(u.run(false));
    ASSERT_EQ(u.prompter.texts().size(), 1);
    EXPECT_TRUE(u.prompter.texts().at(0).startsWith(QStringLiteral("检查更新失败：无法连接更新服务器")));
}

TEST(UpdateCheckE2E, InteractiveCheckSaysWhatItFound)
{
    struct Case {
        const char *name;
        QString version;
        QJsonObject switches;
        QString text; // the one message shown
    };
    const Case cases[] = {
        {"not newer", Own, {}, QStringLiteral("当前版本 4.1.0.9 已是最新版本。")},
        {"older", QStringLiteral("4.1.0.8"), {}, QStringLiteral("当前版本 4.1.0.9 已是最新版本。")},
        {"missing file",
         QStringLiteral("4.1.0.11"),
         {{"missing", true}},
         QStringLiteral("检查更新失败：服务器上没有找到更新信息文件（HTTP 404）。")},
        {"garbage file",
         QStringLiteral("4.1.0.11"),
         {{"rawInfo", "\x01\x02garbage"}},
         QStringLiteral("检查更新失败：更新信息文件无法识别。")},
        {"no digest",
         QStringLiteral("4.1.0.11"),
         {{"rawInfo", "[Update]\nversion=4.1.0.11\nurl=/d/v.tar.gz\n"}},
         QStringLiteral("发现新版本：4.1.0.11\r\n当前版本：4.1.0.9\r\n\r\n"
                        "更新信息缺少有效的 SHA-256 校验值，无法安全下载。")},
        {"address is no package",
         QStringLiteral("4.1.0.11"),
         {{"url", "/download/DBConfig.ini"}},
         QStringLiteral("发现新版本：4.1.0.11\r\n发布日期：2026-12-01\r\n当前版本：4.1.0.9\r\n\r\n"
                        "修复了导入问题\r\n提高了发送速度\r\n\r\n下载地址指向的不是安装包文件，无法下载。")},
        {"address is no web address",
         QStringLiteral("4.1.0.11"),
         {{"url", "file:///etc/passwd.tar.gz"}},
         QStringLiteral("发现新版本：4.1.0.11\r\n发布日期：2026-12-01\r\n当前版本：4.1.0.9\r\n\r\n"
                        "修复了导入问题\r\n提高了发送速度\r\n\r\n更新信息没有可用的下载地址，无法下载。")},
    };
    for (const Case &c : cases) {
        Updater u(newer(c.version));
        u.change(c.switches);
        const QStringList before = u.homeFiles();
        ASSERT_TRUE(u.run(false)) << c.name;
        EXPECT_EQ(u.prompter.texts(), QStringList{c.text}) << c.name;
        EXPECT_EQ(u.downloads, 0) << c.name;
        EXPECT_EQ(u.homeFiles(), before) << c.name;
    }
}

TEST(UpdateCheckE2E, DeclinedDownloadLeavesNothing)
{
    Updater u(newer(QStringLiteral("4.1.0.12")));
    u.prompter.answer(Prompter::Answer::No);
    const QStringList before = u.homeFiles();
    ASSERT_TRUE(u.run(false));
    ASSERT_EQ(u.prompter.shown().size(), 1u);
    EXPECT_EQ(u.prompter.shown()[0].kind, ScriptedPrompter::Kind::Question);
    EXPECT_EQ(u.prompter.shown()[0].text,
              QStringLiteral("发现新版本：4.1.0.12\r\n发布日期：2026-12-01\r\n当前版本：4.1.0.9\r\n\r\n"
                             "修复了导入问题\r\n提高了发送速度\r\n\r\n是否现在下载新版本？"));
    EXPECT_EQ(u.downloads, 0);
    EXPECT_EQ(u.homeFiles(), before);
}

TEST(UpdateCheckE2E, DownloadIsKeptOnlyWhenWholeAndVerified)
{
    const QString wrongDigest = QStringLiteral("0").repeated(64);
    struct Case {
        const char *name;
        QJsonObject switches;
        bool cancelOnProgress;
        QString text; // empty: the saved-file message
    };
    const Case cases[] = {
        {"verified", {}, false, {}},
        {"digest does not match",
         {{"sha256", wrongDigest}},
         false,
         QStringLiteral("下载的文件未通过 SHA-256 校验（可能已损坏或被篡改），已删除。请稍后重试。")},
        {"package altered",
         {{"corrupt", true}},
         false,
         QStringLiteral("下载的文件未通过 SHA-256 校验（可能已损坏或被篡改），已删除。请稍后重试。")},
        {"connection closed mid-body",
         {{"truncateAt", 100 * 1024}},
         false,
         QStringLiteral("下载未完成（连接中断），已删除不完整的文件。请稍后重试。")},
        {"cancelled while the server stalls",
         {{"stallAt", 100 * 1024}},
         true,
         QStringLiteral("已取消下载，没有保留任何文件。")},
        {"package missing",
         {{"rawInfo",
           "[Update]\nversion=4.1.0.11\nurl=/download/gone/velaro-4.1.0.11.tar.gz\nsha256=" + wrongDigest}},
         false,
         {}},
    };
    for (const Case &c : cases) {
        Updater u(newer(QStringLiteral("4.1.0.11")));
        u.change(c.switches);
        // The package the simulator serves when asked for its own address.
        const QByteArray package = u.package();
        const QStringList before = u.homeFiles();
        u.prompter.answer(Prompter::Answer::Yes);
        qint64 progressSeen = 0;
        QObject::connect(&u.check, &UpdateCheck::downloadStarted, [&](UpdateDownload *d) {
            QObject::connect(d, &UpdateDownload::progress, d, [&, d](qint64 received, qint64) {
                progressSeen = qMax(progressSeen, received);
                if (c.cancelOnProgress && received > 0)
                    d->cancel();
            });
        });
        ASSERT_TRUE(u.run(false)) << c.name;
        EXPECT_EQ(u.downloads, 1) << c.name;
        const QStringList texts = u.prompter.texts(ScriptedPrompter::Kind::Information);
        ASSERT_EQ(texts.size(), 1) << c.name;
        const QString saved = u.home.file(QStringLiteral("velaro-4.1.0.11.tar.gz"));
        if (QByteArray(c.name) == "package missing") {
            EXPECT_EQ(texts[0], QStringLiteral("下载失败（HTTP 404），没有保留任何文件。请稍后重试。"));
            EXPECT_EQ(u.homeFiles(), before) << c.name;
        } else if (c.text.isEmpty()) {
            EXPECT_EQ(texts[0],
                      QStringLiteral("新版本 4.1.0.11 的安装包已下载到：\r\n%1\r\n\r\n文件大小 307200 字节，"
                                     "SHA-256 校验通过。本程序不会运行它，请退出程序后自行安装。")
                          .arg(saved));
            QFile f(saved);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(f.readAll(), package) << c.name;
            EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions())
                << c.name;
            EXPECT_EQ(u.homeFiles(), before + QStringList{QStringLiteral("velaro-4.1.0.11.tar.gz")})
                << c.name;
            EXPECT_GT(progressSeen, 0) << c.name;
        } else {
            EXPECT_EQ(texts[0], c.text) << c.name;
            EXPECT_EQ(u.homeFiles(), before) << c.name; // not even a temporary file
        }
    }
}

TEST(UpdateCheckE2E, AFailedDownloadKeepsAnEarlierVerifiedPackage)
{
    Updater u(newer(QStringLiteral("4.1.0.11")));
    const QString saved = u.home.file(QStringLiteral("velaro-4.1.0.11.tar.gz"));
    u.prompter.answer(Prompter::Answer::Yes);
    ASSERT_TRUE(u.run(false));
    ASSERT_TRUE(QFile::exists(saved));
    const QByteArray good = u.package();

    u.change({{"corrupt", true}});
    u.prompter.answer(Prompter::Answer::Yes);
    ASSERT_TRUE(u.run(false));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), good);
}
