/*
 * Builds the holiday greeting dialog: a tab bar picks the page, one four-column model shows that
 * page's holidays from HolidayTable, and only the greeting cells take edits. greetingEdited writes
 * each cell edit straight to the table. pickPhrase, addHoliday and removeHoliday call the table
 * and then reload the page onto a chosen key. reload rebuilds the model with m_loading set, so the
 * itemChanged handler ignores the refill, and guarded turns a VelaroError into a message.
 */
#include "calendar/ui/u_setjrzf.h"
#include "calendar/PhraseLibrary.h"
#include "calendar/ui/u_rcyy.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Each row keeps its holiday key on the month item in column 0.
constexpr int KeyRole = Qt::UserRole + 1;

QPushButton *button(const QString &caption, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// Month, day and name cells are made read-only here; the greeting cell is a plain item and the
// only one the grid lets the user edit.
QStandardItem *readOnly(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

} // namespace

Tfrm_setjrzf::Tfrm_setjrzf(HolidayTable &holidays, PhraseLibrary &phrases, Prompter &prompter,
                           QWidget *parent)
    : QDialog(parent), m_holidays(holidays), m_phrases(phrases), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("节日祝福语设置"));
    setModal(true);

    pageTabs = new QTabBar(this);
    pageTabs->setObjectName(QStringLiteral("pageTabs"));
    pageTabs->addTab(QStringLiteral("公历"));
    pageTabs->addTab(QStringLiteral("农历"));
    pageTabs->addTab(QStringLiteral("自定义"));
    pageTabs->setExpanding(false);

    m_model = new QStandardItemModel(0, 4, this);
    m_model->setHorizontalHeaderLabels(
        {QStringLiteral("月"), QStringLiteral("日"), QStringLiteral("节日名称"), QStringLiteral("短语")});
    holidayGrid = new QTableView(this);
    holidayGrid->setObjectName(QStringLiteral("holidayGrid"));
    holidayGrid->setModel(m_model);
    holidayGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    holidayGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any key press starts editing, and reload and selectHoliday make the greeting cell current,
    // so typing on a row goes into its greeting.
    holidayGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    holidayGrid->verticalHeader()->hide();
    holidayGrid->setWordWrap(false);
    holidayGrid->setColumnWidth(MonthColumn, 40);
    holidayGrid->setColumnWidth(DayColumn, 40);
    holidayGrid->setColumnWidth(NameColumn, 100);
    holidayGrid->horizontalHeader()->setStretchLastSection(true);
    holidayGrid->setToolTip(QStringLiteral("双击“短语”可直接修改"));

    pickPhraseButton =
        button(QStringLiteral("从常用短语中选择..."), QStringLiteral("pickPhraseButton"), this);

    userPanel = new QWidget(this);
    userPanel->setObjectName(QStringLiteral("userPanel"));
    monthSpin = new QSpinBox(userPanel);
    monthSpin->setObjectName(QStringLiteral("monthSpin"));
    monthSpin->setRange(1, 12);
    daySpin = new QSpinBox(userPanel);
    daySpin->setObjectName(QStringLiteral("daySpin"));
    // The day goes up to 31 whatever the month; the pair is passed unchanged to
    // HolidayTable::addHoliday.
    daySpin->setRange(1, 31);
    nameEdit = new QLineEdit(userPanel);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setMaxLength(50);
    lunarCheck = new QCheckBox(QStringLiteral("是农历"), userPanel);
    lunarCheck->setObjectName(QStringLiteral("lunarCheck"));
    addButton = button(QStringLiteral("增加"), QStringLiteral("addButton"), userPanel);
    removeButton = button(QStringLiteral("删除"), QStringLiteral("removeButton"), userPanel);
    auto *user = new QHBoxLayout(userPanel);
    user->setContentsMargins(0, 0, 0, 0);
    user->addWidget(new QLabel(QStringLiteral("月:"), userPanel));
    user->addWidget(monthSpin);
    user->addWidget(new QLabel(QStringLiteral("日:"), userPanel));
    user->addWidget(daySpin);
    user->addWidget(new QLabel(QStringLiteral("节日名称:"), userPanel));
    user->addWidget(nameEdit, 1);
    user->addWidget(lunarCheck);
    user->addWidget(addButton);
    user->addWidget(removeButton);

    okButton = button(QStringLiteral("确定"), QStringLiteral("okButton"), this);
    okButton->setDefault(true);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(pickPhraseButton);
    bottom->addStretch(1);
    bottom->addWidget(okButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pageTabs);
    layout->addWidget(holidayGrid, 1);
    layout->addWidget(userPanel);
    layout->addLayout(bottom);
    resize(640, 420);

    // Switching tabs reloads the new page from its first row; setPage to the page already shown
    // emits nothing and so does not reload.
    connect(pageTabs, &QTabBar::currentChanged, this, [this] { guarded([this] { reload(0); }); });
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        // Only edits in the greeting column are stored, and changes made while reload fills the
        // model are skipped through m_loading.
        if (!m_loading && item->column() == GreetingColumn)
            greetingEdited(item->row(), item->text());
    });
    connect(pickPhraseButton, &QPushButton::clicked, this, &Tfrm_setjrzf::pickPhrase);
    connect(addButton, &QPushButton::clicked, this, &Tfrm_setjrzf::addHoliday);
    connect(removeButton, &QPushButton::clicked, this, &Tfrm_setjrzf::removeHoliday);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    guarded([this] { reload(0); });
}

HolidayTable::Page Tfrm_setjrzf::page() const
{
    // The tab index is cast straight to the enum, so the tab order added in the constructor must
    // follow HolidayTable::Page's values.
    return HolidayTable::Page(pageTabs->currentIndex());
}

void Tfrm_setjrzf::setPage(HolidayTable::Page page)
{
    pageTabs->setCurrentIndex(int(page));
}

qint64 Tfrm_setjrzf::currentHolidayId() const
{
    const int row = holidayGrid->currentIndex().row();
    return row >= 0 && row < m_model->rowCount() ? m_model->item(row, 0)->data(KeyRole).toLongLong() : 0;
}

bool Tfrm_setjrzf::selectHoliday(qint64 id)
{
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->item(r, 0)->data(KeyRole).toLongLong() == id) {
            // Makes the greeting cell current, not column 0, so the row is ready for typing.
            holidayGrid->setCurrentIndex(m_model->index(r, GreetingColumn));
            return true;
        }
    return false;
}

void Tfrm_setjrzf::guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const VelaroError &e) {
        m_prompter.information(e.text());
    }
}

void Tfrm_setjrzf::reload(qint64 keepId)
{
    const int oldRow = holidayGrid->currentIndex().row();
    // The add and remove panel is shown only on the user's own page.
    userPanel->setVisible(page() == HolidayTable::UserPage);
    m_loading = true;
    m_model->removeRows(0, m_model->rowCount());
    for (const HolidayTable::Holiday &h : m_holidays.rows(page())) {
        auto *month = readOnly(QString::number(h.month));
        month->setData(h.id, KeyRole);
        m_model->appendRow(
            {month, readOnly(QString::number(h.day)), readOnly(h.name), new QStandardItem(h.greeting)});
    }
    m_loading = false;
    if (m_model->rowCount() == 0)
        return;
    // keepId 0 goes to the first row; a key that is gone keeps the row position: with 5 rows and
    // row 4 current, removing it leaves 4 rows and qBound(0, 4, 3) picks row 3. An empty page
    // returns above with no current row.
    if (keepId == 0 || !selectHoliday(keepId))
        holidayGrid->setCurrentIndex(
            m_model->index(qBound(0, keepId == 0 ? 0 : oldRow, m_model->rowCount() - 1), GreetingColumn));
}

void Tfrm_setjrzf::greetingEdited(int row, const QString &text)
{
    // The key comes from the row's column-0 item; a VelaroError while storing is shown as a
    // message.
    const qint64 id = m_model->item(row, 0)->data(KeyRole).toLongLong();
    guarded([&] { m_holidays.setGreeting(id, text); });
}

void Tfrm_setjrzf::pickPhrase()
{
    const int row = holidayGrid->currentIndex().row();
    // Needs a current row with a non-blank holiday name; otherwise no picker opens.
    if (row < 0 || row >= m_model->rowCount() || m_model->item(row, NameColumn)->text().trimmed().isEmpty())
        return;
    const qint64 id = currentHolidayId();
    Tfrm_rcyy picker(m_phrases, m_prompter, this);
    // Uses execDialog when it is set, else runs the picker modally; only an accepted picker
    // changes the greeting.
    const int result = execDialog ? execDialog(&picker) : picker.exec();
    if (result != QDialog::Accepted)
        return;
    guarded([&] {
        // Stores the picker's memo text (CR LF line breaks), then reloads so the grid shows it
        // with the same holiday current.
        m_holidays.setGreeting(id, picker.contentText());
        reload(id);
    });
}

void Tfrm_setjrzf::addHoliday()
{
    guarded([this] {
        if (const auto key = m_holidays.addHoliday(monthSpin->value(), daySpin->value(), nameEdit->text(),
                                                   lunarCheck->isChecked())) {
            // The name is cleared only when the table returned a key, so a rejected entry stays in
            // the edit; the page then moves to the new holiday.
            nameEdit->clear();
            reload(*key);
        }
    });
}

void Tfrm_setjrzf::removeHoliday()
{
    const qint64 id = currentHolidayId();
    if (id == 0)
        return;
    guarded([&] {
        // The removed key is no longer found on reload, so the row position is kept.
        if (m_holidays.removeHoliday(id))
            reload(id);
    });
}
