#include "sending/ui/ComposePanel.h"
#include "common/Prompter.h"
#include "store/dm.h"
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// An underlined "I" reads as "J" in the CJK fonts; this button shows its mnemonic without the
// underline (Alt+I still works).
class NoShortcutUnderline : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        if (hint == SH_UnderlineShortcut)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};
} // namespace

ComposePanel::ComposePanel(TDataM &dm, QWidget *parent) : QWidget(parent), m_dm(dm)
{
    composeGroup = new QGroupBox(ComposeGroupTitle(), this);
    composeGroup->setObjectName(QStringLiteral("composeGroup"));
    composeEdit = new QPlainTextEdit(composeGroup);
    composeEdit->setObjectName(QStringLiteral("composeEdit"));
    composeEdit->setToolTip(QStringLiteral("<按Ctrl+回车 可直接发送>"));
    composeEdit->setPlaceholderText(QStringLiteral("<按Ctrl+回车 可直接发送>"));

    insertFieldMenu = new QMenu(this);
    insertFieldMenu->setObjectName(QStringLiteral("insertFieldMenu"));
    insertFieldButton = new QToolButton(composeGroup);
    insertFieldButton->setObjectName(QStringLiteral("insertFieldButton"));
    insertFieldButton->setText(QStringLiteral("插入名片项(&I)"));
    insertFieldButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *style = new NoShortcutUnderline;
    style->setParent(insertFieldButton);
    insertFieldButton->setStyle(style);
    checkContentButton = new QPushButton(QStringLiteral("内容检查"), composeGroup);
    checkContentButton->setObjectName(QStringLiteral("checkContentButton"));
    phraseButton = new QPushButton(QStringLiteral("选择短语"), composeGroup);
    phraseButton->setObjectName(QStringLiteral("phraseButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(insertFieldButton);
    buttons->addWidget(checkContentButton);
    buttons->addWidget(phraseButton);
    buttons->addStretch(1);
    auto *inner = new QVBoxLayout(composeGroup);
    inner->addWidget(composeEdit, 1);
    inner->addLayout(buttons);

    typeBox = new QWidget(this);
    typeBox->setObjectName(QStringLiteral("typeBox"));
    handsFreeCheck = new QCheckBox(QStringLiteral("免提短信(仅部分品牌GSM手机)"), typeBox);
    handsFreeCheck->setObjectName(QStringLiteral("handsFreeCheck"));
    flashCheck = new QCheckBox(QStringLiteral("闪烁短信(仅部分如诺基亚GSM手机)"), typeBox);
    flashCheck->setObjectName(QStringLiteral("flashCheck"));
    emsCheck = new QCheckBox(QStringLiteral("增强型短信(仅移动)"), typeBox);
    emsCheck->setObjectName(QStringLiteral("emsCheck"));
    auto *types = new QHBoxLayout(typeBox);
    types->setContentsMargins(0, 0, 0, 0);
    types->addWidget(handsFreeCheck);
    types->addWidget(flashCheck);
    types->addWidget(emsCheck);
    types->addStretch(1);
    typeBox->setVisible(false);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(composeGroup, 1);
    outer->addWidget(typeBox);

    connect(composeEdit, &QPlainTextEdit::textChanged, this, &ComposePanel::updateCounters);
    connect(insertFieldButton, &QToolButton::clicked, this, &ComposePanel::showInsertFieldMenu);
    connect(checkContentButton, &QPushButton::clicked, this, &ComposePanel::checkContent);
    connect(phraseButton, &QPushButton::clicked, this, &ComposePanel::phrasePickRequested);
    connect(handsFreeCheck, &QCheckBox::clicked, this, &ComposePanel::specialTypeClicked);
    connect(flashCheck, &QCheckBox::clicked, this, &ComposePanel::specialTypeClicked);
    connect(emsCheck, &QCheckBox::clicked, this, &ComposePanel::emsClicked);
    rebuildInsertFieldMenu();
}

QString ComposePanel::memoText() const
{
    QString s = composeEdit->toPlainText();
    s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return s;
}

void ComposePanel::setMemoText(const QString &text)
{
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    composeEdit->setPlainText(s);
}

MessageType ComposePanel::messageType() const
{
    return {handsFreeCheck->isChecked(), flashCheck->isChecked(), emsCheck->isChecked()};
}

void ComposePanel::setMessageTypesVisible(bool visible)
{
    typeBox->setVisible(visible);
}

void ComposePanel::updateCounters()
{
    try {
        const QString t = FilterLineBreaks(m_dm, memoText());
        if (const auto caption = CounterCaption(t, m_entries, SplitSettings::of(m_dm), emsCheck->isChecked()))
            composeGroup->setTitle(*caption);
    } catch (...) {
        // The caption keeps its last text.
    }
    emit compositionChanged();
}

void ComposePanel::rebuildInsertFieldMenu()
{
    m_entries = InsertFieldEntries(m_dm);
    insertFieldMenu->clear();
    for (const QString &e : m_entries)
        insertFieldMenu->addAction(e, this, [this, e] { insertField(e); });
}

void ComposePanel::showInsertFieldMenu()
{
    insertFieldMenu->popup(insertFieldButton->mapToGlobal(QPoint(0, insertFieldButton->height())));
}

void ComposePanel::insertField(const QString &entry)
{
    composeEdit->textCursor().insertText(QLatin1Char('[') + entry + QLatin1Char(']'));
    composeEdit->setFocus();
}

void ComposePanel::checkContent()
{
    CheckContent(m_dm, memoText(), emsCheck->isChecked());
}

void ComposePanel::specialTypeClicked(bool checked)
{
    if (checked) {
        emsCheck->setChecked(false);
        updateCounters();
        m_dm.prompter().information(SpecialTariffNotice());
    } else {
        emit compositionChanged();
    }
}

void ComposePanel::emsClicked(bool checked)
{
    if (checked) {
        handsFreeCheck->setChecked(false);
        flashCheck->setChecked(false);
    }
    updateCounters();
    if (checked)
        m_dm.prompter().information(EmsTariffNotice());
}

