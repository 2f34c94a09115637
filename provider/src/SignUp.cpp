// The sign-up form: what makes a new account, and why one is refused.
#include "GatewayWire.h"
#include "Simulator.h"
#include "WebReplies.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace Sim {

namespace {
// Form fields as the client posts them: names may carry a blank before "=", values are
// URL-encoded GBK (UTF-8 accepted as well).
QHash<QString, QString> parseForm(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        auto decode = [](QByteArray part) {
            part.replace('+', ' ');
            const QByteArray bytes = QByteArray::fromPercentEncoding(part);
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString text = utf8.decode(bytes);
            return utf8.hasError() ? Gbk::decode(bytes) : text;
        };
        fields.insert(decode(pair.left(eq)).trimmed(), decode(pair.mid(eq + 1)));
    }
    return fields;
}
} // namespace

HttpServer::Response Simulator::handleSignUp(const HttpServer::Request &r)
{
    const QHash<QString, QString> f = parseForm(r.body);
    auto refuse = [](const QString &why) { return gbkText(QStringLiteral("注册失败：") + why); };
    const QString login = f.value(QStringLiteral("username"));
    const QString password = f.value(QStringLiteral("pwd"));
    const QString shortName = f.value(QStringLiteral("short_name"));
    static const QRegularExpression loginPattern(QStringLiteral("^[A-Za-z0-9_.-]{1,20}$"));
    if (f.value(QStringLiteral("action")) != u"add")
        return refuse(QStringLiteral("无效的请求"));
    if (login.isEmpty())
        return refuse(QStringLiteral("用户名不能为空"));
    if (!loginPattern.match(login).hasMatch())
        return refuse(QStringLiteral("用户名只能由字母、数字、下划线、点和减号组成，最长20个字符"));
    if (m_state.accounts.contains(login))
        return refuse(QStringLiteral("用户名已存在，请更换一个用户名"));
    if (password.isEmpty())
        return refuse(QStringLiteral("密码不能为空"));
    if (password.size() > 32)
        return refuse(QStringLiteral("密码不能超过32个字符"));
    if (f.value(QStringLiteral("company_name")).trimmed().isEmpty())
        return refuse(QStringLiteral("公司全称不能为空"));
    if (shortName.size() < 2 || shortName.size() > 4)
        return refuse(QStringLiteral("公司简称应为2-4个字符"));
    if (!f.value(QStringLiteral("email")).contains(QLatin1Char('@')))
        return refuse(QStringLiteral("电子邮件格式不正确"));
    if (f.value(QStringLiteral("shenfen")).isEmpty() || f.value(QStringLiteral("dishi")).isEmpty())
        return refuse(QStringLiteral("省份和地市不能为空"));

    auto taken = [this](const QString &no) {
        for (const Account &a : m_state.accounts)
            if (a.customerNo == no)
                return true;
        return false;
    };
    while (taken(QString::number(m_state.nextCustomerNo)))
        ++m_state.nextCustomerNo;
    Account a;
    a.login = login;
    a.customerNo = QString::number(m_state.nextCustomerNo++);
    a.userName = f.value(QStringLiteral("company_name")).trimmed().left(24);
    a.spNumber = QStringLiteral("10657") + a.customerNo;
    a.passwordHash = Wire::md5Hex16Lower(Gbk::encodeLossy(password));
    a.balance = m_config.signUp.balance;
    a.segLenMobile = m_config.signUp.segLenMobile;
    a.segLenSpare = m_config.signUp.segLenSpare;
    a.segLenOther = m_config.signUp.segLenOther;
    m_state.accounts.insert(a.login, a);
    markDirty();
    return gbkText(QStringLiteral("注册成功！账户 %1 已开通，客户编号 %2，赠送 %3 条短信。")
                       .arg(a.login, a.customerNo)
                       .arg(a.balance));
}

} // namespace Sim
