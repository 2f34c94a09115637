/*
 * Builds the phrase dialog and keeps its two lists in step with the phrase library: the category
 * list drives the phrase list, and the phrase list fills the memo. Each edit button calls the
 * library inside guarded(), which turns a VelaroError into a message, and on success reloads the
 * affected list with the key to land on. A reload rebuilds its model under a signal blocker, sets
 * the current row, then calls showCategory or showPhrase once itself. So a category change always
 * reloads the phrases, and a phrase change always refills the memo. Each item carries its key in
 * KeyRole, and 0 stands for no current row.
 */
#include "calendar/ui/u_rcyy.h"
#include "calendar/PhraseLibrary.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Holds the library key of a row's item; rows are found by this value rather than by their text,
// so renamed or equally named entries are still told apart.
constexpr int KeyRole = Qt::UserRole + 1;
// A phrase's whole text; the list shows it on one line.
constexpr int TextRole = Qt::UserRole + 2;

// Both lists share this setup: no editing in place, one whole row selectable at a time, no row
// numbers, and the single column stretched to the width with its text kept to one line.
QTableView *readOnlyGrid(QStandardItemModel *model, const QString &name, const QString &hint, QWidget *parent)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(name);
    grid->setModel(model);
    grid->setToolTip(hint);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setWordWrap(false);
    return grid;
}

// Buttons are not auto-default, so pressing Enter in the category edit does not fire whichever
// button last had focus; only the button made default explicitly answers Enter.
QPushButton *button(const QString &caption, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// The row whose key is given; else the row where it was, kept within the list.
int rowOf(const QStandardItemModel *model, qint64 key, int oldRow)
{
    // Example: keys 5, 7, 9 with row 1 current; after 7 is removed the list is 5, 9, key 7 is not
    // found, and qBound(0, 1, 1) gives row 1, the entry with key 9. With oldRow -1 (nothing
    // current yet) the first row is taken, and an empty list gives -1 so callers clear the current
    // index.
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->item(r)->data(KeyRole).toLongLong() == key)
            return r;
    return model->rowCount() == 0 ? -1 : qBound(0, oldRow, model->rowCount() - 1);
}

// Reads the key stored on the current row, 0 when there is none; the edit methods test for 0
// before calling the library.
qint64 keyAt(const QTableView *grid, const QStandardItemModel *model)
{
    const int row = grid->currentIndex().row();
    return row >= 0 && row < model->rowCount() ? model->item(row)->data(KeyRole).toLongLong() : 0;
}

} // namespace

Tfrm_rcyy::Tfrm_rcyy(PhraseLibrary &library, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_library(library), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("常用短语"));
    setModal(true);

    // Single-column models owned by the dialog; the grids only show them and the reload methods
    // refill them.
    m_categories = new QStandardItemModel(0, 1, this);
    m_categories->setHorizontalHeaderLabels({QStringLiteral("分类")});
    m_phrases = new QStandardItemModel(0, 1, this);
    m_phrases->setHorizontalHeaderLabels({QStringLiteral("内容")});

    categoryGroup = new QGroupBox(QStringLiteral("分类"), this);
    categoryGroup->setObjectName(QStringLiteral("categoryGroup"));
    // A right-click opens categoryMenu through the custom context menu connected below; its delete
    // action runs the same removeCategory as the 删除 button.
    categoryGrid = readOnlyGrid(m_categories, QStringLiteral("categoryGrid"), QStringLiteral("右键菜单删除"),
                                categoryGroup);
    categoryGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    categoryMenu = new QMenu(this);
    categoryMenu->setObjectName(QStringLiteral("categoryMenu"));
    categoryDeleteAction = categoryMenu->addAction(QStringLiteral("删除(&D)"));
    categoryDeleteAction->setObjectName(QStringLiteral("categoryDeleteAction"));
    categoryEdit = new QLineEdit(categoryGroup);
    categoryEdit->setObjectName(QStringLiteral("categoryEdit"));
    categoryEdit->setMaxLength(50);
    addCategoryButton = button(QStringLiteral("增加"), QStringLiteral("addCategoryButton"), categoryGroup);
    renameCategoryButton =
        button(QStringLiteral("修改"), QStringLiteral("renameCategoryButton"), categoryGroup);
    removeCategoryButton =
        button(QStringLiteral("删除"), QStringLiteral("removeCategoryButton"), categoryGroup);
    auto *categoryButtons = new QHBoxLayout;
    categoryButtons->addWidget(addCategoryButton);
    categoryButtons->addWidget(renameCategoryButton);
    categoryButtons->addWidget(removeCategoryButton);
    auto *left = new QVBoxLayout(categoryGroup);
    left->addWidget(categoryGrid, 1);
    left->addWidget(categoryEdit);
    left->addLayout(categoryButtons);

    phraseGroup = new QGroupBox(QStringLiteral("短语列表"), this);
    phraseGroup->setObjectName(QStringLiteral("phraseGroup"));
    phraseGrid =
        readOnlyGrid(m_phrases, QStringLiteral("phraseGrid"), QStringLiteral("双击选择"), phraseGroup);
    (new QVBoxLayout(phraseGroup))->addWidget(phraseGrid);

    contentGroup = new QGroupBox(QStringLiteral("详细内容"), this);
    contentGroup->setObjectName(QStringLiteral("contentGroup"));
    contentEdit = new QPlainTextEdit(contentGroup);
    contentEdit->setObjectName(QStringLiteral("contentEdit"));
    editGroup = new QGroupBox(QStringLiteral("编辑操作"), contentGroup);
    editGroup->setObjectName(QStringLiteral("editGroup"));
    changePhraseButton = button(QStringLiteral("修改"), QStringLiteral("changePhraseButton"), editGroup);
    addPhraseButton = button(QStringLiteral("增加"), QStringLiteral("addPhraseButton"), editGroup);
    removePhraseButton = button(QStringLiteral("删除"), QStringLiteral("removePhraseButton"), editGroup);
    auto *editButtons = new QVBoxLayout(editGroup);
    editButtons->addWidget(changePhraseButton);
    editButtons->addWidget(addPhraseButton);
    editButtons->addWidget(removePhraseButton);
    editButtons->addStretch(1);
    auto *content = new QHBoxLayout(contentGroup);
    content->addWidget(contentEdit, 1);
    content->addWidget(editGroup);

    selectButton = button(QStringLiteral("选择(&S)"), QStringLiteral("selectButton"), this);
    // selectButton is the dialog's default, so Enter in the category edit accepts the dialog with
    // the memo's current text.
    selectButton->setDefault(true);
    cancelButton = button(QStringLiteral("取消(&C)"), QStringLiteral("cancelButton"), this);
    auto *edge = new QVBoxLayout;
    edge->addWidget(selectButton);
    edge->addWidget(cancelButton);
    edge->addStretch(1);

    auto *right = new QVBoxLayout;
    right->addWidget(phraseGroup, 3);
    right->addWidget(contentGroup, 2);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(categoryGroup, 2);
    layout->addLayout(right, 5);
    layout->addLayout(edge);
    resize(720, 460);

    // currentRowChanged is blocked during reloads, so these two lambdas react only to the user
    // moving the current row.
    connect(categoryGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showCategory(current.row()); });
    connect(phraseGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showPhrase(current.row()); });
    connect(categoryGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { categoryMenu->popup(categoryGrid->viewport()->mapToGlobal(at)); });
    connect(categoryDeleteAction, &QAction::triggered, this, &Tfrm_rcyy::removeCategory);
    connect(addCategoryButton, &QPushButton::clicked, this, &Tfrm_rcyy::addCategory);
    connect(renameCategoryButton, &QPushButton::clicked, this, &Tfrm_rcyy::renameCategory);
    connect(removeCategoryButton, &QPushButton::clicked, this, &Tfrm_rcyy::removeCategory);
    connect(addPhraseButton, &QPushButton::clicked, this, &Tfrm_rcyy::addPhrase);
    connect(changePhraseButton, &QPushButton::clicked, this, &Tfrm_rcyy::changePhrase);
    connect(removePhraseButton, &QPushButton::clicked, this, &Tfrm_rcyy::removePhrase);
    // A double-click accepts at once; the click that began it has already made the row current, so
    // showPhrase has put its text in the memo that contentText returns.
    connect(phraseGrid, &QAbstractItemView::doubleClicked, this, &QDialog::accept);
    connect(selectButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Runs after every connection is made; with no current row yet, oldRow is -1, so unless a row
    // carries key 0, rowOf settles on row 0 and that category's phrases load too.
    guarded([this] { reloadCategories(0); });
}

QString Tfrm_rcyy::contentText() const
{
    QString s = contentEdit->toPlainText();
    // The memo uses bare line feeds and callers get CR LF: memo "ab\ncd" becomes "ab\r\ncd", the
    // inverse of the conversion in showPhrase.
    s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return s;
}

qint64 Tfrm_rcyy::currentCategoryId() const
{
    return keyAt(categoryGrid, m_categories);
}

qint64 Tfrm_rcyy::currentPhraseId() const
{
    return keyAt(phraseGrid, m_phrases);
}

// Only VelaroError is caught and shown through the prompter; any reload placed after the throwing
// library call inside fn is skipped.
void Tfrm_rcyy::guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const VelaroError &e) {
        m_prompter.information(e.text());
    }
}

void Tfrm_rcyy::reloadCategories(qint64 categoryId)
{
    // Read before the rows are cleared, because emptying the model drops the current index.
    const int oldRow = categoryGrid->currentIndex().row();
    {
        // Blocks currentRowChanged while the model is emptied and refilled, so the phrases are not
        // rebuilt for each passing current row; showCategory runs once at the end instead.
        const QSignalBlocker quiet(categoryGrid->selectionModel());
        m_categories->removeRows(0, m_categories->rowCount());
        for (const PhraseLibrary::Category &c : m_library.categories()) {
            auto *item = new QStandardItem(c.name);
            item->setData(c.id, KeyRole);
            m_categories->appendRow(item);
        }
    }
    // As in a data set, a list with rows always has a current one.
    const int row = rowOf(m_categories, categoryId, oldRow);
    {
        const QSignalBlocker quiet(categoryGrid->selectionModel());
        // The current row must be set before showCategory, because reloadPhrases takes the
        // category key from the grid's current index.
        categoryGrid->setCurrentIndex(row < 0 ? QModelIndex() : m_categories->index(row, 0));
    }
    // Called even for -1: the name edit then keeps its text, and reloadPhrases, finding no
    // category, leaves the phrase list empty.
    showCategory(row);
}

void Tfrm_rcyy::showCategory(int row)
{
    if (row >= 0 && row < m_categories->rowCount())
        categoryEdit->setText(m_categories->item(row)->text());
    // Always reloads from phrase key 0, so a category switch starts at the top of the new list
    // instead of trying to keep a row from the previous category.
    guarded([this] { reloadPhrases(0); });
}

void Tfrm_rcyy::reloadPhrases(qint64 phraseId)
{
    // oldRow matters only when a phrase key is given but is no longer found, as after
    // removePhrase.
    const int oldRow = phraseGrid->currentIndex().row();
    const qint64 category = currentCategoryId();
    {
        const QSignalBlocker quiet(phraseGrid->selectionModel());
        m_phrases->removeRows(0, m_phrases->rowCount());
        // Category 0 means no current category, and the phrase list stays empty.
        if (category != 0)
            for (const PhraseLibrary::Phrase &p : m_library.phrases(category)) {
                // One line per phrase in the list; the memo shows it whole.
                QString line = p.text;
                // CR LF is replaced first, then any lone LF, so "a\r\nb" becomes "a b" rather than
                // "a  b"; the unchanged text goes to the tooltip and TextRole.
                line.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
                    .replace(QLatin1Char('\n'), QLatin1Char(' '));
                auto *item = new QStandardItem(line);
                item->setData(p.id, KeyRole);
                item->setData(p.text, Qt::ToolTipRole);
                item->setData(p.text, TextRole);
                m_phrases->appendRow(item);
            }
    }
    // Key 0 starts at the top (row 0, or -1 when empty); any other key is searched for, and if it
    // is gone rowOf falls back to the old row, clamped.
    const int row = phraseId == 0 ? (m_phrases->rowCount() > 0 ? 0 : -1) : rowOf(m_phrases, phraseId, oldRow);
    {
        const QSignalBlocker quiet(phraseGrid->selectionModel());
        phraseGrid->setCurrentIndex(row < 0 ? QModelIndex() : m_phrases->index(row, 0));
    }
    showPhrase(row);
}

void Tfrm_rcyy::showPhrase(int row)
{
    // An empty list leaves the memo as it is: what the user typed there is what "选择" hands over.
    if (row < 0 || row >= m_phrases->rowCount())
        return;
    // Reads TextRole, not the one-line display text, and turns CR LF back into the memo's bare
    // line breaks.
    QString text = m_phrases->item(row)->data(TextRole).toString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    contentEdit->setPlainText(text);
}

void Tfrm_rcyy::addCategory()
{
    guarded([this] {
        // The library returns a key on success; the category list is then reloaded onto the new
        // category, which also reloads its phrases.
        if (const auto key = m_library.addCategory(categoryEdit->text()))
            reloadCategories(*key);
    });
}

void Tfrm_rcyy::renameCategory()
{
    // The key is read before guarded, so with no current category the method returns without
    // calling the library; the new name comes from categoryEdit, which showCategory filled with
    // the current name.
    const qint64 id = currentCategoryId();
    if (id == 0)
        return;
    guarded([&] {
        if (m_library.renameCategory(id, categoryEdit->text()))
            reloadCategories(id);
    });
}

void Tfrm_rcyy::removeCategory()
{
    const qint64 id = currentCategoryId();
    if (id == 0)
        return;
    guarded([&] {
        // Reloading with the removed key keeps the row position: the next category takes its
        // place, or the previous one when the last was removed.
        if (m_library.removeCategory(id))
            reloadCategories(id);
    });
}

void Tfrm_rcyy::addPhrase()
{
    guarded([this] {
        // The phrase goes under the current category with the memo's text in CR LF form, and the
        // phrase list then moves onto it.
        if (const auto key = m_library.addPhrase(currentCategoryId(), contentText()))
            reloadPhrases(*key);
    });
}

void Tfrm_rcyy::changePhrase()
{
    const qint64 id = currentPhraseId();
    if (id == 0)
        return;
    guarded([&] {
        // Overwrites the current phrase with the memo text; reloading with its key keeps the same
        // phrase current.
        if (m_library.changePhrase(id, contentText()))
            reloadPhrases(id);
    });
}

void Tfrm_rcyy::removePhrase()
{
    const qint64 id = currentPhraseId();
    if (id == 0)
        return;
    guarded([&] {
        // As with categories, the removed key is not found on reload, so the phrase now at the old
        // row position becomes current.
        if (m_library.removePhrase(id))
            reloadPhrases(id);
    });
}
