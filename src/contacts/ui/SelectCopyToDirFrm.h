#pragma once
#include <QDialog>
#include <QStringList>

class Prompter;
class QComboBox;
class QLabel;
class QPushButton;

// "选择目标文件夹": the folder that ticked contacts are copied to.
class TSelectCopyToDirForm : public QDialog {
    Q_OBJECT
public:
    // folderNames: every folder but the one the contacts come from.
    TSelectCopyToDirForm(const QStringList &folderNames, Prompter &prompter, QWidget *parent = nullptr);

    QString chosenFolder() const;
    // "复制(&S)": closes with the choice, or says that there is none.
    void copy();

    // Each widget's object name is its member name.
    QLabel *promptLabel; // "请选择要复制到的名片夹类别"
    QComboBox *folderBox;
    QPushButton *copyButton; // "复制(&S)"
    QPushButton *exitButton; // "退出(&C)"

private:
    Prompter &m_prompter;
};
