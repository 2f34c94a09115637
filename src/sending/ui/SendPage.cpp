#include "sending/ui/SendPage.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "sending/ContentRules.h"
#include "sending/SendPipeline.h"
#include "sending/ui/ComposePanel.h"
#include "sending/ui/PromptOnSendFrm.h"
#include "sending/ui/RecipientPanel.h"
#include "store/dm.h"
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

SendPage::SendPage(TDataM &dm, SendPipeline &pipeline, Prompter &prompter, QWidget *parent)
    : QWidget(parent), m_dm(dm), m_pipe(pipeline), m_prompter(prompter)
{
    auto *layout = new QHBoxLayout(this);
    recipients = new RecipientPanel(pipeline.list, prompter, this);
    layout->addWidget(recipients, 2);

    auto *right = new QVBoxLayout;
    auto *timeGroup = new QGroupBox(QStringLiteral("定时设置"), this);
    auto *timeLayout = new QHBoxLayout(timeGroup);
    AtTimeEnable = new QCheckBox(QStringLiteral("定时时间"), timeGroup);
    AtDate = new QDateEdit(timeGroup);
    AtDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    AtDate->setCalendarPopup(true);
    AtDate->setMinimumWidth(120);
    AtTime = new QTimeEdit(timeGroup);
    AtTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    AtDate->setEnabled(false);
    AtTime->setEnabled(false);
    timeLayout->addWidget(AtTimeEnable);
    timeLayout->addWidget(AtDate);
    timeLayout->addWidget(AtTime);
    timeLayout->addStretch();
    right->addWidget(timeGroup);

    compose = new ComposePanel(dm, this);
    timeLayout->addWidget(compose->typeBox);
    right->addWidget(compose, 1);

    auto *buttons = new QHBoxLayout;
    auto *help = new QLabel(QStringLiteral("<a href=\"#\">短信发送常见问题</a>"), this);
    help->setObjectName(QStringLiteral("helpLink"));
    Button6 = new QPushButton(QStringLiteral("清空内容(&C)"), this);
    Button10 = new QPushButton(QStringLiteral("发送短信(&S)"), this);
    Button10->setDefault(true);
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(Button6);
    buttons->addWidget(Button10);
    right->addLayout(buttons);
    layout->addLayout(right, 3);
    resetTimePickers();

    connect(AtTimeEnable, &QCheckBox::toggled, this, [this](bool on) {
        AtDate->setEnabled(on);
        AtTime->setEnabled(on);
        RzMemo1Exit();
    });
    connect(AtDate, &QDateEdit::dateChanged, this, [this] { RzMemo1Exit(); });
    connect(AtTime, &QTimeEdit::timeChanged, this, [this] { RzMemo1Exit(); });
    connect(help, &QLabel::linkActivated, this, [this] { Q_EMIT helpRequested(QStringLiteral("信息发送")); });
    // Every change saves the text at once; the send list rows follow when the box is left.
    connect(compose, &ComposePanel::compositionChanged, this, [this] {
        try {
            m_pipe.queue.saveCompositionText(FilterLineBreaks(m_dm, compose->memoText()));
        } catch (const VelaroError &) {
            // No database before the first login.
        }
    });
    // Leaving the compose box saves the whole composition.
    compose->RzMemo1->installEventFilter(this);
    // Ctrl+Enter sends from anywhere in the window, not only from the compose box. Taken at the
    // press: Ctrl may already be up when Enter is released.
    qApp->installEventFilter(this);
    connect(Button10, &QPushButton::clicked, this, &SendPage::Button10Click);
    connect(Button6, &QPushButton::clicked, this, &SendPage::Button6Click);
    connect(&m_pipe.queue, &SendQueue::composeTextChanged, this,
            [this](const QString &t) { compose->setMemoText(t); });
    m_pipe.queue.confirmSend = [this] {
        return TPromptOnSendForm::Execute(
            [this] {
                return m_pipe.queue.confirmationTotals(FilterLineBreaks(m_dm, compose->memoText()),
                                                       compose->messageType());
            },
            this);
    };
}

bool SendPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == compose->RzMemo1 && event->type() == QEvent::FocusOut) {
        RzMemo1Exit();
    } else if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
               static_cast<QWidget *>(watched)->window() == window()) {
        const auto *k = static_cast<QKeyEvent *>(event);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
            (k->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && !k->isAutoRepeat()) {
            // Disabled during a run, so a run never starts a second one.
            if (Button10->isEnabled() && isEnabled() && isVisible())
                Button10Click();
            // Taken here: the compose box would add a line break, the number entry a number,
            // and every parent would see the key again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SendPage::resetTimePickers()
{
    const QDateTime now = m_dm.clock().now();
    AtDate->setDate(now.date());
    AtTime->setTime(now.time());
}

QString SendPage::sendTime() const
{
    if (!AtTimeEnable->isChecked())
        return {};
    return AtDate->date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           AtTime->time().toString(QStringLiteral("HH:mm:ss"));
}

void SendPage::RzMemo1Exit()
{
    try {
        m_pipe.queue.SaveComposition(QString(), FilterLineBreaks(m_dm, compose->memoText()),
                                     compose->messageType().text(), sendTime());
    } catch (const VelaroError &) {
    }
}

void SendPage::Button10Click()
{
    m_pipe.queue.sendClicked(compose->memoText(), compose->messageType().text(), sendTime(),
                             compose->messageType().ems);
}

void SendPage::Button6Click()
{
    compose->setMemoText(QString());
    m_pipe.queue.clearContent();
}
