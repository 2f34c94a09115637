#include "account/ui/AccountDialogs.h"
#include "../store/StoreFixture.h"
#include "LocalHttpServer.h"
#include "RoleNames.h"
#include "UiWait.h"
#include "account/AccountForms.h"
#include "account/ui/UserRegForm.h"
#include "app/ui/U_loign.h"
#include "app/ui/u_nemain.h"
#include "common/GbkCodec.h"
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Records what the dialogs ask of the session.
struct RecordingSession : AccountSession {
    QString password = "old1";
    QStringList newPasswords;
    QStringList cards;
    QString sessionPassword() const override { return password; }
    void changePassword(const QString &p) override { newPasswords << p; }
    void addPoint(const QString &no, const QString &pw) override { cards << no + "/" + pw; }
};

const QByteArray SignUpPath = "/wdkh/AutoRegUser_action.asp";

void fillValidSignUp(TUserRegForm &d)
{
    d.accountEdit->setText("newuser");
    d.passwordEdit->setText("pw1");
    d.confirmEdit->setText("pw1");
    d.fullNameEdit->setText("维拉罗科技有限公司");
    d.shortNameEdit->setText("维拉罗");
    d.emailEdit->setText("a@b.cn");
}

} // namespace

TEST(PasswordDialog, ChecksKeepItOpenAndAChangeClosesIt)
{
    RecordingSession session;
    ScriptedPrompter prompter;
    Tfrm_pass d(session, prompter);
    EXPECT_EQ(d.windowTitle(), "更改密码");
    for (QLineEdit *e : {d.oldPasswordEdit, d.newPasswordEdit, d.confirmEdit})
        EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    d.show();
    QApplication::setActiveWindow(&d);

    // Enter moves on and never presses a button.
    d.oldPasswordEdit->setFocus();
    QTest::keyClick(d.oldPasswordEdit, Qt::Key_Return);
    EXPECT_EQ(d.focusWidget(), d.newPasswordEdit);
    QTest::keyClick(d.newPasswordEdit, Qt::Key_Return);
    EXPECT_EQ(d.focusWidget(), d.confirmEdit);
    QTest::keyClick(d.confirmEdit, Qt::Key_Return);
    EXPECT_TRUE(prompter.texts().isEmpty());
    EXPECT_TRUE(d.isVisible());

    d.oldPasswordEdit->setText("wrong");
    d.okButton->click();
    EXPECT_EQ(prompter.texts(), QStringList{"旧密码错误!!!"});
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.focusWidget(), d.oldPasswordEdit);

    d.oldPasswordEdit->setText(" old1 ");
    d.newPasswordEdit->setText("new9");
    d.confirmEdit->setText("new8");
    d.okButton->click();
    EXPECT_EQ(prompter.texts().last(), "两次新密码不一样!!!");
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.focusWidget(), d.newPasswordEdit);
    EXPECT_TRUE(session.newPasswords.isEmpty());

    d.confirmEdit->setText("new9 ");
    d.okButton->click();
    EXPECT_EQ(session.newPasswords, QStringList{"new9"});
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
}

TEST(RechargeDialog, ChecksThenRecharges)
{
    RecordingSession session;
    ScriptedPrompter prompter;
    TAddPointForm d(session, prompter);
    EXPECT_EQ(d.windowTitle(), "充值");
    EXPECT_EQ(d.cardNoEdit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(d.cardPasswordEdit->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(d.rechargeButton->isDefault());
    d.show();

    d.rechargeButton->click();
    EXPECT_EQ(prompter.texts(), QStringList{"充值卡号未输入"});
    EXPECT_EQ(d.focusWidget(), d.cardNoEdit);
    d.cardNoEdit->setText(" 880000000001 ");
    d.rechargeButton->click();
    EXPECT_EQ(prompter.texts().last(), "充值卡密码未输入");
    EXPECT_EQ(d.focusWidget(), d.cardPasswordEdit);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(session.cards.isEmpty());

    d.cardPasswordEdit->setText("123456");
    // Enter takes the default button.
    QTest::keyClick(d.cardPasswordEdit, Qt::Key_Return);
    EXPECT_EQ(session.cards, QStringList{"880000000001/123456"});
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(SignUpDialog, FieldsListsAndLimits)
{
    ScriptedPrompter prompter;
    TUserRegForm d(prompter, "某代理", "http://127.0.0.1:1/x", HttpOptions());
    EXPECT_EQ(d.windowTitle(), "[某代理] - 用户注册 (带*号项必须输入)");
    EXPECT_EQ(d.accountEdit->maxLength(), 20);
    EXPECT_EQ(d.fullNameEdit->maxLength(), 50);
    EXPECT_EQ(d.shortNameEdit->maxLength(), 50);
    EXPECT_EQ(d.emailEdit->maxLength(), 255);
    EXPECT_EQ(d.passwordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.confirmEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.addressEdit->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(d.infoMemo->isReadOnly());
    EXPECT_EQ(d.okButton->text(), "确定(&S)");
    EXPECT_EQ(d.cancelButton->text(), "取消(&C)");

    ASSERT_EQ(d.provinceBox->count(), 32);
    EXPECT_EQ(d.provinceBox->itemText(0), "安徽");
    EXPECT_EQ(d.provinceBox->itemText(31), "重庆");
    EXPECT_EQ(d.provinceBox->currentIndex(), 9);
    EXPECT_EQ(d.provinceBox->currentText(), "河南");
    EXPECT_EQ(d.cityBox->count(), 18);
    EXPECT_EQ(d.cityBox->currentText(), "郑州");

    d.provinceBox->setCurrentText("福建");
    EXPECT_EQ(d.cityBox->count(), 9);
    EXPECT_EQ(d.cityBox->currentIndex(), 0);
    EXPECT_EQ(d.cityBox->currentText(), "福州");
    d.provinceBox->setCurrentText("北京");
    EXPECT_EQ(d.cityBox->count(), 1);
    EXPECT_EQ(d.cityBox->currentText(), "北京市");

    // Typing past a limit is held at it.
    d.show();
    d.accountEdit->setFocus();
    QTest::keyClicks(d.accountEdit, QString(25, 'a'));
    EXPECT_EQ(d.accountEdit->text(), QString(20, 'a'));
}

TEST(SignUpDialog, RefusalsFocusTheirField)
{
    ScriptedPrompter prompter;
    LocalHttpServer server;
    TUserRegForm d(prompter, "", server.base() + SignUpPath, HttpOptions());
    d.show();
    struct Case {
        const char *name;
        std::function<void()> change;
        QString message;
        QWidget *focus;
    } cases[] = {
        {"account", [&] { d.accountEdit->clear(); }, "用户名不能为空!", d.accountEdit},
        {"confirmation", [&] { d.confirmEdit->setText("pw2"); }, "两次输入的密码不相同，请重新输入",
         d.passwordEdit},
        {"short name", [&] { d.shortNameEdit->setText("维"); }, "公司简称字符数不正确，应为 2 - 4 个字符!",
         d.shortNameEdit},
        {"e-mail", [&] { d.emailEdit->clear(); }, "电子邮件不能为空!", d.emailEdit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fillValidSignUp(d);
        d.infoMemo->setPlainText("earlier answer");
        c.change();
        prompter.clear();
        d.okButton->click();
        EXPECT_EQ(prompter.texts(), QStringList{c.message});
        EXPECT_EQ(d.focusWidget(), c.focus);
        EXPECT_TRUE(d.infoMemo->toPlainText().isEmpty());
        EXPECT_TRUE(d.isVisible());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(SignUpDialog, SuccessClosesOtherAnswersKeepItOpen)
{
    LocalHttpServer server;
    ScriptedPrompter prompter;
    TUserRegForm d(prompter, "某代理", server.base() + SignUpPath, HttpOptions());
    d.show();
    fillValidSignUp(d);
    d.provinceBox->setCurrentText("福建");
    d.cityBox->setCurrentText("厦门");

    // A refusal is shown in the result field only.
    server.route(SignUpPath, {200, *Gbk::encode("注册失败：用户名已存在"), false});
    d.okButton->click();
    ASSERT_TRUE(waitFor([&] { return !d.posting(); }));
    EXPECT_EQ(d.infoMemo->toPlainText(), "注册失败：用户名已存在");
    EXPECT_TRUE(prompter.texts().isEmpty());
    EXPECT_TRUE(d.isVisible());

    // An HTTP error is said in the box as well, and the dialog stays.
    server.route(SignUpPath, {500, "oops", false});
    d.okButton->click();
    ASSERT_TRUE(waitFor([&] { return !d.posting(); }));
    EXPECT_EQ(prompter.texts(), QStringList{"注册失败，注册服务器返回错误（HTTP 500）"});
    EXPECT_TRUE(d.isVisible());

    server.route(SignUpPath, {200, *Gbk::encode("<html>恭喜，注册成功！</html>"), false});
    prompter.clear();
    d.okButton->click();
    ASSERT_TRUE(waitFor([&] { return !d.isVisible(); }));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(prompter.texts(), QStringList{"<html>恭喜，注册成功！</html>"});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The dialog posts exactly what its fields hold.
    SignUpForm expected;
    expected.account = "newuser";
    expected.password = expected.confirmation = "pw1";
    expected.fullName = "维拉罗科技有限公司";
    expected.shortName = "维拉罗";
    expected.email = "a@b.cn";
    expected.province = "福建";
    expected.city = "厦门";
    for (const auto &r : requests)
        EXPECT_EQ(r.body, SignUp::body(expected, "某代理"));
    EXPECT_TRUE(requests[0].body.contains("&shenfen=%B8%A3%BD%A8&userip=&dishi=%CF%C3%C3%C5&"));
}

TEST(SignUpDialog, StaysResponsiveWhileThePageIsSlowAndUnreachableSaysSo)
{
    LocalHttpServer server;
    server.route(SignUpPath, {200, "", true});
    ScriptedPrompter prompter;
    HttpOptions o;
    o.timeoutMs = 800;
    {
        TUserRegForm d(prompter, "", server.base() + SignUpPath, o);
        d.show();
        fillValidSignUp(d);
        d.okButton->click();
        EXPECT_TRUE(d.posting());
        EXPECT_FALSE(d.okButton->isEnabled());
        // The event loop runs meanwhile: the dialog can still be cancelled.
        QTimer::singleShot(50, &d, [&] { d.cancelButton->click(); });
        ASSERT_TRUE(waitFor([&] { return !d.isVisible(); }, 3000));
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    // The late answer finds no dialog.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter.texts().isEmpty());

    quint16 port;
    {
        LocalHttpServer gone;
        port = gone.port();
    }
    TUserRegForm d(prompter, "", QString("http://127.0.0.1:%1%2").arg(port).arg(SignUpPath), o);
    d.show();
    fillValidSignUp(d);
    d.okButton->click();
    ASSERT_TRUE(waitFor([&] { return !d.posting(); }));
    ASSERT_EQ(prompter.texts().size(), 1);
    EXPECT_TRUE(prompter.texts()[0].startsWith("注册失败，无法连接注册服务器："))
        << prompter.texts()[0].toStdString();
    EXPECT_EQ(d.infoMemo->toPlainText(), prompter.texts()[0]);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.okButton->isEnabled());
}

TEST(FeedbackForm, MemoIsCutAtTheHundredAndTwentyFirstCharacter)
{
    TFRM_YJJY d;
    EXPECT_EQ(d.windowTitle(), "意见建议");
    d.show();
    d.memo->setFocus();
    QTest::keyClicks(d.memo, QString(120, 'x'));
    EXPECT_EQ(d.memo->toPlainText().size(), 120);
    QTest::keyClicks(d.memo, "y");
    EXPECT_EQ(d.memo->toPlainText(), QString(120, 'x'));
    // Typing goes on at the end, and is cut again.
    QTest::keyClick(d.memo, Qt::Key_Backspace);
    QTest::keyClicks(d.memo, "yz");
    EXPECT_EQ(d.memo->toPlainText(), QString(119, 'x') + "y");

    d.memo->setPlainText(QString(300, QChar(u'意')));
    EXPECT_EQ(d.memo->toPlainText(), QString(120, QChar(u'意')));
    d.submitButton->click();
    EXPECT_FALSE(d.isVisible());
}

TEST(AboutBox, ShowsTheBrandingAndTheVersion)
{
    AboutInfo info{"维拉罗",  "标准版", "http://www.example.cn", "第一行\n第二行", "4.1.2.1292",
                   QPixmap(), QString()};
    Tfrm_about d(info);
    EXPECT_EQ(d.windowTitle(), "关于");
    EXPECT_EQ(d.titleLabel->text(), "维拉罗标准版");
    EXPECT_EQ(d.linkLabel->text(), "<a href=\"http://www.example.cn\">http://www.example.cn</a>");
    EXPECT_EQ(d.memoLabel->text(), "第一行\n第二行");
    EXPECT_TRUE(d.rightsLabel->text().contains("维拉罗"));
    EXPECT_EQ(d.versionLabel->text(), "当前版本号：4.1.2 Build: 1292");
    EXPECT_FALSE(d.logoLabel->isVisibleTo(&d));

    // The picture moves while the box is shown.
    d.show();
    EXPECT_TRUE(d.animation->isVisible());
    const int first = d.animation->frame();
    ASSERT_TRUE(waitFor([&] { return d.animation->frame() >= first + 3; }, 3000));
    d.hide();
    EXPECT_FALSE(d.animation->running());

    // "意见建议" opens the feedback form; "关闭" closes.
    QString opened;
    d.execDialog = [&](QDialog *form) {
        opened = form->windowTitle();
        return 0;
    };
    d.show();
    d.feedbackButton->click();
    EXPECT_EQ(opened, "意见建议");
    d.closeButton->click();
    EXPECT_FALSE(d.isVisible());
}

TEST(AboutBox, BrandingPicturesTakeTheirPlace)
{
    TempHome home;
    home.write("loginA.gif",
               QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="));
    QPixmap logo(32, 32);
    logo.fill(Qt::red);
    AboutInfo info{"P", "", "", "", "4.1.0.1", logo, home.file("loginA.gif")};
    Tfrm_about d(info);
    EXPECT_TRUE(d.logoLabel->isVisibleTo(&d));
    EXPECT_TRUE(d.movieLabel->isVisibleTo(&d));
    EXPECT_FALSE(d.animation->isVisibleTo(&d));

    // A broken file leaves our own picture.
    home.write("broken.gif", "not a picture");
    info.moviePath = home.file("broken.gif");
    Tfrm_about broken(info);
    EXPECT_FALSE(broken.movieLabel->isVisibleTo(&broken));
    EXPECT_TRUE(broken.animation->isVisibleTo(&broken));
}

namespace {

struct AccountWindowFixture : StoreFixture {
    MainController controller{*dm};
    RecordingSession session;
    QStringList opened;
    bool openerAnswer = true;
    std::unique_ptr<Tfrmmain> window;
    QList<QDialog *> dialogs;
    std::function<void(QDialog *)> onDialog;
    AccountWindowFixture()
    {
        window = std::make_unique<Tfrmmain>(controller, clock);
        window->installAccount(session, [this](const QString &path) {
            opened << path;
            return openerAnswer;
        });
        window->execDialog = [this](QDialog *d) {
            dialogs << d;
            if (onDialog)
                onDialog(d);
            return 0;
        };
    }
};

} // namespace

TEST(MainWindowAccount, ToolButtonsOpenTheirDialogs)
{
    AccountWindowFixture f;
    Tfrmmain &w = *f.window;

    w.setWorkingAreasEnabled(true);
    QString title;
    f.onDialog = [&](QDialog *d) {
        title = d->metaObject()->className();
        if (auto *p = qobject_cast<Tfrm_pass *>(d)) {
            p->oldPasswordEdit->setText("old1");
            p->newPasswordEdit->setText("n2");
            p->confirmEdit->setText("n2");
            p->okButton->click();
        }
        if (auto *a = qobject_cast<TAddPointForm *>(d)) {
            a->cardNoEdit->setText("c1");
            a->cardPasswordEdit->setText("p1");
            a->rechargeButton->click();
        }
    };
    w.toolButton("更改密码")->trigger();
    EXPECT_EQ(title, "Tfrm_pass");
    EXPECT_EQ(f.session.newPasswords, QStringList{"n2"});
    w.toolButton("充值")->trigger();
    EXPECT_EQ(title, "TAddPointForm");
    EXPECT_EQ(f.session.cards, QStringList{"c1/p1"});
}

TEST(MainWindowAccount, FeedbackOnlyWhileLoggedIn)
{
    AccountWindowFixture f;
    f.home.write("Ver.ini", "[Ver]\nProductName=维拉罗\nVersionName=专业版\nCompanyURL=http://x.cn\n"
                            "[AboutMemo]\n客服电话：400-000-0000\n");
    Tfrmmain &w = *f.window;
    bool feedback = true;
    QString heading, memo;
    f.onDialog = [&](QDialog *d) {
        auto *about = qobject_cast<Tfrm_about *>(d);
        ASSERT_NE(about, nullptr);
        feedback = about->feedbackButton->isEnabled();
        heading = about->titleLabel->text();
        memo = about->memoLabel->text();
    };
    w.setWorkingAreasEnabled(false);
    w.toolButton("关于")->trigger();
    EXPECT_FALSE(feedback);
    EXPECT_EQ(heading, "维拉罗专业版");
    EXPECT_EQ(memo, "客服电话：400-000-0000");
    w.setWorkingAreasEnabled(true);
    w.toolButton("关于")->trigger();
    EXPECT_TRUE(feedback);
}

TEST(MainWindowAccount, HelpOpensTheGuideFromTheHomeFolder)
{
    AccountWindowFixture f;
    f.home.write("Ver.ini", "[Ver]\nProductName=维拉罗\n");
    f.window->toolButton("帮助")->trigger();
    EXPECT_EQ(f.opened, QStringList{f.home.file("维拉罗使用说明.html")});
    EXPECT_TRUE(QFile::exists(f.home.file("维拉罗使用说明.html")));
    EXPECT_TRUE(f.prompter.texts().isEmpty());

    f.openerAnswer = false;
    f.window->toolButton("帮助")->trigger();
    EXPECT_EQ(f.prompter.texts(), QStringList{"打开文档失败"});
}

TEST(MainWindowAccount, LoginDialogSignUpPostsToTheProvider)
{
    AccountWindowFixture f;
    LocalHttpServer server;
    server.route(SignUpPath, {200, *Gbk::encode("注册成功！"), false});
    f.home.write("provider.ini", QString("[Provider]\nWebServer=%1\n").arg(server.base()).toUtf8());
    f.home.write("Ver.ini", "[Ver]\nAgentBriefCorpName=某代理\n");
    Tfrmmain &w = *f.window;
    w.loginModifiers = Qt::NoModifier;
    QString title;
    int result = -1;
    f.onDialog = [&](QDialog *d) {
        auto *reg = qobject_cast<TUserRegForm *>(d);
        ASSERT_NE(reg, nullptr);
        title = reg->windowTitle();
        reg->show();
        fillValidSignUp(*reg);
        reg->okButton->click();
        waitFor([&] { return !reg->isVisible(); });
        result = reg->result();
    };
    QTimer::singleShot(0, &w, [&] {
        ASSERT_TRUE(waitFor([&] { return qobject_cast<Tfrm_login *>(QApplication::activeModalWidget()); }));
        auto *login = qobject_cast<Tfrm_login *>(QApplication::activeModalWidget());
        login->signUpButton->click();
        login->cancelButton->click();
    });
    EXPECT_FALSE(w.showLoginDialog());
    EXPECT_EQ(title, "[某代理] - 用户注册 (带*号项必须输入)");
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].body.contains("&from_proxy=%C4%B3%B4%FA%C0%ED&"));
    EXPECT_EQ(f.prompter.texts(), QStringList{"注册成功！"});
}

TEST(AccountDialogs, EveryControlIsFoundByItsRoleName)
{
    RecordingSession session;
    ScriptedPrompter prompter;
    Tfrm_pass pass(session, prompter);
    expectRoleNames(pass, {
                              {"oldPasswordEdit", &QLineEdit::staticMetaObject, nullptr},
                              {"newPasswordEdit", &QLineEdit::staticMetaObject, nullptr},
                              {"confirmEdit", &QLineEdit::staticMetaObject, nullptr},
                              {"okButton", &QPushButton::staticMetaObject, "确认"},
                              {"cancelButton", &QPushButton::staticMetaObject, "取消"},
                          });
    TAddPointForm card(session, prompter);
    expectRoleNames(card, {
                              {"cardNoEdit", &QLineEdit::staticMetaObject, nullptr},
                              {"cardPasswordEdit", &QLineEdit::staticMetaObject, nullptr},
                              {"rechargeButton", &QPushButton::staticMetaObject, "充值"},
                              {"cancelButton", &QPushButton::staticMetaObject, "取消"},
                          });
    TFRM_YJJY feedback;
    expectRoleNames(feedback, {
                                  {"feedbackMemo", &QPlainTextEdit::staticMetaObject, nullptr},
                                  {"submitButton", &QPushButton::staticMetaObject, "提交"},
                                  {"cancelButton", &QPushButton::staticMetaObject, "取消"},
                              });
    Tfrm_about about(AboutInfo{"P", "", "", "", "4.1.0.1", QPixmap(), QString()});
    expectRoleNames(about, {
                               {"feedbackButton", &QPushButton::staticMetaObject, "意见建议"},
                               {"closeButton", &QPushButton::staticMetaObject, "关闭"},
                               {"versionLabel", &QLabel::staticMetaObject, nullptr},
                               {"aboutAnimation", &AboutAnimation::staticMetaObject, nullptr},
                           });
    TUserRegForm reg(prompter, "", "", HttpOptions());
    expectRoleNames(reg, {
                             {"accountEdit", &QLineEdit::staticMetaObject, nullptr},
                             {"emailEdit", &QLineEdit::staticMetaObject, nullptr},
                             {"provinceBox", &QComboBox::staticMetaObject, nullptr},
                             {"cityBox", &QComboBox::staticMetaObject, nullptr},
                             {"infoMemo", &QPlainTextEdit::staticMetaObject, nullptr},
                             {"okButton", &QPushButton::staticMetaObject, "确定(&S)"},
                         });
}
