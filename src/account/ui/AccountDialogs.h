#pragma once
#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

class AccountSession;
class Prompter;
class QLabel;
class QLineEdit;
class QMovie;
class QPlainTextEdit;
class QPushButton;

// "更改密码": old password, new password and its confirmation.
class Tfrm_pass : public QDialog {
    Q_OBJECT
public:
    Tfrm_pass(AccountSession &session, Prompter &prompter, QWidget *parent = nullptr);

    QLineEdit *oldPasswordEdit = nullptr;
    QLineEdit *newPasswordEdit = nullptr;
    QLineEdit *confirmEdit = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;

    // "确认"
    void confirm();

private:
    AccountSession &m_session;
    Prompter &m_prompter;
};

// "充值": recharge by prepaid card.
class TAddPointForm : public QDialog {
    Q_OBJECT
public:
    TAddPointForm(AccountSession &session, Prompter &prompter, QWidget *parent = nullptr);

    QLineEdit *cardNoEdit = nullptr;
    QLineEdit *cardPasswordEdit = nullptr;
    QPushButton *rechargeButton = nullptr;
    QPushButton *cancelButton = nullptr;

    // "充值"
    void recharge();

private:
    AccountSession &m_session;
    Prompter &m_prompter;
};

// "意见建议": the feedback memo, held to its length limit while typing.
class TFRM_YJJY : public QDialog {
    Q_OBJECT
public:
    explicit TFRM_YJJY(QWidget *parent = nullptr);

    QPlainTextEdit *memo = nullptr;
    QPushButton *submitButton = nullptr;
    QPushButton *cancelButton = nullptr;

private:
    void cutMemo();
};

// The moving picture of the About box (in place of a Flash movie): text messages flying out
// of a phone, one frame every 60 ms.
class AboutAnimation : public QWidget {
    Q_OBJECT
public:
    explicit AboutAnimation(QWidget *parent = nullptr);
    int frame() const { return m_frame; }
    bool running() const { return m_timer.isActive(); }
    QSize sizeHint() const override { return {360, 110}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_frame = 0;
};

// What the About box shows; the app fills it from the branding and the program version.
struct AboutInfo {
    QString productName;
    QString versionName;
    QString companyUrl;
    QString aboutMemo;
    QString programVersion; // four parts
    QPixmap logo;           // null: no picture
    QString moviePath;      // an animated picture of the branding; empty or unreadable: our own
};

// "关于"
class Tfrm_about : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_about(const AboutInfo &info, QWidget *parent = nullptr);

    QLabel *titleLabel = nullptr;
    QLabel *linkLabel = nullptr;
    QLabel *memoLabel = nullptr;
    QLabel *rightsLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QLabel *logoLabel = nullptr;
    QLabel *movieLabel = nullptr; // the branding's own animation, when there is one
    AboutAnimation *animation = nullptr;
    QPushButton *feedbackButton = nullptr;
    QPushButton *closeButton = nullptr;

    // Runs the feedback form instead of showing it (tests answer it there).
    std::function<int(QDialog *)> execDialog;
    // "意见建议"
    void openFeedback();

private:
    QMovie *m_movie = nullptr;
};
