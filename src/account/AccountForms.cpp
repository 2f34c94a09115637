#include "account/AccountForms.h"
#include "common/GbkCodec.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include <QFile>
#include <QHash>
#include <utility>

namespace PasswordChange {

Field confirm(AccountSession &session, Prompter &prompter, const QString &oldPassword,
              const QString &newPassword, const QString &confirmation)
{
    if (oldPassword.trimmed() != session.sessionPassword()) {
        prompter.information(QStringLiteral("旧密码错误!!!"));
        return Field::OldPassword;
    }
    const QString fresh = newPassword.trimmed();
    if (fresh != confirmation.trimmed()) {
        prompter.information(QStringLiteral("两次新密码不一样!!!"));
        return Field::NewPassword;
    }
    session.changePassword(fresh);
    return Field::None;
}

} // namespace PasswordChange

namespace Recharge {

Field confirm(AccountSession &session, Prompter &prompter, const QString &cardNo, const QString &cardPassword)
{
    const QString no = cardNo.trimmed();
    const QString pass = cardPassword.trimmed();
    if (no.isEmpty()) {
        prompter.information(QStringLiteral("充值卡号未输入"));
        return Field::CardNo;
    }
    if (pass.isEmpty()) {
        prompter.information(QStringLiteral("充值卡密码未输入"));
        return Field::CardPassword;
    }
    session.addPoint(no, pass);
    return Field::None;
}

} // namespace Recharge

namespace SignUp {

namespace {

// Characters as the user sees them: a pair of surrogates counts once.
int characterCount(const QString &text)
{
    return int(text.toUcs4().size());
}

// Provinces and their cities from the data file, read once.
struct Regions {
    QStringList provinces;
    QHash<QString, QStringList> cities;
};

const Regions &regions()
{
    static const Regions r = [] {
        Regions out;
        QFile f(QStringLiteral(":/data/account/regions.txt"));
        if (!f.open(QIODevice::ReadOnly))
            throw VelaroError(QStringLiteral("省份和地市列表缺失"));
        for (const QString &raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon <= 0)
                continue;
            const QString province = line.left(colon);
            out.provinces << province;
            out.cities.insert(province, line.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
        return out;
    }();
    return r;
}

// One line of the body: the name as given, the value URL-encoded in GBK when not empty.
QByteArray line(const char *name, const QString &value)
{
    QByteArray out(name);
    if (!value.isEmpty())
        out += Gbk::encodeLossy(value).toPercentEncoding();
    return out;
}

} // namespace

int maxLength(Field field)
{
    switch (field) {
    case Field::Account:
        return 20;
    case Field::FullName:
    case Field::ShortName:
        return 50;
    case Field::Email:
        return 255;
    default:
        return 0;
    }
}

std::optional<Refusal> check(const SignUpForm &f)
{
    if (f.account.isEmpty())
        return Refusal{QStringLiteral("用户名不能为空!"), Field::Account};
    if (f.password.isEmpty())
        return Refusal{QStringLiteral("密码不能为空!"), Field::Password};
    if (f.confirmation != f.password)
        return Refusal{QStringLiteral("两次输入的密码不相同，请重新输入"), Field::Password};
    if (f.fullName.isEmpty())
        return Refusal{QStringLiteral("公司全称不能为空!"), Field::FullName};
    if (f.shortName.isEmpty())
        return Refusal{QStringLiteral("公司简称不能为空!"), Field::ShortName};
    const int shortLength = characterCount(f.shortName);
    if (shortLength < 2 || shortLength > 4)
        return Refusal{QStringLiteral("公司简称字符数不正确，应为 2 - 4 个字符!"), Field::ShortName};
    if (f.email.isEmpty())
        return Refusal{QStringLiteral("电子邮件不能为空!"), Field::Email};
    if (f.province.isEmpty())
        return Refusal{QStringLiteral("省份不能为空!"), Field::Province};
    if (f.city.isEmpty())
        return Refusal{QStringLiteral("地市不能为空!"), Field::City};
    // The page takes GBK: a character it cannot hold would arrive as '?'.
    const std::pair<const QString *, Field> sent[] = {
        {&f.account, Field::Account},     {&f.password, Field::Password},
        {&f.fullName, Field::FullName},   {&f.shortName, Field::ShortName},
        {&f.address, Field::Address},     {&f.postcode, Field::Postcode},
        {&f.contact, Field::Contact},     {&f.mobile, Field::Mobile},
        {&f.telephone, Field::Telephone}, {&f.fax, Field::Fax},
        {&f.email, Field::Email},
    };
    for (const auto &[value, field] : sent) {
        const QString bad = Gbk::firstUnencodable(*value);
        if (!bad.isEmpty())
            return Refusal{QStringLiteral("字符“%1”无法提交，请修改后再试").arg(bad), field};
    }
    return std::nullopt;
}

QByteArray body(const SignUpForm &f, const QString &agentBriefCorpName)
{
    const QByteArray lines[] = {
        "action=add",
        "sdkuser=1",
        line("username =", f.account),
        line("pwd =", f.password),
        line("company_name =", f.fullName),
        line("short_name =", f.shortName),
        line("address =", f.address),
        line("zip =", f.postcode),
        line("contact_psn =", f.contact),
        line("mobile=", f.mobile),
        line("telphone=", f.telephone),
        line("fax=", f.fax),
        line("email=", f.email),
        "CIsSDKUser=0",
        "sdk_yt=",
        "sdk_name=",
        "sdk_tools=",
        line("from_proxy=", agentBriefCorpName),
        line("shenfen=", f.province),
        "userip=",
        line("dishi=", f.city),
        "CMCC_SPNumber=",
        "Unicom_SPNumber=",
        "CNC_SPNumber=",
        "Telecom_SPNumber=",
        "price=0",
    };
    QByteArray out;
    for (const QByteArray &l : lines) {
        if (!out.isEmpty())
            out += '&';
        out += l;
    }
    return out;
}

HttpOptions requestOptions(HttpOptions o)
{
    o.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
    o.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: text/html, */*"};
    o.cookies = true;
    // The answer is shown as text; a server that never stops sending cannot fill the memory.
    o.maxBodyBytes = SignUp::MaxAnswerBytes;
    return o;
}

HttpResponse post(const QString &url, const SignUpForm &form, const QString &agentBriefCorpName,
                  const HttpOptions &base)
{
    return HttpClient::post(url, body(form, agentBriefCorpName), requestOptions(base));
}

Answer interpret(const HttpResponse &r)
{
    if (r.tooLarge)
        return {QStringLiteral("注册失败，注册服务器的回答过大"), true, false};
    if (!r.completed())
        return {QStringLiteral("注册失败，无法连接注册服务器：") + r.errorText, true, false};
    if (!r.ok())
        return {QStringLiteral("注册失败，注册服务器返回错误（HTTP %1）").arg(r.status), true, false};
    const QString text = Gbk::decodeText(r.body);
    return {text, false, text.contains(QStringLiteral("成功"))};
}

const QStringList &provinces()
{
    return regions().provinces;
}

QStringList cities(const QString &province)
{
    return regions().cities.value(province);
}

} // namespace SignUp

namespace About {

QString versionLabel(const QString &fullVersion)
{
    const qsizetype dot = fullVersion.lastIndexOf(QLatin1Char('.'));
    return QStringLiteral("当前版本号：") + fullVersion.left(dot) + QStringLiteral(" Build: ") +
           fullVersion.mid(dot + 1);
}

QString cutFeedback(const QString &text)
{
    const QList<uint> chars = text.toUcs4();
    if (chars.size() <= FeedbackLimit)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), FeedbackLimit);
}

} // namespace About
