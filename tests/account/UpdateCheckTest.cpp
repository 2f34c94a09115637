#include "account/UpdateCheck.h"
#include "common/GbkCodec.h"
#include "common/ScriptedPrompter.h"
#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(UpdateCheck, VersionsCompareNumericallyPartByPart)
{
    struct Case {
        const char *a, *b;
        std::optional<int> result;
    };
    const Case cases[] = {
        {"4.1.0.10", "4.1.0.9", 1}, // not as text
        {"4.1.0.9", "4.1.0.10", -1},
        {"4.1.0.1", "4.1.0.1", 0},
        {"4.2.0.0", "4.1.9.99", 1},
        {"10.0.0.0", "9.9.9.9", 1},
        {"4.1", "4.1.0.0", 0}, // missing parts count as 0
        {"4.1.0.1", "4.1", 1},
        {"04.01.0.1", "4.1.0.1", 0},
        {" 4.1.0.2 ", "4.1.0.1", 1},
        {"4.1.0.x", "4.1.0.1", std::nullopt},
        {"4.1..1", "4.1.0.1", std::nullopt},
        {"", "4.1.0.1", std::nullopt},
        {"4.1.0.1", "-4.1", std::nullopt},
        {"4.1.0.1234567890123456789", "4.1.0.1", std::nullopt}, // would overflow
        {"4.1.0.123456789012", "4.1.0.123456789011", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result)
            << c.a << " vs " << c.b;
}

TEST(UpdateCheck, NoticeCarriesTheMandatoryLineOnlyForOddVersions)
{
    ScriptedPrompter prompter;
    UpdateCheck check(prompter);
    check.productName = [] { return QStringLiteral("Corvant"); };
    check.versionName = [] { return QStringLiteral("标准版"); };
    const QString head = QStringLiteral("Corvant标准版有新版本推出\r\n最新版本号为: ");
    const QString tail = QStringLiteral("\r\n 请及时更新<点击菜单中[检查更新]>");
    struct Case {
        QString version;
        std::optional<QString> notice;
    };
    const Case cases[] = {
        {QStringLiteral("4.1.0.11"),
         head + QStringLiteral("4.1.0.11") + tail + QStringLiteral("\r\n\r\n注：新版本务必立即升级！")},
        {QStringLiteral("4.1.0.9"),
         head + QStringLiteral("4.1.0.9") + tail + QStringLiteral("\r\n\r\n注：新版本务必立即升级！")},
        {QStringLiteral("4.1.0.10"), head + QStringLiteral("4.1.0.10") + tail},
        {QStringLiteral("4.1.0.2"), head + QStringLiteral("4.1.0.2") + tail},
        {QStringLiteral("4.1.0.b"), std::nullopt},
        {QStringLiteral("4.1.0.٣"), std::nullopt}, // a digit, but not one the notice means
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        QSignalSpy popups(&check, &UpdateCheck::infoPopupRequested);
        bool canUpgrade = true;
        check.AnnounceNewVersion(c.version, canUpgrade);
        EXPECT_FALSE(canUpgrade) << c.version.toStdString();
        if (c.notice) {
            ASSERT_EQ(popups.size(), 1) << c.version.toStdString();
            EXPECT_EQ(popups.at(0).at(0).toString(), *c.notice);
        } else {
            EXPECT_EQ(popups.size(), 0) << c.version.toStdString();
        }
        EXPECT_TRUE(prompter.shown().empty()); // only the pop-up, never a box
    }
}

TEST(UpdateCheck, InformationFileIsReadOrRefused)
{
    const QString sha = QStringLiteral("ab").repeated(32);
    struct Case {
        const char *name;
        QByteArray bytes;
        bool parses;
        QString version, url, message, sha256;
        int method;
    };
    const Case cases[] = {
        {"full file in GBK",
         *Gbk::encode(
             QStringLiteral("[Update]\r\nversion=4.1.0.12\r\ndate=2026-12-01\r\nurl=http://h/p.tar.gz\r\n"
                            "url0=http://h/other.tar.gz\r\nmessage=修复问题\\n提高速度\r\nmethod=1\r\n"
                            "sha256=%1\r\n")
                 .arg(sha.toUpper())),
         true, "4.1.0.12", "http://h/p.tar.gz", QStringLiteral("修复问题\r\n提高速度"), sha, 1},
        {"url0 when url is missing, bad digest dropped", "[update]\nVERSION=4.2\nurl0=/d/v.zip\nsha256=xyz\n",
         true, "4.2", "/d/v.zip", "", "", 0},
        {"no section", "version=4.1.0.12\n", false, "", "", "", "", 0},
        {"no version", "[Update]\nurl=http://h/p.tar.gz\n", false, "", "", "", "", 0},
        {"version not numeric", "[Update]\nversion=latest\n", false, "", "", "", "", 0},
        {"binary", QByteArray("[Update]\nversion=4.1.0.12\n\0\x01\x02", 27), false, "", "", "", "", 0},
        {"html page", "<html><body>Not here</body></html>", false, "", "", "", "", 0},
        {"too large", "[Update]\nversion=4.1.0.12\n;" + QByteArray(UpdateInfo::MaxFileBytes, 'x'), false, "",
         "", "", "", 0},
    };
    for (const Case &c : cases) {
        const auto info = UpdateInfo::parse(c.bytes);
        ASSERT_EQ(info.has_value(), c.parses) << c.name;
        if (!info)
            continue;
        EXPECT_EQ(info->version, c.version) << c.name;
        EXPECT_EQ(info->url, c.url) << c.name;
        EXPECT_EQ(info->message, c.message) << c.name;
        EXPECT_EQ(info->sha256, c.sha256) << c.name;
        EXPECT_EQ(info->method, c.method) << c.name;
    }
}

TEST(UpdateCheck, PackageNameCannotNameTheProgramsOwnFiles)
{
    struct Case {
        const char *url;
        const char *name; // nullptr: refused
    };
    const Case cases[] = {
        {"http://h/download/velaro-4.1.0.12.tar.gz", "velaro-4.1.0.12.tar.gz"},
        {"http://h/d/Velaro-x86_64.AppImage?x=1", "Velaro-x86_64.AppImage"},
        {"http://h/d/velaro_4.1.0.12_amd64.deb", "velaro_4.1.0.12_amd64.deb"},
        {"http://h/d/../../velaro.zip", "velaro.zip"},
        {"http://h/d/DBConfig.ini", nullptr},
        {"http://h/d/tvgp_sms.mdb", nullptr},
        {"http://h/d/provider.ini", nullptr},
        {"http://h/d/.tar.gz", nullptr},
        {"http://h/d/.hidden.tar.gz", nullptr},
        {"http://h/d/", nullptr},
        {"http://h/d/安装包.tar.gz", nullptr},
    };
    for (const Case &c : cases) {
        const auto name = updatePackageName(QString::fromUtf8(c.url));
        if (c.name)
            EXPECT_EQ(name.value_or(QStringLiteral("<refused>")), QString::fromLatin1(c.name)) << c.url;
        else
            EXPECT_FALSE(name.has_value()) << c.url << " -> " << name->toStdString();
    }
}
