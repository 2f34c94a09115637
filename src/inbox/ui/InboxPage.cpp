/*
 * Shows the unread received messages in a grid, the text of the current row beside it, and the
 * stop list in a side panel. reload runs Inbox::unreadQuery on a scrollable query and hands it to
 * InboxModel. It runs again whenever Inbox emits inboxChanged, and the stop panel reloads on
 * stopListChanged. The context menu replies to or copies the numbers of the selected rows and
 * marks them read; a double click marks one row. Rows are identified to Inbox by the hidden id
 * column, and the hidden content column fills the text pane.
 */
#include "inbox/ui/InboxPage.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "inbox/StopList.h"
#include "store/PreparedSql.h"
#include "store/SqlDialect.h"
#include "store/dm.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSqlQuery>
#include <QTableView>
#include <QVBoxLayout>
#include <QtDebug>

QVariant InboxModel::data(const QModelIndex &index, int role) const
{
    // Only the shown text goes through the dialect's conversion; other roles return the stored
    // value.
    if (role == Qt::DisplayRole)
        return SqlDialect::displayText(QSqlQueryModel::data(index, role));
    return QSqlQueryModel::data(index, role);
}

qint64 InboxModel::idAt(int row) const
{
    // This reads the base data directly, so the id keeps the type it has in the database rather
    // than its display text.
    return QSqlQueryModel::data(index(row, IdColumn)).toLongLong();
}

QString InboxModel::sourceAt(int row) const
{
    // Column 1 is 源号码 in the order that unreadQuery selects.
    return QSqlQueryModel::data(index(row, 1)).toString();
}

QString InboxModel::contentAt(int row) const
{
    return QSqlQueryModel::data(index(row, ContentColumn)).toString();
}

InboxPage::InboxPage(TDataM &dm, Inbox &inbox, QWidget *parent) : QWidget(parent), m_dm(dm), m_inbox(inbox)
{
    setObjectName(QStringLiteral("inboxPage"));
    auto *v = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    heading = new QLabel(
        QStringLiteral("接收信息记录 (双击设为已阅,可在历史记录中查询．右键可选取号码至发送列表,可多选)"),
        this);
    heading->setObjectName(QStringLiteral("inboxHeading"));
    helpLink = new QLabel(QStringLiteral("<a href=\"faq\">为什么收不到回复信息</a>"), this);
    helpLink->setObjectName(QStringLiteral("helpLink"));
    helpLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The link target is ignored, and every click asks for the same help topic.
    connect(helpLink, &QLabel::linkActivated, this,
            [this] { emit helpRequested(QStringLiteral("信息接收")); });
    top->addWidget(heading, 1);
    top->addWidget(helpLink);
    v->addLayout(top);

    auto *split = new QSplitter(Qt::Horizontal, this);
    messageGrid = new QTableView(split);
    messageGrid->setObjectName(QStringLiteral("messageGrid"));
    messages = new InboxModel(this);
    messageGrid->setModel(messages);
    messageGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    messageGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    messageGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    messageGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    messageGrid->verticalHeader()->hide();
    messageGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows, one line of text plus 6 pixels, keep the grid from measuring each row while it
    // scrolls.
    messageGrid->verticalHeader()->setDefaultSectionSize(messageGrid->fontMetrics().height() + 6);
    messageGrid->horizontalHeader()->setStretchLastSection(true);
    messageMemo = new QPlainTextEdit(split);
    messageMemo->setObjectName(QStringLiteral("messageMemo"));
    messageMemo->setReadOnly(true);
    auto *stopBox = new QGroupBox(QStringLiteral("退订号码"), split);
    auto *sv = new QVBoxLayout(stopBox);
    stopList = new QListWidget(stopBox);
    stopList->setObjectName(QStringLiteral("stopList"));
    removeStopButton = new QPushButton(QStringLiteral("移出退订"), stopBox);
    removeStopButton->setObjectName(QStringLiteral("removeStopButton"));
    sv->addWidget(stopList, 1);
    sv->addWidget(removeStopButton);
    split->addWidget(messageGrid);
    split->addWidget(messageMemo);
    split->addWidget(stopBox);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 1);
    connect(removeStopButton, &QPushButton::clicked, this, &InboxPage::removeSelectedStop);
    // Storing a stop text does not change the unread rows, so only the side list is reloaded.
    connect(&m_inbox, &Inbox::stopListChanged, this, &InboxPage::reloadStopList);
    v->addWidget(split, 1);

    gridMenu = new QMenu(this);
    gridMenu->setObjectName(QStringLiteral("gridMenu"));
    auto add = [&](const QString &text, void (InboxPage::*fn)()) {
        QAction *a = gridMenu->addAction(text);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    // The default action is shown in bold and listed first.
    gridMenu->setDefaultAction(add(QStringLiteral("回复"), &InboxPage::reply));
    add(QStringLiteral("回复所有"), &InboxPage::replyAll);
    gridMenu->addSeparator();
    add(QStringLiteral("刷新"), &InboxPage::reload);
    add(QStringLiteral("全选"), &InboxPage::selectAllRows);
    gridMenu->addSeparator();
    add(QStringLiteral("复制手机号"), &InboxPage::copyNumber);
    gridMenu->addSeparator();
    add(QStringLiteral("设为已阅"), &InboxPage::markSelectedRead);

    connect(messageGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        const QModelIndex i = messageGrid->indexAt(p);
        // Right-clicking a row outside the selection selects only that row. Right-clicking inside
        // it keeps the multi-selection, so the action applies to every selected row.
        if (i.isValid() && !messageGrid->selectionModel()->isRowSelected(i.row(), {}))
            messageGrid->selectRow(i.row());
        gridMenu->exec(messageGrid->viewport()->mapToGlobal(p));
    });
    connect(messageGrid, &QAbstractItemView::doubleClicked, this, [this] { markCurrentRead(); });
    connect(messageGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { showCurrentText(); });
    connect(&m_inbox, &Inbox::inboxChanged, this, &InboxPage::reload);
}

void InboxPage::reload()
{
    try {
        // The model reads the rows as they are shown, so it needs a query that can go back.
        const QString sql = m_inbox.unreadQuery();
        QSqlQuery q = m_dm.db().newQuery();
        // The model reads rows while the grid scrolls and must be able to move back through them.
        q.setForwardOnly(false);
        PreparedSql::prepare(q, sql);
        PreparedSql::exec(q, {});
        messages->setQuery(std::move(q));
        const QStringList headers{QStringLiteral("源号码"), QStringLiteral("姓名"), QStringLiteral("类别"),
                                  QStringLiteral("目的号码"), QStringLiteral("创建时间")};
        for (int c = 0; c < headers.size(); ++c)
            messages->setHeaderData(c + 1, Qt::Horizontal, headers[c]);
        // The id and the content are hidden again after each new query, so they never appear as
        // columns.
        messageGrid->setColumnHidden(InboxModel::IdColumn, true);
        messageGrid->setColumnHidden(InboxModel::ContentColumn, true);
    } catch (const VelaroError &e) {
        // No database (logged out): the page stays empty.
        messages->clear();
        qWarning().noquote() << "inbox:" << e.text();
    }
    // After a reload, the text pane follows the current row, or is emptied when there is none.
    showCurrentText();
    reloadStopList();
}

void InboxPage::reloadStopList()
{
    // The list is cleared first, so a failed read leaves it empty rather than outdated.
    stopList->clear();
    try {
        stopList->addItems(StopList(m_dm).numbers());
    } catch (const VelaroError &e) {
        qWarning().noquote() << "stop list:" << e.text();
    }
}

void InboxPage::removeSelectedStop()
{
    const QListWidgetItem *item = stopList->currentItem();
    if (!item)
        return;
    const QString number = item->text();
    if (m_dm.prompter().question(QStringLiteral("确定要把号码") + number +
                                 QStringLiteral("移出退订名单吗？移出后可以再给它发送短信。")) !=
        Prompter::Answer::Yes)
        return;
    try {
        StopList(m_dm).remove(number);
    } catch (const VelaroError &e) {
        m_dm.prompter().information(e.text());
    }
    // The list is reloaded even after a failure, so it always shows what the database holds.
    reloadStopList();
}

void InboxPage::showCurrentText()
{
    const QModelIndex i = messageGrid->currentIndex();
    messageMemo->setPlainText(i.isValid() ? messages->contentAt(i.row()) : QString());
}

QList<int> InboxPage::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : messageGrid->selectionModel()->selectedRows())
        rows << i.row();
    // Selection order follows the clicks; sorting gives the numbers in grid order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void InboxPage::reply()
{
    QStringList numbers;
    for (int r : selectedRows())
        numbers << messages->sourceAt(r);
    emit replyRequested(numbers);
}

void InboxPage::replyAll()
{
    selectAllRows();
    reply();
}

void InboxPage::selectAllRows()
{
    // Every row, not only those fetched so far.
    while (messages->canFetchMore())
        messages->fetchMore();
    messageGrid->selectAll();
    if (messages->rowCount() > 0)
        messageGrid->selectionModel()->setCurrentIndex(messages->index(0, 0), QItemSelectionModel::NoUpdate);
}

void InboxPage::copyNumber()
{
    const QModelIndex i = messageGrid->currentIndex();
    if (i.isValid())
        QApplication::clipboard()->setText(messages->sourceAt(i.row()));
}

void InboxPage::markSelectedRead()
{
    std::vector<qint64> rows;
    for (int r : selectedRows())
        rows.push_back(messages->idAt(r));
    try {
        // An empty selection makes markRead return at once, and the grid is still reloaded below.
        m_inbox.markRead(rows);
    } catch (const VelaroError &e) {
        m_dm.prompter().information(e.text());
    }
    reload();
}

void InboxPage::markCurrentRead()
{
    const QModelIndex i = messageGrid->currentIndex();
    if (!i.isValid())
        return;
    try {
        m_inbox.markRead({messages->idAt(i.row())});
    } catch (const VelaroError &) {
        // A failed mark leaves the row unread; it can be marked again.
    }
    reload();
}
