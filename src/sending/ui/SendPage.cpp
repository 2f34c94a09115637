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
    timeGroup->setObjectName(QStringLiteral("timeGroup"));
    auto *timeLayout = new QHBoxLayout(timeGroup);
    scheduleCheck = new QCheckBox(QStringLiteral("定时时间"), timeGroup);
    scheduleCheck->setObjectName(QStringLiteral("scheduleCheck"));
    sendDateEdit = new QDateEdit(timeGroup);
    sendDateEdit->setObjectName(QStringLiteral("sendDateEdit"));
    sendDateEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    sendDateEdit->setCalendarPopup(true);
    sendDateEdit->setMinimumWidth(120);
    sendTimeEdit = new QTimeEdit(timeGroup);
    sendTimeEdit->setObjectName(QStringLiteral("sendTimeEdit"));
    sendTimeEdit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    sendDateEdit->setEnabled(false);
    sendTimeEdit->setEnabled(false);
    timeLayout->addWidget(scheduleCheck);
    timeLayout->addWidget(sendDateEdit);
    timeLayout->addWidget(sendTimeEdit);
    timeLayout->addStretch();
    right->addWidget(timeGroup);

    compose = new ComposePanel(dm, this);
    timeLayout->addWidget(compose->typeBox);
    right->addWidget(compose, 1);

    auto *buttons = new QHBoxLayout;
    auto *help = new QLabel(QStringLiteral("<a href=\"#\">短信发送常见问题</a>"), this);
    help->setObjectName(QStringLiteral("helpLink"));
    clearContentButton = new QPushButton(QStringLiteral("清空内容(&C)"), this);
    clearContentButton->setObjectName(QStringLiteral("clearContentButton"));
    sendButton = new QPushButton(QStringLiteral("发送短信(&S)"), this);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    sendButton->setDefault(true);
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(clearContentButton);
    buttons->addWidget(sendButton);
    right->addLayout(buttons);
    layout->addLayout(right, 3);
    resetTimePickers();

    connect(scheduleCheck, &QCheckBox::toggled, this, [this](bool on) {
        sendDateEdit->setEnabled(on);
        sendTimeEdit->setEnabled(on);
        saveComposition();
    });
    connect(sendDateEdit, &QDateEdit::dateChanged, this, [this] { saveComposition(); });
    connect(sendTimeEdit, &QTimeEdit::timeChanged, this, [this] { saveComposition(); });
    connect(help, &QLabel::linkActivated, this, [this] { Q_EMIT helpRequested(QStringLiteral("信息发送")); });
    connect(recipients, &RecipientPanel::helpRequested, this, &SendPage::helpRequested);
    // Every change saves the text at once; the send list rows follow when the box is left.
    connect(compose, &ComposePanel::compositionChanged, this, [this] {
        try {
            m_pipe.queue.saveCompositionText(FilterLineBreaks(m_dm, compose->memoText()));
        } catch (const VelaroError &) {
            // No database before the first login.
        }
    });
    // Leaving the compose box saves the whole composition.
    compose->composeEdit->installEventFilter(this);
    // Ctrl+Enter sends from anywhere in the window, not only from the compose box. Taken at the
    // press: Ctrl may already be up when Enter is released.
    qApp->installEventFilter(this);
    connect(sendButton, &QPushButton::clicked, this, &SendPage::send);
    connect(clearContentButton, &QPushButton::clicked, this, &SendPage::clearContent);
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
    if (watched == compose->composeEdit && event->type() == QEvent::FocusOut) {
        saveComposition();
    } else if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
               static_cast<QWidget *>(watched)->window() == window()) {
        const auto *k = static_cast<QKeyEvent *>(event);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
            (k->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && !k->isAutoRepeat()) {
            // Disabled during a run, so a run never starts a second one.
            if (sendButton->isEnabled() && isEnabled() && isVisible())
                send();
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
    sendDateEdit->setDate(now.date());
    sendTimeEdit->setTime(now.time());
}

QString SendPage::sendTime() const
{
    if (!scheduleCheck->isChecked())
        return {};
    return sendDateEdit->date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           sendTimeEdit->time().toString(QStringLiteral("HH:mm:ss"));
}

void SendPage::saveComposition()
{
    try {
        m_pipe.queue.SaveComposition(QString(), FilterLineBreaks(m_dm, compose->memoText()),
                                     compose->messageType().text(), sendTime());
    } catch (const VelaroError &) {
    }
}

void SendPage::send()
{
    m_pipe.queue.sendClicked(compose->memoText(), compose->messageType().text(), sendTime(),
                             compose->messageType().ems);
}

void SendPage::clearContent()
{
    compose->setMemoText(QString());
    m_pipe.queue.clearContent();
}
