/*
 * Shows the birthday reminders as a checkable table and passes the user's choices back.
 * BirthdayModel holds a copy of the rows, with a tick column set through the check state,
 * read-only number, group and name columns, and an editable greeting column. ReminderPage refills
 * the model from BirthdayReminders whenever its list changes and enables sending from its send
 * state. Its buttons hand over either the rows as edited or the numbers of ticked rows. Edits live
 * only in the model until the next reload replaces them.
 */
#include "calendar/ui/ReminderPage.h"
#include "common/VelaroError.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

void BirthdayModel::setRows(std::vector<BirthdayRow> rows)
{
    // A full reset, since the row count and every cell may change.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void BirthdayModel::setContentHeading(const QString &text)
{
    m_contentHeading = text;
    // Only the greeting column's heading comes from this text; the other headings are fixed.
    emit headerDataChanged(Qt::Horizontal, Greeting, Greeting);
}

int BirthdayModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int BirthdayModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BirthdayModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const BirthdayRow &r = m_rows[size_t(index.row())];
    // The tick column carries only a check state, never text.
    if (index.column() == Tick)
        return role == Qt::CheckStateRole ? QVariant(r.checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case Number:
        return r.number;
    case Folder:
        return r.folder;
    case Name:
        return r.name;
    case Greeting:
        return r.greeting;
    default:
        return {};
    }
}

bool BirthdayModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return false;
    BirthdayRow &r = m_rows[size_t(index.row())];
    if (index.column() == Tick && role == Qt::CheckStateRole) {
        // Only Qt::Checked counts as ticked; a partial check is stored as unticked.
        r.checked = value.toInt() == Qt::Checked;
    } else if (index.column() == Greeting && role == Qt::EditRole) {
        r.greeting = value.toString();
    } else {
        // Other columns and roles are read-only.
        return false;
    }
    emit dataChanged(index, index, {role});
    return true;
}

Qt::ItemFlags BirthdayModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == Tick)
        f |= Qt::ItemIsUserCheckable;
    if (index.column() == Greeting)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant BirthdayModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Number:
        return QStringLiteral("手机号");
    case Folder:
        return QStringLiteral("组别");
    case Name:
        return QStringLiteral("姓名");
    case Greeting:
        return m_contentHeading;
    default:
        return QString();
    }
}

ReminderPage::ReminderPage(BirthdayReminders &reminders, QWidget *parent)
    : QWidget(parent), m_reminders(reminders)
{
    setObjectName(QStringLiteral("birthdayPage"));
    auto *v = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    helpLink = new QLabel(QStringLiteral("<a href=\"faq\">生日提醒功能如何设置</a>"), this);
    helpLink->setObjectName(QStringLiteral("helpLink"));
    helpLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(helpLink, &QLabel::linkActivated, this,
            [this] { emit helpRequested(QStringLiteral("生日提醒")); });
    top->addStretch(1);
    top->addWidget(helpLink);
    v->addLayout(top);

    model = new BirthdayModel(this);
    reminderGrid = new QTableView(this);
    reminderGrid->setObjectName(QStringLiteral("reminderGrid"));
    reminderGrid->setModel(model);
    reminderGrid->verticalHeader()->hide();
    reminderGrid->horizontalHeader()->setStretchLastSection(true);
    reminderGrid->setColumnWidth(BirthdayModel::Tick, 28);
    // With any key starting an edit, typing on a greeting cell begins replacing it; other cells do
    // not open an editor because flags makes only Greeting editable.
    reminderGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
    v->addWidget(reminderGrid, 1);

    auto *buttons = new QHBoxLayout;
    sendButton = new QPushButton(QStringLiteral("发送已选中提醒(每天仅执行一次)"), this);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    addButton = new QPushButton(QStringLiteral("添加到待发列表"), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    buttons->addStretch(1);
    buttons->addWidget(addButton);
    buttons->addWidget(sendButton);
    v->addLayout(buttons);

    connect(sendButton, &QPushButton::clicked, this, &ReminderPage::sendChecked);
    connect(addButton, &QPushButton::clicked, this, &ReminderPage::addCheckedToSendList);
    connect(&m_reminders, &BirthdayReminders::listChanged, this, &ReminderPage::showList);
    connect(&m_reminders, &BirthdayReminders::sendStateChanged, this, &ReminderPage::showState);
    // Fills the grid once here; afterwards listChanged keeps it current.
    showList();
}

void ReminderPage::showList()
{
    // Replaces all rows, so unsent greeting edits and ticks are lost at each list change.
    model->setRows(m_reminders.rows());
    showState();
}

void ReminderPage::showState()
{
    // Sending stays disabled while reminders are being built, even when it is otherwise allowed.
    sendButton->setEnabled(m_reminders.sendEnabled() && !m_reminders.building());
    emit captionChanged(m_reminders.caption());
}

void ReminderPage::sendChecked()
{
    // The greetings as edited in the grid.
    m_reminders.sendChecked(model->rows());
}

void ReminderPage::addCheckedToSendList()
{
    // Only the numbers of ticked rows are passed on; the signal is emitted even when nothing is
    // ticked.
    QStringList numbers;
    for (const BirthdayRow &r : model->rows())
        if (r.checked)
            numbers << r.number;
    emit addToSendListRequested(numbers);
}
