/*
 * Lets the user pick, from a given list of folder names, the folder that ticked contacts are
 * copied into, using a combo box with a copy button and an exit button. The copy button accepts
 * only when a folder is selected; otherwise it asks for a choice through the shared Prompter and
 * leaves the dialog open. The exit button rejects. The caller reads chosenFolder() after the
 * dialog has been accepted.
 */
#include "contacts/ui/SelectCopyToDirFrm.h"
#include "common/Prompter.h"
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TSelectCopyToDirForm::TSelectCopyToDirForm(const QStringList &folderNames, Prompter &prompter,
                                           QWidget *parent)
    : QDialog(parent), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("选择目标文件夹"));
    promptLabel = new QLabel(QStringLiteral("请选择要复制到的名片夹类别"), this);
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    folderBox = new QComboBox(this);
    folderBox->setObjectName(QStringLiteral("folderBox"));
    folderBox->addItems(folderNames);
    // With no names the index stays at -1, so chosenFolder() returns an empty string and copy()
    // can only prompt.
    folderBox->setCurrentIndex(folderNames.isEmpty() ? -1 : 0);
    copyButton = new QPushButton(QStringLiteral("复制(&S)"), this);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    copyButton->setDefault(true);
    exitButton = new QPushButton(QStringLiteral("退出(&C)"), this);
    exitButton->setObjectName(QStringLiteral("exitButton"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(copyButton);
    buttons->addWidget(exitButton);
    auto *top = new QVBoxLayout(this);
    top->addWidget(promptLabel);
    top->addWidget(folderBox);
    top->addStretch(1);
    top->addLayout(buttons);

    connect(copyButton, &QPushButton::clicked, this, &TSelectCopyToDirForm::copy);
    connect(exitButton, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(320);
}

QString TSelectCopyToDirForm::chosenFolder() const
{
    // An index of -1 yields an empty string. copy() treats an empty string as no choice.
    return folderBox->currentIndex() < 0 ? QString() : folderBox->currentText();
}

void TSelectCopyToDirForm::copy()
{
    if (chosenFolder().isEmpty()) {
        m_prompter.information(QStringLiteral("请选择要复制到的目标名片夹."));
        return;
    }
    accept();
}
