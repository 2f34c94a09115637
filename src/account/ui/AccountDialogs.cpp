#include "account/ui/AccountDialogs.h"
#include "account/AccountForms.h"
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cmath>

namespace {

QLineEdit *edit(const char *name, QWidget *parent, bool masked)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (masked)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

QPushButton *button(const QString &caption, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

// ---- password ------------------------------------------------------------------------------

Tfrm_pass::Tfrm_pass(AccountSession &session, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_session(session), m_prompter(prompter)
{
    setObjectName(QStringLiteral("frm_pass"));
    setWindowTitle(QStringLiteral("更改密码"));
    auto *form = new QFormLayout;
    oldPasswordEdit = edit("oldPasswordEdit", this, true);
    newPasswordEdit = edit("newPasswordEdit", this, true);
    confirmEdit = edit("confirmEdit", this, true);
    form->addRow(QStringLiteral("旧 密 码"), oldPasswordEdit);
    form->addRow(QStringLiteral("新 密 码"), newPasswordEdit);
    form->addRow(QStringLiteral("确认密码"), confirmEdit);

    okButton = button(QStringLiteral("确认"), "okButton", this);
    cancelButton = button(QStringLiteral("取消"), "cancelButton", this);
    // Enter moves on to the next control; no button takes it.
    for (QPushButton *b : {okButton, cancelButton})
        b->setAutoDefault(false);
    for (QLineEdit *e : {oldPasswordEdit, newPasswordEdit, confirmEdit})
        connect(e, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    connect(okButton, &QPushButton::clicked, this, &Tfrm_pass::confirm);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto *v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addLayout(buttons);
    setMinimumWidth(300);
}

void Tfrm_pass::confirm()
{
    using F = PasswordChange::Field;
    const F f = PasswordChange::confirm(m_session, m_prompter, oldPasswordEdit->text(),
                                        newPasswordEdit->text(), confirmEdit->text());
    if (f == F::OldPassword)
        oldPasswordEdit->setFocus();
    else if (f == F::NewPassword)
        newPasswordEdit->setFocus();
    else
        accept();
}

// ---- recharge ------------------------------------------------------------------------------

TAddPointForm::TAddPointForm(AccountSession &session, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_session(session), m_prompter(prompter)
{
    setObjectName(QStringLiteral("AddPointForm"));
    setWindowTitle(QStringLiteral("充值"));
    auto *form = new QFormLayout;
    cardNoEdit = edit("cardNoEdit", this, false);
    cardPasswordEdit = edit("cardPasswordEdit", this, false);
    form->addRow(QStringLiteral("充值卡账号"), cardNoEdit);
    form->addRow(QStringLiteral("充值卡密码"), cardPasswordEdit);

    rechargeButton = button(QStringLiteral("充值"), "rechargeButton", this);
    cancelButton = button(QStringLiteral("取消"), "cancelButton", this);
    rechargeButton->setDefault(true);
    cancelButton->setAutoDefault(false);
    connect(rechargeButton, &QPushButton::clicked, this, &TAddPointForm::recharge);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(rechargeButton);
    buttons->addWidget(cancelButton);
    auto *v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addLayout(buttons);
    setMinimumWidth(320);
}

void TAddPointForm::recharge()
{
    using F = Recharge::Field;
    const F f = Recharge::confirm(m_session, m_prompter, cardNoEdit->text(), cardPasswordEdit->text());
    if (f == F::CardNo)
        cardNoEdit->setFocus();
    else if (f == F::CardPassword)
        cardPasswordEdit->setFocus();
    else
        accept();
}

// ---- feedback ------------------------------------------------------------------------------

TFRM_YJJY::TFRM_YJJY(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FRM_YJJY"));
    setWindowTitle(QStringLiteral("意见建议"));
    auto *welcome = new QLabel(QStringLiteral("欢迎你提出宝贵意见"), this);
    auto *note = new QLabel(QStringLiteral("（注意：不要超过120个汉字）"), this);
    memo = new QPlainTextEdit(this);
    memo->setObjectName(QStringLiteral("feedbackMemo"));
    submitButton = button(QStringLiteral("提交"), "submitButton", this);
    cancelButton = button(QStringLiteral("取消"), "cancelButton", this);
    connect(memo, &QPlainTextEdit::textChanged, this, &TFRM_YJJY::cutMemo);
    connect(submitButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto *heading = new QHBoxLayout;
    heading->addWidget(welcome);
    heading->addStretch(1);
    heading->addWidget(note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(submitButton);
    buttons->addWidget(cancelButton);
    auto *v = new QVBoxLayout(this);
    v->addLayout(heading);
    v->addWidget(memo, 1);
    v->addLayout(buttons);
    resize(420, 260);
}

void TFRM_YJJY::cutMemo()
{
    const QString text = memo->toPlainText();
    const QString cut = About::cutFeedback(text);
    if (cut == text)
        return;
    const QSignalBlocker block(memo);
    memo->setPlainText(cut);
    memo->moveCursor(QTextCursor::End);
}

// ---- About ---------------------------------------------------------------------------------

AboutAnimation::AboutAnimation(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("aboutAnimation"));
    setMinimumSize(320, 100);
    m_timer.setInterval(60);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_frame;
        update();
    });
}

void AboutAnimation::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void AboutAnimation::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void AboutAnimation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(58, 110, 165));
    sky.setColorAt(1, QColor(160, 200, 235));
    p.fillRect(r, sky);

    // The phone at the left.
    const QRectF phone(18, r.height() / 2 - 34, 38, 68);
    p.setPen(QPen(QColor(30, 40, 60), 2));
    p.setBrush(QColor(45, 55, 75));
    p.drawRoundedRect(phone, 6, 6);
    p.setBrush(QColor(200, 230, 255));
    p.drawRect(phone.adjusted(5, 8, -5, -14));

    // Envelopes leave it one after another and fly to the right on a gentle wave.
    const int count = 5;
    const double span = r.width() - phone.right() - 20;
    for (int i = 0; i < count; ++i) {
        const double t = std::fmod(m_frame * 0.012 + double(i) / count, 1.0);
        const double x = phone.right() + 8 + t * span;
        const double y = r.height() / 2 + std::sin(t * 6.283 + i) * (r.height() / 4) * t;
        const double s = 10 + 8 * t;
        const QRectF env(x - s, y - s * 0.65, 2 * s, 1.3 * s);
        p.setOpacity(1.0 - 0.7 * t);
        p.setPen(QPen(QColor(120, 90, 20), 1.2));
        p.setBrush(QColor(255, 236, 160));
        p.drawRect(env);
        QPainterPath flap;
        flap.moveTo(env.topLeft());
        flap.lineTo(env.center().x(), env.center().y() + s * 0.1);
        flap.lineTo(env.topRight());
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
    }
    p.setOpacity(1.0);
}

Tfrm_about::Tfrm_about(const AboutInfo &info, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frm_about"));
    setWindowTitle(QStringLiteral("关于"));

    auto label = [this](const QString &text, const char *name) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    titleLabel = label(info.productName + info.versionName, "titleLabel");
    QFont big = titleLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    titleLabel->setFont(big);
    linkLabel = label(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(info.companyUrl.toHtmlEscaped(), info.companyUrl.toHtmlEscaped()),
                      "linkLabel");
    linkLabel->setTextFormat(Qt::RichText);
    linkLabel->setOpenExternalLinks(true);
    memoLabel = label(info.aboutMemo, "memoLabel");
    memoLabel->setTextFormat(Qt::PlainText);
    memoLabel->setWordWrap(true);
    rightsLabel = label(QStringLiteral("版权所有 (C) 2004-2026 ") + info.productName +
                            QStringLiteral("，保留所有权利。"),
                        "rightsLabel");
    versionLabel = label(About::versionLabel(info.programVersion), "versionLabel");

    logoLabel = label(QString(), "logoLabel");
    if (!info.logo.isNull())
        logoLabel->setPixmap(info.logo.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logoLabel->setVisible(!info.logo.isNull());

    animation = new AboutAnimation(this);
    movieLabel = label(QString(), "movieLabel");
    movieLabel->setAlignment(Qt::AlignCenter);
    if (!info.moviePath.isEmpty() && QFile::exists(info.moviePath)) {
        m_movie = new QMovie(info.moviePath, QByteArray(), this);
        if (m_movie->isValid()) {
            movieLabel->setMovie(m_movie);
            m_movie->start();
        } else {
            delete m_movie;
            m_movie = nullptr;
        }
    }
    movieLabel->setVisible(m_movie != nullptr);
    animation->setVisible(m_movie == nullptr);

    feedbackButton = button(QStringLiteral("意见建议"), "feedbackButton", this);
    closeButton = button(QStringLiteral("关闭"), "closeButton", this);
    closeButton->setDefault(true);
    connect(feedbackButton, &QPushButton::clicked, this, &Tfrm_about::openFeedback);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *head = new QHBoxLayout;
    head->addWidget(logoLabel);
    head->addWidget(titleLabel, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(feedbackButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    auto *v = new QVBoxLayout(this);
    v->addLayout(head);
    v->addWidget(animation);
    v->addWidget(movieLabel);
    v->addWidget(memoLabel);
    v->addWidget(linkLabel);
    v->addWidget(versionLabel);
    v->addWidget(rightsLabel);
    v->addLayout(buttons);
    setMinimumWidth(400);
}

void Tfrm_about::openFeedback()
{
    TFRM_YJJY form(this);
    execDialog ? execDialog(&form) : form.exec();
}
