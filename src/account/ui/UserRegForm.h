#pragma once
#include "account/AccountForms.h"
#include "common/HttpClient.h"
#include <QDialog>

class Prompter;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The sign-up of a new account on the provider's web site. The post runs on a worker, so the
// dialog stays responsive; it closes only when the page reports success.
class TUserRegForm : public QDialog {
    Q_OBJECT
public:
    TUserRegForm(Prompter &prompter, const QString &agentBriefCorpName, const QString &url,
                 const HttpOptions &options, QWidget *parent = nullptr);

    QLineEdit *accountEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *confirmEdit = nullptr;
    QLineEdit *fullNameEdit = nullptr;
    QLineEdit *shortNameEdit = nullptr;
    QLineEdit *addressEdit = nullptr;
    QLineEdit *postcodeEdit = nullptr;
    QLineEdit *contactEdit = nullptr;
    QLineEdit *mobileEdit = nullptr;
    QLineEdit *telephoneEdit = nullptr;
    QLineEdit *faxEdit = nullptr;
    QLineEdit *emailEdit = nullptr;
    QComboBox *provinceBox = nullptr;
    QComboBox *cityBox = nullptr;
    QPlainTextEdit *infoMemo = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;

    SignUpForm form() const;
    // "确定(&S)"
    void submit();
    // True while the post is under way.
    bool posting() const { return m_posting; }

signals:
    // The page's answer has been shown (tests wait for it).
    void answered();

private:
    QWidget *fieldWidget(SignUp::Field field) const;
    void fillCities();
    void showAnswer(const SignUp::Answer &answer);

    Prompter &m_prompter;
    QString m_agent;
    QString m_url;
    HttpOptions m_options;
    bool m_posting = false;
};
