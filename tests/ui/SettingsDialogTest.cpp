#include "../store/StoreFixture.h"
#include "RoleNames.h"
#include "UiWait.h"
#include "app/MainController.h"
#include "app/ui/u_nemain.h"
#include "calendar/ui/u_setjrzf.h"
#include "sending/SendPipeline.h"
#include "sending/ui/ComposePanel.h"
#include "sending/ui/SendPage.h"
#include "settings/Skins.h"
#include "settings/ui/u_set.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

namespace {

void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELARO_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name);
}

struct SettingsFixture : StoreFixture {
    explicit SettingsFixture(DbKind k = DbKind::Sqlite) : StoreFixture(k)
    {
        dm->WriteSetting("user", "alice");
        Skins::installDefaults();
    }
    ~SettingsFixture() { qApp->setStyleSheet(QString()); }
};

} // namespace

TEST(SettingsDialog, EveryPageGroupAndControlWithItsCaption)
{
    SettingsFixture f;
    Tfrm_set d(*f.dm);
    EXPECT_EQ(d.windowTitle(), "系统设置");
    QStringList captions;
    for (int i = 0; i < d.pages->count(); ++i)
        captions << d.pages->tabText(i);
    EXPECT_EQ(captions, (QStringList{"一般设置", "收信设置", "提醒设置", "发信设置"}));
    expectRoleNames(d, {
                           {"skinGroup", &QGroupBox::staticMetaObject, "皮肤设置"},
                           {"skinBox", &QComboBox::staticMetaObject, nullptr},
                           {"otherGroup", &QGroupBox::staticMetaObject, "其他设置(公共设置)"},
                           {"autoStartCheck", &QCheckBox::staticMetaObject, "开机自动运行"},
                           {"startInTrayCheck", &QCheckBox::staticMetaObject, "运行缩至任务栏"},
                           {"autoLoginCheck", &QCheckBox::staticMetaObject, "以存储设置自动登陆"},
                           {"autoFilterCheck", &QCheckBox::staticMetaObject, "自动下载过滤信息"},
                           {"keepLogCheck", &QCheckBox::staticMetaObject, "记录日志"},
                           {"autoUpdateCheck", &QCheckBox::staticMetaObject, "启用自动更新"},
                           {"newNumbersCheck", &QCheckBox::staticMetaObject,
                            "新号码自动入新名单(导入手机号时选中则会降低导入速度)"},
                           {"ignoreInvalidCheck", &QCheckBox::staticMetaObject,
                            "导入名片夹数据时忽略无效数据(生成错误数据文件和提示)"},
                           {"autoReconnectCheck", &QCheckBox::staticMetaObject, "掉线自动重新登录"},
                           {"noSystemFoldersCheck", &QCheckBox::staticMetaObject,
                            "不使用系统内置的客户资料类别(重新登录后生效)"},
                           {"databaseGroup", &QGroupBox::staticMetaObject, "数据库设置(公共设置)"},
                           {"weeklyBackupCheck", &QCheckBox::staticMetaObject, "每周"},
                           {"weekdayBox", &QComboBox::staticMetaObject, nullptr},
                           {"compactOnExitCheck", &QCheckBox::staticMetaObject, "退出程序时压缩数据库"},
                           {"dailyBackupCheck", &QCheckBox::staticMetaObject, "每天"},
                           {"hourBox", &QComboBox::staticMetaObject, nullptr},
                           {"backupButton", &QPushButton::staticMetaObject, "手动备份"},
                           {"restoreButton", &QPushButton::staticMetaObject, "手动恢复"},
                           {"backupHelpLink", &QLabel::staticMetaObject, "如何备份数据"},
                           {"autoReplyCheck", &QCheckBox::staticMetaObject, "启用收信自动回复"},
                           {"replyTextEdit", &QPlainTextEdit::staticMetaObject, nullptr},
                           {"receiveGroup", &QGroupBox::staticMetaObject, "收信设置"},
                           {"trayScrollCheck", &QCheckBox::staticMetaObject, "任务栏图标滚动显示"},
                           {"popupCheck", &QCheckBox::staticMetaObject, "弹出窗口提示"},
                           {"popupTextCheck", &QCheckBox::staticMetaObject, "显示信息内容"},
                           {"forwardCheck", &QCheckBox::staticMetaObject, "转发到手机"},
                           {"forwardNumberEdit", &QLineEdit::staticMetaObject, nullptr},
                           {"forwardAllCheck", &QCheckBox::staticMetaObject,
                            "转发给所有名片夹中的联系人(本软件必须保持登录状态)"},
                           {"serverReplyRadio", &QRadioButton::staticMetaObject, "服务端转发和自动回复"},
                           {"clientReplyRadio", &QRadioButton::staticMetaObject, "客户端转发和自动回复"},
                           {"holidayGroup", &QGroupBox::staticMetaObject, "节日提醒"},
                           {"holidayCheck", &QCheckBox::staticMetaObject, "启用节日提醒"},
                           {"holidaySetupButton", &QPushButton::staticMetaObject, "设置"},
                           {"birthdayGroup", &QGroupBox::staticMetaObject, "生日提醒"},
                           {"birthdayCheck", &QCheckBox::staticMetaObject, "启用生日提醒"},
                           {"greetingBox", &QComboBox::staticMetaObject, nullptr},
                           {"greetingEdit", &QPlainTextEdit::staticMetaObject, nullptr},
                           {"birthdayMethodGroup", &QGroupBox::staticMetaObject, "生日计算方式"},
                           {"lunarRadio", &QRadioButton::staticMetaObject, "按农历"},
                           {"solarRadio", &QRadioButton::staticMetaObject, "按阳历"},
                           {"bothRadio", &QRadioButton::staticMetaObject, "农历阳历都提醒"},
                           {"monthDayRadio", &QRadioButton::staticMetaObject, "只按月日信息"},
                           {"filterLineBreaksCheck", &QCheckBox::staticMetaObject, "发送前过滤换行符和空格"},
                           {"lastWordCheck", &QCheckBox::staticMetaObject, "结尾附加文字："},
                           {"lastWordEdit", &QLineEdit::staticMetaObject, nullptr},
                           {"firstWordCheck", &QCheckBox::staticMetaObject, "开头附加文字："},
                           {"firstWordEdit", &QLineEdit::staticMetaObject, nullptr},
                           {"addPrefixCheck", &QCheckBox::staticMetaObject, "短信内容中自动添加企业简称"},
                           {"prefixFirstCheck", &QCheckBox::staticMetaObject, "内容前以公司简称做前缀"},
                           {"suffixCheck", &QCheckBox::staticMetaObject, "内容尾以公司简称做结尾"},
                           {"quietGroup", &QGroupBox::staticMetaObject, "免打扰时段"},
                           {"quietHoursCheck", &QCheckBox::staticMetaObject, "启用免打扰时段"},
                           {"quietFromEdit", &QTimeEdit::staticMetaObject, nullptr},
                           {"quietToEdit", &QTimeEdit::staticMetaObject, nullptr},
                           {"okButton", &QPushButton::staticMetaObject, "确定"},
                           {"cancelButton", &QPushButton::staticMetaObject, "取消"},
                       });
    EXPECT_EQ(d.weekdayBox->count(), 7);
    EXPECT_EQ(d.hourBox->count(), 24);
    EXPECT_EQ(d.hourBox->itemText(23), "24");
    d.show();
    EXPECT_FALSE(d.prefixGroup->isVisible());
    EXPECT_FALSE(d.autoFilterCheck->isEnabled());
    // The shipped skins are offered, and each page is looked at in both.
    for (const char *skin : {"浅色", "深色"}) {
        ASSERT_GE(d.skinBox->findText(skin), 0) << skin;
        d.skinBox->setCurrentText(skin);
        EXPECT_FALSE(qApp->styleSheet().isEmpty());
        for (int i = 0; i < d.pages->count(); ++i) {
            d.pages->setCurrentIndex(i);
            QApplication::processEvents();
            screenshot(&d, QStringLiteral("settings-%1-page%2.png").arg(QString::fromUtf8(skin)).arg(i + 1));
        }
    }
}

// A box's state, stored or clicked, enables the controls that go with it.
TEST(SettingsDialog, BoxesEnableTheirControlsWhenLoadedAndWhenClicked)
{
    SettingsFixture f;
    struct Case {
        const char *box;
        std::vector<const char *> enabledWith;
        std::vector<const char *> enabledWithout;
        const char *key;
        bool global;
    } cases[] = {
        {"autoStartCheck", {"startInTrayCheck"}, {}, "onauto", true},
        {"popupCheck", {"popupTextCheck"}, {}, "taskrecpopup", false},
        {"forwardCheck", {"forwardNumberEdit"}, {}, "replytomobile", false},
        {"autoReplyCheck", {"replyTextEdit"}, {}, "autoreply", false},
        {"noSystemFoldersCheck", {}, {"newNumbersCheck"}, "NoSystemLB", false},
        {"weeklyBackupCheck", {"weekdayBox"}, {}, "autoback", false},
        {"dailyBackupCheck", {"hourBox"}, {}, "dayautoback", false},
        {"holidayCheck", {"holidaySetupButton"}, {}, "kqjrtx", false},
        {"birthdayCheck",
         {"greetingBox", "greetingEdit", "lunarRadio", "solarRadio", "bothRadio", "monthDayRadio"},
         {},
         "srts",
         false},
        {"addPrefixCheck", {"prefixFirstCheck", "suffixCheck"}, {}, "AddPrefix", false},
        {"quietHoursCheck", {"quietFromEdit", "quietToEdit"}, {}, "QuietHours", false},
    };
    for (const Case &c : cases) {
        for (bool stored : {false, true}) {
            SCOPED_TRACE(std::string(c.box) + (stored ? " stored on" : " stored off"));
            f.dm->WriteSetting(QLatin1String(c.key), stored ? "1" : "0", c.global);
            Tfrm_set d(*f.dm);
            auto *box = d.findChild<QCheckBox *>(QLatin1String(c.box));
            ASSERT_TRUE(box);
            EXPECT_EQ(box->isChecked(), stored);
            for (bool clicked : {false, true}) {
                if (clicked)
                    box->click();
                const bool on = box->isChecked();
                for (const char *w : c.enabledWith)
                    EXPECT_EQ(d.findChild<QWidget *>(QLatin1String(w))->isEnabled(), on) << w;
                for (const char *w : c.enabledWithout)
                    EXPECT_EQ(d.findChild<QWidget *>(QLatin1String(w))->isEnabled(), !on) << w;
            }
        }
    }
}

TEST(SettingsDialog, ClickBehavioursOfTheBoxes)
{
    SettingsFixture f;
    f.dm->WriteSetting("ReplySetup", "s");
    Tfrm_set d(*f.dm);
    // Forwarding to every contact switches to the client and locks the server's mode.
    EXPECT_TRUE(d.serverReplyRadio->isChecked());
    d.forwardAllCheck->click();
    EXPECT_TRUE(d.clientReplyRadio->isChecked());
    EXPECT_FALSE(d.serverReplyRadio->isEnabled());
    d.forwardAllCheck->click();
    EXPECT_TRUE(d.serverReplyRadio->isEnabled());
    EXPECT_TRUE(d.clientReplyRadio->isChecked());

    // The short name goes either in front or at the end.
    EXPECT_TRUE(d.prefixFirstCheck->isChecked());
    EXPECT_FALSE(d.suffixCheck->isChecked());
    d.suffixCheck->click();
    EXPECT_TRUE(d.suffixCheck->isChecked());
    EXPECT_FALSE(d.prefixFirstCheck->isChecked());
    d.prefixFirstCheck->click();
    EXPECT_TRUE(d.prefixFirstCheck->isChecked());
    EXPECT_FALSE(d.suffixCheck->isChecked());

    // Turning auto-start off unchecks the box that depends on it.
    d.autoStartCheck->click();
    d.startInTrayCheck->click();
    EXPECT_TRUE(d.startInTrayCheck->isChecked());
    d.autoStartCheck->click();
    EXPECT_FALSE(d.startInTrayCheck->isChecked());

    // The added words.
    d.lastWordCheck->click();
    EXPECT_EQ(d.lastWordEdit->text(), "【可直接回复】");
    d.lastWordCheck->click();
    EXPECT_EQ(d.lastWordEdit->text(), "");
    d.firstWordCheck->click();
    EXPECT_EQ(d.firstWordEdit->text(), f.dm->sms().session().UserName + "：");
    d.firstWordCheck->click();
    EXPECT_EQ(d.firstWordEdit->text(), "");
}

TEST(SettingsDialog, AutoStartEntryIsWrittenAtOnceAndAgainWhenStoredOn)
{
    SettingsFixture f;
    const QString entry = SettingsStore::autoStartEntryPath();
    {
        Tfrm_set d(*f.dm);
        EXPECT_FALSE(QFile::exists(entry));
        d.autoStartCheck->click();
        IniFile ini;
        ASSERT_TRUE(ini.load(entry));
        EXPECT_EQ(ini.value("Desktop Entry", "Hidden"), "false");
        d.autoStartCheck->click();
        ASSERT_TRUE(ini.load(entry));
        EXPECT_EQ(ini.value("Desktop Entry", "Hidden"), "true");
        d.cancelButton->click();
    }
    // Cancelled: the entry stays as clicked, the box's value was not stored.
    EXPECT_EQ(f.dm->ReadSetting("onauto"), "");
    QFile::remove(entry);
    f.dm->WriteSetting("onauto", "1");
    Tfrm_set again(*f.dm);
    IniFile ini;
    ASSERT_TRUE(ini.load(entry));
    EXPECT_EQ(ini.value("Desktop Entry", "Hidden"), "false");
}

TEST(SettingsDialog, ForwardNumberTakesDigitsAndIsNormalisedOnLeaving)
{
    SettingsFixture f;
    Tfrm_set d(*f.dm);
    d.pages->setCurrentIndex(1);
    d.show();
    QApplication::setActiveWindow(&d);
    d.forwardCheck->click();
    d.forwardNumberEdit->setFocus();
    ASSERT_TRUE(waitFor([&] { return d.forwardNumberEdit->hasFocus(); }, 3000));
    QTest::keyClicks(d.forwardNumberEdit, "0a13b912-345678");
    EXPECT_EQ(d.forwardNumberEdit->text(), "013912345678");
    QTest::keyClick(d.forwardNumberEdit, Qt::Key_Tab);
    EXPECT_EQ(d.forwardNumberEdit->text(), "13912345678");
    EXPECT_TRUE(f.prompter.texts().isEmpty());

    d.forwardNumberEdit->setFocus();
    ASSERT_TRUE(waitFor([&] { return d.forwardNumberEdit->hasFocus(); }, 3000));
    d.forwardNumberEdit->setText("12345");
    QTest::keyClick(d.forwardNumberEdit, Qt::Key_Tab);
    EXPECT_EQ(f.prompter.texts(), QStringList{"手机号码有误"});
    EXPECT_TRUE(waitFor([&] { return d.forwardNumberEdit->hasFocus(); }, 3000));
    EXPECT_EQ(d.forwardNumberEdit->text(), "12345");
}

TEST(SettingsDialog, SkinAppliesAtOnceAndIsKeptOnlyWhenConfirmed)
{
    SettingsFixture f;
    {
        Tfrm_set d(*f.dm);
        screenshot(&d, "settings-default.png");
        d.skinBox->setCurrentText("深色");
        EXPECT_EQ(qApp->styleSheet(), Skins::styleSheet(Skins::fileFor("深色")));
        EXPECT_FALSE(qApp->styleSheet().isEmpty());
        // Links of rich text take the skin's colour, which a style sheet alone cannot give them.
        EXPECT_EQ(QApplication::palette().color(QPalette::Link), QColor("#4fc3b4"));
        d.cancelButton->click();
    }
    EXPECT_EQ(f.dm->ReadSetting("skin"), "");
    Tfrm_set d(*f.dm);
    d.skinBox->setCurrentText("浅色");
    EXPECT_EQ(qApp->styleSheet(), Skins::styleSheet(Skins::fileFor("浅色")));
    EXPECT_EQ(QApplication::palette().color(QPalette::Link), QColor("#2f6fdf"));
    d.okButton->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(f.dm->ReadSetting("skin"), "浅色");
    Tfrm_set reopened(*f.dm);
    EXPECT_EQ(reopened.skinBox->currentText(), "浅色");
}

TEST(SettingsDialog, ConfirmingWritesTheControlsAndRefusalsKeepTheDialogOpen)
{
    SettingsFixture f;
    Tfrm_set d(*f.dm);
    d.show();
    d.forwardCheck->click();
    d.okButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"您设置的转发接收号码不正确"});
    EXPECT_EQ(d.pages->currentIndex(), 1);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(f.dm->ReadSetting("replytomobile"), "");

    f.prompter.clear();
    d.forwardNumberEdit->setText("013912345678");
    d.weeklyBackupCheck->click();
    d.okButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"请设置星期几"});
    EXPECT_EQ(d.pages->currentIndex(), 0);
    EXPECT_EQ(f.dm->ReadSetting("mobile"), "13912345678");
    EXPECT_EQ(f.dm->ReadSetting("autoback"), "");

    f.prompter.clear();
    d.weekdayBox->setCurrentText("五");
    d.solarRadio->setChecked(true);
    d.autoReplyCheck->click();
    d.replyTextEdit->setPlainText("已收到");
    d.quietHoursCheck->click();
    d.quietFromEdit->setTime(QTime(22, 30));
    d.quietToEdit->setTime(QTime(7, 0));
    d.okButton->click();
    EXPECT_TRUE(f.prompter.texts().isEmpty()) << f.prompter.texts().join('|').toStdString();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    for (const auto &[key, value] :
         std::vector<std::pair<const char *, const char *>>{{"autoback", "1"},
                                                            {"everywork", "五"},
                                                            {"srjsfs", "2"},
                                                            {"autoreply", "1"},
                                                            {"reply_msg", "已收到"},
                                                            {"QuietHours", "1"},
                                                            {"QuietFrom", "22:30"},
                                                            {"QuietTo", "07:00"},
                                                            {"replytomobile", "1"}})
        EXPECT_EQ(f.dm->ReadSetting(QLatin1String(key)), QString::fromUtf8(value)) << key;
}

TEST(SettingsDialog, BirthdayGreetingsComeFromThePhraseLibrary)
{
    SettingsFixture f;
    f.dm->WriteSetting("srzfy", "我自己的祝福");
    Tfrm_set d(*f.dm);
    EXPECT_EQ(d.greetingEdit->toPlainText(), "我自己的祝福");
    EXPECT_EQ(d.greetingBox->count(), 0);
    d.birthdayCheck->click();
    ASSERT_GT(d.greetingBox->count(), 0);
    EXPECT_EQ(d.greetingBox->currentText(), "我自己的祝福");
    const QString first = d.greetingBox->itemText(0);
    d.greetingBox->setCurrentIndex(0);
    emit d.greetingBox->activated(0);
    EXPECT_EQ(d.greetingEdit->toPlainText(), first);
    EXPECT_EQ(d.greetingBox->toolTip(), first);
    d.okButton->click();
    EXPECT_EQ(f.dm->ReadSetting("srzfy"), first);
    EXPECT_EQ(f.dm->ReadSetting("srts"), "1");
}

TEST(SettingsDialog, HolidayButtonOpensTheHolidayGreetingsAndTheLinkAsksForHelp)
{
    SettingsFixture f;
    Tfrm_set d(*f.dm);
    QString opened;
    d.execDialog = [&](QDialog *dialog) {
        opened = dialog->metaObject()->className();
        return int(QDialog::Rejected);
    };
    d.holidayCheck->click();
    d.holidaySetupButton->click();
    EXPECT_EQ(opened, "Tfrm_setjrzf");
    QStringList anchors;
    QObject::connect(&d, &Tfrm_set::helpRequested, [&](const QString &a) { anchors << a; });
    QTest::mouseClick(d.backupHelpLink, Qt::LeftButton);
    EXPECT_EQ(anchors, QStringList{"上传服务器"});
}

class SettingsBackup : public OnBothDbKinds {};

TEST_P(SettingsBackup, ManualBackupAndRestoreCloseTheDialogOnlyWhenDone)
{
    SettingsFixture f(GetParam());
    ASSERT_TRUE(f.open("10001"));
    f.db().ExecSql("insert into 发送内容历史表(内容,时间) values ('备份前','2008-05-04 08:00:00')");
    const QString target = f.home.file("manual.bak");
    {
        Tfrm_set d(*f.dm);
        d.show();
        d.chooseBackupFile = [&] { return target; };
        d.backupButton->click();
        if (f.onServer()) {
            // The server's data is backed up by its own tools: said, and the dialog stays.
            ASSERT_EQ(f.prompter.texts().size(), 1);
            EXPECT_TRUE(d.isVisible());
            EXPECT_FALSE(QFile::exists(target));
            return;
        }
        EXPECT_EQ(f.prompter.texts(), QStringList{"备份完毕!"});
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(d.isVisible());
        EXPECT_TRUE(QFile::exists(target));
    }
    f.db().ExecSql("insert into 发送内容历史表(内容,时间) values ('备份后','2008-05-04 09:00:00')");
    {
        // An existing file is not overwritten, and the dialog stays.
        f.prompter.clear();
        Tfrm_set d(*f.dm);
        d.show();
        d.chooseBackupFile = [&] { return target; };
        d.backupButton->click();
        ASSERT_EQ(f.prompter.texts().size(), 1);
        EXPECT_TRUE(f.prompter.texts().front().contains("已存在"));
        EXPECT_TRUE(d.isVisible());
    }
    f.prompter.clear();
    Tfrm_set d(*f.dm);
    d.show();
    d.chooseRestoreFile = [&] { return target; };
    d.restoreButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"恢复完毕!"});
    EXPECT_FALSE(d.isVisible());
    ASSERT_TRUE(f.open("10001"));
    EXPECT_EQ(f.count("发送内容历史表"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsBackup, VELARO_BOTH_DB_KINDS);

// From the main window: confirming recounts the compose box with the new added words.
TEST(SettingsDialog, MainWindowOpensItAndTheComposeBoxIsRecounted)
{
    SettingsFixture f;
    f.dm->SegLenMobile = 70;
    f.dm->SegLenOther = 70;
    MainController controller{*f.dm};
    SendPipeline pipeline{*f.dm, controller};
    Tfrmmain window{controller, f.clock};
    auto *page = new SendPage(*f.dm, pipeline, f.prompter);
    window.installSendPage(page, pipeline);
    window.installSettings();
    window.show();
    window.setWorkingAreasEnabled(true);
    // One part alone, two with the added words.
    page->compose->setMemoText(QString(66, QChar(0x4F60)));
    const QString before = page->compose->composeGroup->title();
    int shown = 0;
    window.execDialog = [&](QDialog *dialog) {
        auto *d = qobject_cast<Tfrm_set *>(dialog);
        EXPECT_TRUE(d);
        if (!d)
            return int(QDialog::Rejected);
        ++shown;
        screenshot(d, "settings-from-window.png");
        d->lastWordCheck->click();
        d->okButton->click();
        return d->result();
    };
    window.toolButton("系统设置")->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(f.dm->LastWord, "【可直接回复】");
    EXPECT_NE(page->compose->composeGroup->title(), before);
    window.close();
}
