#pragma once
#include "common/HttpClient.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class Prompter;

// What the account dialogs need of the running session; the app hands its session control in.
class AccountSession {
public:
    // The plain password of the session logged in.
    virtual QString sessionPassword() const = 0;
    // Asks the gateway for a new password; the main window keeps it as the pending password and
    // stores it once the gateway confirms.
    virtual void changePassword(const QString &newPassword) = 0;
    // Recharges the account with a prepaid card; the result arrives as a notification.
    virtual void addPoint(const QString &cardNo, const QString &cardPassword) = 0;

protected:
    ~AccountSession() = default;
};

// Password change ("更改密码", "确认").
namespace PasswordChange {
enum class Field { None, OldPassword, NewPassword, Confirmation };
// Runs the checks; when they pass, the trimmed new password goes to the session and None comes
// back (the dialog closes). Otherwise the refusal was shown and the dialog keeps it open.
Field confirm(AccountSession &session, Prompter &prompter, const QString &oldPassword,
              const QString &newPassword, const QString &confirmation);
} // namespace PasswordChange

// Recharge by prepaid card ("充值").
namespace Recharge {
enum class Field { None, CardNo, CardPassword };
Field confirm(AccountSession &session, Prompter &prompter, const QString &cardNo,
              const QString &cardPassword);
} // namespace Recharge

// The sign-up form of a new account on the provider's web site.
struct SignUpForm {
    QString account, password, confirmation, fullName, shortName, address, postcode, contact, mobile,
        telephone, fax, email, province, city;
};

namespace SignUp {
enum class Field {
    None,
    Account,
    Password,
    FullName,
    ShortName,
    Address,
    Postcode,
    Contact,
    Mobile,
    Telephone,
    Fax,
    Email,
    Province,
    City
};

// Input limits of the form's fields (0: none).
int maxLength(Field field);

struct Refusal {
    QString text;
    Field focus;
};
// The checks of "确定(&S)" in their order; the first failure, or nullopt. Fields are not trimmed.
std::optional<Refusal> check(const SignUpForm &form);

// The form body: values URL-encoded in GBK, names exactly as the registration page takes them.
// A value GBK cannot hold is refused by check() first.
QByteArray body(const SignUpForm &form, const QString &agentBriefCorpName);
// The request's headers and client name, on top of the web client's proxy and time-out.
HttpOptions requestOptions(HttpOptions base);
// The longest answer taken; a longer one is a failure.
constexpr qint64 MaxAnswerBytes = 1 << 20;
// Posts the form (blocking: a worker thread calls it).
HttpResponse post(const QString &url, const SignUpForm &form, const QString &agentBriefCorpName,
                  const HttpOptions &base);

struct Answer {
    QString text;   // the page's text, or why there is none
    bool failed;    // the exchange itself failed (network, HTTP error)
    bool succeeded; // the page reports the account as made
};
Answer interpret(const HttpResponse &response);

// Provinces in the order of the form's list, and each province's cities.
const QStringList &provinces();
QStringList cities(const QString &province);
// The province selected when the form opens.
inline QString defaultProvince()
{
    return QStringLiteral("河南");
}
} // namespace SignUp

namespace About {
// "当前版本号：4.1.2 Build: 1292" from the four-part version "4.1.2.1292".
QString versionLabel(const QString &fullVersion);
// The feedback memo holds at most this many characters.
inline constexpr int FeedbackLimit = 120;
// The text cut to FeedbackLimit characters (a character outside the basic plane counts once
// and is never split).
QString cutFeedback(const QString &text);
} // namespace About
