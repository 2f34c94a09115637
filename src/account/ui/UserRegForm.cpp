#include "account/ui/UserRegForm.h"
#include "common/AsyncHttp.h"
#include "common/Prompter.h"
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TUserRegForm::TUserRegForm(Prompter &prompter, const QString &agentBriefCorpName, const QString &url,
                           const HttpOptions &options, QWidget *parent)
    : QDialog(parent), m_prompter(prompter), m_agent(agentBriefCorpName), m_url(url), m_options(options)
{
    setObjectName(QStringLiteral("UserRegForm"));
    setWindowTitle(QStringLiteral("[") + agentBriefCorpName +
                   QStringLiteral("] - 用户注册 (带*号项必须输入)"));

    using F = SignUp::Field;
    auto *grid = new QGridLayout;
    int row = 0;
    auto add = [&](QLineEdit *&member, const char *name, const QString &caption, F field, bool masked = false,
                   const QString &hint = QString()) {
        member = new QLineEdit(this);
        member->setObjectName(QLatin1String(name));
        if (masked)
            member->setEchoMode(QLineEdit::Password);
        if (const int limit = SignUp::maxLength(field))
            member->setMaxLength(limit);
        grid->addWidget(new QLabel(caption, this), row, 0);
        grid->addWidget(member, row, 1);
        if (!hint.isEmpty())
            grid->addWidget(new QLabel(hint, this), row, 2);
        ++row;
    };
    add(accountEdit, "accountEdit", QStringLiteral("注册帐号(*)"), F::Account, false,
        QStringLiteral("（仅限字母数字）"));
    add(passwordEdit, "passwordEdit", QStringLiteral("密码(*)"), F::Password, true);
    add(confirmEdit, "confirmEdit", QStringLiteral("密码确认(*)"), F::None, true);
    add(fullNameEdit, "fullNameEdit", QStringLiteral("公司全称(*)"), F::FullName);
    add(shortNameEdit, "shortNameEdit", QStringLiteral("公司简称(*)"), F::ShortName, false,
        QStringLiteral("（2-4个汉字） "));
    add(addressEdit, "addressEdit", QStringLiteral("地址"), F::Address);
    add(postcodeEdit, "postcodeEdit", QStringLiteral("邮编"), F::Postcode);
    add(contactEdit, "contactEdit", QStringLiteral("联系人"), F::Contact);
    add(mobileEdit, "mobileEdit", QStringLiteral("手机"), F::Mobile);
    add(telephoneEdit, "telephoneEdit", QStringLiteral("电话"), F::Telephone);
    add(faxEdit, "faxEdit", QStringLiteral("传真"), F::Fax);
    add(emailEdit, "emailEdit", QStringLiteral("电子邮件(*)"), F::Email);

    provinceBox = new QComboBox(this);
    provinceBox->setObjectName(QStringLiteral("provinceBox"));
    cityBox = new QComboBox(this);
    cityBox->setObjectName(QStringLiteral("cityBox"));
    grid->addWidget(new QLabel(QStringLiteral("省份(*)"), this), row, 0);
    grid->addWidget(provinceBox, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("地市(*)"), this), row, 0);
    grid->addWidget(cityBox, row++, 1);
    grid->setColumnStretch(1, 1);

    infoMemo = new QPlainTextEdit(this);
    infoMemo->setObjectName(QStringLiteral("infoMemo"));
    infoMemo->setReadOnly(true);
    infoMemo->setMaximumHeight(80);

    okButton = new QPushButton(QStringLiteral("确定(&S)"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    okButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    connect(okButton, &QPushButton::clicked, this, &TUserRegForm::submit);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto *v = new QVBoxLayout(this);
    v->addLayout(grid);
    v->addWidget(infoMemo);
    v->addLayout(buttons);
    setMinimumWidth(460);

    // The lists are fixed: filled once, with 河南 and its first city chosen.
    provinceBox->addItems(SignUp::provinces());
    connect(provinceBox, &QComboBox::currentIndexChanged, this, &TUserRegForm::fillCities);
    provinceBox->setCurrentIndex(int(SignUp::provinces().indexOf(SignUp::defaultProvince())));
    fillCities();
}

void TUserRegForm::fillCities()
{
    cityBox->clear();
    cityBox->addItems(SignUp::cities(provinceBox->currentText()));
    cityBox->setCurrentIndex(cityBox->count() > 0 ? 0 : -1);
}

SignUpForm TUserRegForm::form() const
{
    SignUpForm f;
    f.account = accountEdit->text();
    f.password = passwordEdit->text();
    f.confirmation = confirmEdit->text();
    f.fullName = fullNameEdit->text();
    f.shortName = shortNameEdit->text();
    f.address = addressEdit->text();
    f.postcode = postcodeEdit->text();
    f.contact = contactEdit->text();
    f.mobile = mobileEdit->text();
    f.telephone = telephoneEdit->text();
    f.fax = faxEdit->text();
    f.email = emailEdit->text();
    f.province = provinceBox->currentText();
    f.city = cityBox->currentText();
    return f;
}

QWidget *TUserRegForm::fieldWidget(SignUp::Field field) const
{
    using F = SignUp::Field;
    switch (field) {
    case F::Account:
        return accountEdit;
    case F::Password:
        return passwordEdit;
    case F::FullName:
        return fullNameEdit;
    case F::ShortName:
        return shortNameEdit;
    case F::Address:
        return addressEdit;
    case F::Postcode:
        return postcodeEdit;
    case F::Contact:
        return contactEdit;
    case F::Mobile:
        return mobileEdit;
    case F::Telephone:
        return telephoneEdit;
    case F::Fax:
        return faxEdit;
    case F::Email:
        return emailEdit;
    case F::Province:
        return provinceBox;
    case F::City:
        return cityBox;
    case F::None:
        break;
    }
    return nullptr;
}

void TUserRegForm::submit()
{
    if (m_posting)
        return;
    infoMemo->clear();
    const SignUpForm f = form();
    if (const auto refusal = SignUp::check(f)) {
        m_prompter.information(refusal->text);
        if (QWidget *w = fieldWidget(refusal->focus))
            w->setFocus();
        return;
    }
    m_posting = true;
    okButton->setEnabled(false);
    infoMemo->setPlainText(QStringLiteral("正在提交注册信息，请稍候……"));
    runAsync(
        this,
        [url = m_url, f, agent = m_agent, options = m_options] {
            return SignUp::interpret(SignUp::post(url, f, agent, options));
        },
        [this](const SignUp::Answer &a) { showAnswer(a); });
}

void TUserRegForm::showAnswer(const SignUp::Answer &a)
{
    m_posting = false;
    okButton->setEnabled(true);
    infoMemo->setPlainText(a.text);
    if (a.failed || a.succeeded)
        m_prompter.information(a.text);
    emit answered();
    if (a.succeeded)
        accept();
}
