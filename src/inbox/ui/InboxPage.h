#pragma once
#include "inbox/Inbox.h"
#include <QSqlQueryModel>
#include <QWidget>
#include <vector>

class TDataM;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableView;
class QListWidget;
class QPushButton;

// The unread messages as the grid shows them: the hidden row name, 源号码, 姓名, 类别, 目的号码,
// 创建时间 and the hidden 内容; times in one form on either kind of database.
class InboxModel : public QSqlQueryModel {
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    static constexpr int IdColumn = 0;
    static constexpr int ContentColumn = 6;
    qint64 idAt(int row) const;
    QString sourceAt(int row) const;
    QString contentAt(int row) const;
};

// The page "信息接收": the unread messages, the text of the current one, and the menu that
// answers them or marks them read.
class InboxPage : public QWidget {
    Q_OBJECT
public:
    InboxPage(TDataM &dm, Inbox &inbox, QWidget *parent = nullptr);

    QLabel *heading = nullptr;
    QLabel *helpLink = nullptr;
    QTableView *messageGrid = nullptr; // DBGridEh1
    QPlainTextEdit *messageMemo = nullptr;
    QMenu *gridMenu = nullptr;
    // The numbers that asked to receive nothing more, and the button that takes one off.
    QListWidget *stopList = nullptr;
    QPushButton *removeStopButton = nullptr;
    InboxModel *messages = nullptr;

    // Re-reads the unread messages.
    void reload();
    QList<int> selectedRows() const;

    // The menu's actions, in its order.
    void reply();
    void replyAll();
    void selectAllRows();
    void copyNumber();
    void markSelectedRead();
    void markCurrentRead();
    void reloadStopList();
    void removeSelectedStop();

signals:
    // Numbers to answer: each checked and added to the send list, then the send page shows.
    void replyRequested(const QStringList &numbers);
    void helpRequested(const QString &anchor);

private:
    void showCurrentText();

    TDataM &m_dm;
    Inbox &m_inbox;
};
