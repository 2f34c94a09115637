#include "account/AccountForms.h"
#include "LocalHttpServer.h"
#include "TempHome.h"
#include "account/HelpDocument.h"
#include "common/GbkCodec.h"
#include "common/ProgramVersion.h"
#include "common/ScriptedPrompter.h"
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Records what the dialogs ask of the session.
struct RecordingSession : AccountSession {
    QString password;
    QStringList newPasswords;
    QList<QPair<QString, QString>> cards;
    QString sessionPassword() const override { return password; }
    void changePassword(const QString &p) override { newPasswords << p; }
    void addPoint(const QString &no, const QString &pw) override { cards.append({no, pw}); }
};

SignUpForm validForm()
{
    SignUpForm f;
    f.account = "new_user1";
    f.password = "p&w=1 2";
    f.confirmation = "p&w=1 2";
    f.fullName = "维拉罗科技有限公司";
    f.shortName = "维拉罗";
    f.address = "郑州市中原路1号";
    f.postcode = "450000";
    f.contact = "张三";
    f.mobile = "13800138000";
    f.telephone = "0371-1234567";
    f.fax = "";
    f.email = "a+b@x.cn";
    f.province = "河南";
    f.city = "郑州";
    return f;
}

} // namespace

TEST(PasswordChange, ChecksInOrderAndSendsTheTrimmedNewPassword)
{
    struct Case {
        const char *name;
        QString oldPw, newPw, confirm;
        PasswordChange::Field focus;
        QString message; // empty: accepted
        QString sent;
    } cases[] = {
        {"plain change", "old1", "new2", "new2", PasswordChange::Field::None, "", "new2"},
        {"old typed with blanks", "  old1 ", "new2", "new2", PasswordChange::Field::None, "", "new2"},
        {"new and confirmation trimmed", "old1", " new2 ", "new2  ", PasswordChange::Field::None, "", "new2"},
        {"both new empty", "old1", "", "", PasswordChange::Field::None, "", ""},
        {"wrong old", "old2", "new2", "new2", PasswordChange::Field::OldPassword, "旧密码错误!!!", ""},
        {"old case differs", "OLD1", "new2", "new2", PasswordChange::Field::OldPassword, "旧密码错误!!!", ""},
        {"wrong old before mismatch", "x", "a", "b", PasswordChange::Field::OldPassword, "旧密码错误!!!", ""},
        {"confirmation differs", "old1", "new2", "new3", PasswordChange::Field::NewPassword,
         "两次新密码不一样!!!", ""},
        {"confirmation empty", "old1", "new2", "", PasswordChange::Field::NewPassword, "两次新密码不一样!!!",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession session;
        session.password = "old1";
        ScriptedPrompter prompter;
        EXPECT_EQ(PasswordChange::confirm(session, prompter, c.oldPw, c.newPw, c.confirm), c.focus);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompter.texts().isEmpty());
            EXPECT_EQ(session.newPasswords, QStringList{c.sent});
        } else {
            EXPECT_EQ(prompter.texts(), QStringList{c.message});
            EXPECT_TRUE(session.newPasswords.isEmpty());
        }
    }
}

TEST(Recharge, ChecksBothFieldsAndSendsTrimmedValues)
{
    struct Case {
        const char *name;
        QString no, pw;
        Recharge::Field focus;
        QString message;
    } cases[] = {
        {"both given", " 880000000001 ", " 123456", Recharge::Field::None, ""},
        {"number empty", "", "123456", Recharge::Field::CardNo, "充值卡号未输入"},
        {"number blanks only", "   ", "123456", Recharge::Field::CardNo, "充值卡号未输入"},
        {"both empty: number first", "", "", Recharge::Field::CardNo, "充值卡号未输入"},
        {"password empty", "880000000001", "", Recharge::Field::CardPassword, "充值卡密码未输入"},
        {"password blanks only", "880000000001", " \t", Recharge::Field::CardPassword, "充值卡密码未输入"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession session;
        ScriptedPrompter prompter;
        EXPECT_EQ(Recharge::confirm(session, prompter, c.no, c.pw), c.focus);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompter.texts().isEmpty());
            ASSERT_EQ(session.cards.size(), 1);
            EXPECT_EQ(session.cards[0].first, "880000000001");
            EXPECT_EQ(session.cards[0].second, "123456");
        } else {
            EXPECT_EQ(prompter.texts(), QStringList{c.message});
            EXPECT_TRUE(session.cards.isEmpty());
        }
    }
}

TEST(SignUpCheck, FirstFailureInTableOrder)
{
    using F = SignUp::Field;
    struct Case {
        const char *name;
        std::function<void(SignUpForm &)> change;
        QString message; // empty: passes
        F focus;
    } cases[] = {
        {"complete form", [](SignUpForm &) {}, "", F::None},
        {"only required fields",
         [](SignUpForm &f) { f.address = f.postcode = f.contact = f.mobile = f.telephone = ""; }, "",
         F::None},
        {"account empty", [](SignUpForm &f) { f.account = ""; }, "用户名不能为空!", F::Account},
        {"account and password empty", [](SignUpForm &f) { f.account = f.password = ""; }, "用户名不能为空!",
         F::Account},
        {"password empty", [](SignUpForm &f) { f.password = ""; }, "密码不能为空!", F::Password},
        {"confirmation differs", [](SignUpForm &f) { f.confirmation = "p&w=1 3"; },
         "两次输入的密码不相同，请重新输入", F::Password},
        {"confirmation not trimmed", [](SignUpForm &f) { f.confirmation += " "; },
         "两次输入的密码不相同，请重新输入", F::Password},
        {"full name empty", [](SignUpForm &f) { f.fullName = ""; }, "公司全称不能为空!", F::FullName},
        {"short name empty", [](SignUpForm &f) { f.shortName = ""; }, "公司简称不能为空!", F::ShortName},
        {"short name ab", [](SignUpForm &f) { f.shortName = "ab"; }, "", F::None},
        {"short name abcd", [](SignUpForm &f) { f.shortName = "abcd"; }, "", F::None},
        {"short name two hanzi", [](SignUpForm &f) { f.shortName = "维拉"; }, "", F::None},
        {"short name four hanzi", [](SignUpForm &f) { f.shortName = "维拉罗科"; }, "", F::None},
        {"short name a", [](SignUpForm &f) { f.shortName = "a"; }, "公司简称字符数不正确，应为 2 - 4 个字符!",
         F::ShortName},
        {"short name abcde", [](SignUpForm &f) { f.shortName = "abcde"; },
         "公司简称字符数不正确，应为 2 - 4 个字符!", F::ShortName},
        {"short name five hanzi", [](SignUpForm &f) { f.shortName = "维拉罗科技"; },
         "公司简称字符数不正确，应为 2 - 4 个字符!", F::ShortName},
        {"short name one blank", [](SignUpForm &f) { f.shortName = " "; },
         "公司简称字符数不正确，应为 2 - 4 个字符!", F::ShortName},
        // Characters outside the basic plane are one character each, not two: three pass the
        // length check (and GBK, the page's code, cannot hold them).
        {"short name three wide characters", [](SignUpForm &f) { f.shortName = "𠀀𠀁𠀂"; },
         "字符“𠀀”无法提交，请修改后再试", F::ShortName},
        {"short name one wide character", [](SignUpForm &f) { f.shortName = "𠀀"; },
         "公司简称字符数不正确，应为 2 - 4 个字符!", F::ShortName},
        {"e-mail empty", [](SignUpForm &f) { f.email = ""; }, "电子邮件不能为空!", F::Email},
        {"province empty", [](SignUpForm &f) { f.province = ""; }, "省份不能为空!", F::Province},
        {"city empty", [](SignUpForm &f) { f.city = ""; }, "地市不能为空!", F::City},
        {"full name before e-mail", [](SignUpForm &f) { f.fullName = f.email = ""; }, "公司全称不能为空!",
         F::FullName},
        {"emoji in the address", [](SignUpForm &f) { f.address = "中原路😀"; },
         "字符“😀”无法提交，请修改后再试", F::Address},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SignUpForm f = validForm();
        c.change(f);
        const auto refusal = SignUp::check(f);
        if (c.message.isEmpty()) {
            EXPECT_FALSE(refusal.has_value()) << refusal->text.toStdString();
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->text, c.message);
            EXPECT_EQ(refusal->focus, c.focus);
        }
    }
}

TEST(SignUpPost, ExactBodyAndHeadersReachTheServer)
{
    const QByteArray expected =
        "action=add&sdkuser=1&username =new_user1&pwd =p%26w%3D1%202"
        "&company_name =%CE%AC%C0%AD%C2%DE%BF%C6%BC%BC%D3%D0%CF%DE%B9%AB%CB%BE"
        "&short_name =%CE%AC%C0%AD%C2%DE&address =%D6%A3%D6%DD%CA%D0%D6%D0%D4%AD%C2%B71%BA%C5"
        "&zip =450000&contact_psn =%D5%C5%C8%FD&mobile=13800138000&telphone=0371-1234567&fax="
        "&email=a%2Bb%40x.cn&CIsSDKUser=0&sdk_yt=&sdk_name=&sdk_tools="
        "&from_proxy=%CE%AC%C0%AD%C2%DE%B4%FA%C0%ED&shenfen=%BA%D3%C4%CF&userip=&dishi=%D6%A3%D6%DD"
        "&CMCC_SPNumber=&Unicom_SPNumber=&CNC_SPNumber=&Telecom_SPNumber=&price=0";
    EXPECT_EQ(SignUp::body(validForm(), "维拉罗代理"), expected);

    LocalHttpServer server;
    server.route("/wdkh/AutoRegUser_action.asp",
                 {200, *Gbk::encode("注册成功！账户 new_user1 已开通"), false});
    const HttpResponse r = SignUp::post(server.base() + "/wdkh/AutoRegUser_action.asp", validForm(),
                                        "维拉罗代理", HttpOptions());
    const SignUp::Answer a = SignUp::interpret(r);
    EXPECT_TRUE(a.succeeded);
    EXPECT_EQ(a.text, "注册成功！账户 new_user1 已开通");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, expected);
    const QByteArray head = requests[0].head;
    EXPECT_TRUE(head.contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nAccept: text/html, */*\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"))
        << head.constData();
    EXPECT_EQ(head.count("Accept:"), 1);
}

TEST(SignUpPost, CookiesGoAlongWithARedirect)
{
    LocalHttpServer server;
    server.route("/wdkh/AutoRegUser_action.asp",
                 {302, "", false, "Set-Cookie: ASPSESSIONID=abc123; path=/\r\nLocation: /wdkh/done.asp\r\n"});
    server.route("/wdkh/done.asp", {200, *Gbk::encode("注册成功！"), false, {}});
    const SignUp::Answer a = SignUp::interpret(
        SignUp::post(server.base() + "/wdkh/AutoRegUser_action.asp", validForm(), "", HttpOptions()));
    EXPECT_TRUE(a.succeeded) << a.text.toStdString();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].head.contains("\r\nCookie: ASPSESSIONID=abc123")) << requests[1].head.constData();
}

TEST(SignUpPost, AnswersAndFailures)
{
    struct Case {
        const char *name;
        HttpResponse response;
        bool failed, succeeded;
        QString textStart;
    } cases[] = {
        {"GBK success", {200, *Gbk::encode("注册成功！"), {}}, false, true, "注册成功！"},
        {"success anywhere in the text",
         {200, "<p>\xe6\x81\xad\xe5\x96\x9c\xe6\x88\x90\xe5\x8a\x9f</p>", {}},
         false,
         true,
         "<p>恭喜成功</p>"},
        {"refused",
         {200, *Gbk::encode("注册失败：用户名已存在"), {}},
         false,
         false,
         "注册失败：用户名已存在"},
        {"empty page", {200, "", {}}, false, false, ""},
        {"HTTP error",
         {500, *Gbk::encode("成功"), {}},
         true,
         false,
         "注册失败，注册服务器返回错误（HTTP 500）"},
        {"no connection",
         {0, "", "Connection refused"},
         true,
         false,
         "注册失败，无法连接注册服务器：Connection refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SignUp::Answer a = SignUp::interpret(c.response);
        EXPECT_EQ(a.failed, c.failed);
        EXPECT_EQ(a.succeeded, c.succeeded);
        EXPECT_EQ(a.text, c.textStart);
    }
}

TEST(SignUpPost, UnreachableServerIsAFailure)
{
    quint16 port;
    {
        LocalHttpServer gone;
        port = gone.port();
    }
    HttpOptions o;
    o.timeoutMs = 3000;
    const SignUp::Answer a = SignUp::interpret(SignUp::post(
        QString("http://127.0.0.1:%1/wdkh/AutoRegUser_action.asp").arg(port), validForm(), "", o));
    EXPECT_TRUE(a.failed);
    EXPECT_FALSE(a.succeeded);
    EXPECT_TRUE(a.text.startsWith("注册失败，无法连接注册服务器：")) << a.text.toStdString();
}

TEST(SignUpPost, AnEndlessAnswerIsAFailure)
{
    LocalHttpServer server;
    server.route("/wdkh/AutoRegUser_action.asp",
                 {200, *Gbk::encode("成功") + QByteArray(SignUp::MaxAnswerBytes, 'x'), false, {}});
    const SignUp::Answer a = SignUp::interpret(
        SignUp::post(server.base() + "/wdkh/AutoRegUser_action.asp", validForm(), "", HttpOptions()));
    EXPECT_TRUE(a.failed);
    EXPECT_FALSE(a.succeeded);
    EXPECT_EQ(a.text, "注册失败，注册服务器的回答过大");
}

TEST(SignUpRegions, ProvincesInOrderWithTheirCityCounts)
{
    const QStringList expected =
        QString("安徽 北京 福建 甘肃 广东 广西 贵州 海南 河北 河南 黑龙江 湖北 湖南 吉林 江苏 "
                "江西 辽宁 内蒙古 宁夏 青海 山东 山西 陕西 上海 四川 台湾 天津 西藏 新疆 "
                "云南 浙江 重庆")
            .split(' ');
    const int counts[] = {18, 1,  9, 48, 23, 10, 58, 3, 11, 18, 9, 14, 14, 11, 14, 11,
                          14, 14, 4, 34, 17, 11, 28, 1, 53, 28, 1, 24, 16, 17, 11, 1};
    ASSERT_EQ(SignUp::provinces(), expected);
    EXPECT_EQ(SignUp::provinces().indexOf(SignUp::defaultProvince()), 9);
    int total = 0;
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].toStdString());
        const QStringList cities = SignUp::cities(expected[i]);
        EXPECT_EQ(cities.size(), counts[i]);
        EXPECT_EQ(QSet<QString>(cities.begin(), cities.end()).size(), cities.size()) << "a city twice";
        for (const QString &c : cities)
            EXPECT_FALSE(c.trimmed().isEmpty() || c.contains(':'));
        total += int(cities.size());
    }
    EXPECT_EQ(total, 546);
    EXPECT_EQ(SignUp::cities("北京"), QStringList{"北京市"});
    EXPECT_EQ(SignUp::cities("上海"), QStringList{"上海市"});
    EXPECT_EQ(SignUp::cities("福建"), QString("福州 厦门 宁德 莆田 泉州 漳州 龙岩 三明 南平").split(' '));
    EXPECT_EQ(SignUp::cities("河南").value(0), "郑州");
    EXPECT_TRUE(SignUp::cities("火星").isEmpty());
}

TEST(SignUpForm, FieldLimits)
{
    using F = SignUp::Field;
    const std::pair<F, int> limits[] = {{F::Account, 20}, {F::FullName, 50}, {F::ShortName, 50},
                                        {F::Email, 255},  {F::Password, 0},  {F::Address, 0},
                                        {F::Mobile, 0},   {F::Fax, 0}};
    for (const auto &[field, limit] : limits)
        EXPECT_EQ(SignUp::maxLength(field), limit) << int(field);
}

TEST(AboutBox, VersionLabelSplitsTheBuildNumber)
{
    const std::pair<QString, QString> cases[] = {
        {"4.1.2.1292", "当前版本号：4.1.2 Build: 1292"},
        {"4.1.0.1", "当前版本号：4.1.0 Build: 1"},
        {"10.20.30.40", "当前版本号：10.20.30 Build: 40"},
    };
    for (const auto &[version, label] : cases)
        EXPECT_EQ(About::versionLabel(version), label);
    // The program's own four-part version gives the same shape.
    const QStringList parts = GetProgramVersion(true).split('.');
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(About::versionLabel(GetProgramVersion(true)),
              "当前版本号：" + parts.mid(0, 3).join('.') + " Build: " + parts[3]);
}

TEST(AboutBox, FeedbackCutToOneHundredTwentyCharacters)
{
    const QString wide = "𠀀"; // one character, two UTF-16 units
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {QString(120, QChar(u'意')), QString(120, QChar(u'意'))},
        {QString(121, QChar(u'意')), QString(120, QChar(u'意'))},
        {QString(500, 'a'), QString(120, 'a')},
        {QString(119, 'a') + wide + "b", QString(119, 'a') + wide},
        {QString(60, 'a') + QString(60, QChar(u'见')) + "'; drop table x; --",
         QString(60, 'a') + QString(60, QChar(u'见'))},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(About::cutFeedback(in), out) << in.size();
}

TEST(HelpDocumentTest, InstalledIntoTheHomeFolderAndOpened)
{
    TempHome home;
    QStringList opened;
    bool openerAnswer = true;
    HelpDocument doc([&](const QString &path) {
        opened << path;
        return openerAnswer;
    });
    ScriptedPrompter prompter;
    QFile shipped(":/data/help/manual.html");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray guide = shipped.readAll();
    EXPECT_TRUE(guide.contains("使用说明"));

    EXPECT_TRUE(doc.open(prompter, "维拉罗"));
    const QString path = home.file("维拉罗使用说明.html");
    EXPECT_EQ(opened, QStringList{path});
    EXPECT_TRUE(prompter.texts().isEmpty());
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), guide);
    copy.close();

    // A damaged copy is replaced by the shipped guide.
    home.write("维拉罗使用说明.html", "broken");
    EXPECT_TRUE(doc.open(prompter, "维拉罗"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), guide);

    // The desktop has no program for it.
    openerAnswer = false;
    EXPECT_FALSE(doc.open(prompter, "维拉罗"));
    EXPECT_EQ(prompter.texts(), QStringList{"打开文档失败"});
}

TEST(HelpDocumentTest, FailuresSayOpeningFailed)
{
    TempHome home;
    int opened = 0;
    HelpDocument doc([&](const QString &) {
        ++opened;
        return true;
    });
    ScriptedPrompter prompter;
    // A folder where the document should go: it cannot be written.
    ASSERT_TRUE(QDir().mkpath(home.file("坏使用说明.html")));
    EXPECT_FALSE(doc.open(prompter, "坏"));
    EXPECT_EQ(prompter.texts(), QStringList{"打开文档失败"});
    EXPECT_EQ(opened, 0);

    // A product name from Ver.ini never leads out of the home folder.
    prompter.clear();
    EXPECT_TRUE(doc.open(prompter, "../x/y"));
    EXPECT_EQ(HelpDocument::path("../x/y"), home.file(".._x_y使用说明.html"));
    EXPECT_TRUE(QFile::exists(home.file(".._x_y使用说明.html")));
}
