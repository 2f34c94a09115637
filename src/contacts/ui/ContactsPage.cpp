/*
 * Builds the contact page: a folder tree on the left, and a tickable contact table with buttons on
 * the right, with a right-click menu for each. The tree is filled from ContactBook's folder list
 * keyed by folder code, and selecting a folder sets the table's condition. Change signals from
 * ContactRecords, ContactBook and ContactFolders lead to ReloadTree(), which recounts, rebuilds
 * the tree and reloads the table. Menu actions go through guarded(), which turns a VelaroError
 * into a message. Backup upload and download run CardBackup work on a worker thread behind a
 * progress dialog, sharing a cancel flag.
 */
#include "contacts/ui/ContactsPage.h"
#include "common/Clock.h"
#include "common/DragTypes.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "contacts/ContactBook.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactListModel.h"
#include "contacts/ContactRecords.h"
#include "contacts/ui/EditUserFieldFrm.h"
#include "contacts/ui/QueryCardsFrm.h"
#include "contacts/ui/SelectCopyToDirFrm.h"
#include "contacts/ui/U_exp.h"
#include "contacts/ui/u_modifyMP.h"
#include "store/SchemaManager.h"
#include "store/dm.h"
#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <QtDebug>

FolderTreeView::FolderTreeView(QWidget *parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

QString FolderTreeView::selectedCode() const
{
    return currentIndex().data(CodeRole).toString();
}

void FolderTreeView::mousePressEvent(QMouseEvent *e)
{
    // A right click picks the folder its menu will act on.
    if (e->button() == Qt::RightButton) {
        const QModelIndex i = indexAt(e->position().toPoint());
        if (i.isValid())
            setCurrentIndex(i);
    }
    QTreeView::mousePressEvent(e);
}

// Replaces the view's own drag, so the only payload is the selected folder's code under
// folderCodeMimeType(); with no folder selected nothing is dragged.
void FolderTreeView::startDrag(Qt::DropActions)
{
    const QString code = selectedCode();
    if (code.isEmpty())
        return;
    auto *mime = new QMimeData;
    mime->setData(folderCodeMimeType(), code.toUtf8());
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

bool FolderTreeView::acceptsFolderDrag(const QMimeData *mime) const
{
    // Only this tree's own drags move folders, and the system folders stay where they are.
    return mime && mime->hasFormat(folderCodeMimeType()) &&
           !ContactFolders::isSystemFolder(QString::fromUtf8(mime->data(folderCodeMimeType())));
}

void FolderTreeView::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->source() == this && acceptsFolderDrag(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void FolderTreeView::dragMoveEvent(QDragMoveEvent *e)
{
    // Hovering over empty space below the folders is refused, as there is no folder there to drop
    // into.
    if (e->source() == this && acceptsFolderDrag(e->mimeData()) && indexAt(e->position().toPoint()).isValid())
        e->acceptProposedAction();
    else
        e->ignore();
}

void FolderTreeView::dropEvent(QDropEvent *e)
{
    const QModelIndex target = indexAt(e->position().toPoint());
    if (e->source() != this || !acceptsFolderDrag(e->mimeData()) || !target.isValid()) {
        e->ignore();
        return;
    }
    // The drop is reported as a copy; the folder is moved by whoever handles moveRequested, not by
    // the drag.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    const QString code = QString::fromUtf8(e->mimeData()->data(folderCodeMimeType()));
    const QString destination = target.data(CodeRole).toString();
    // After the drag's own event loop has ended: the move reloads this tree.
    QMetaObject::invokeMethod(
        this, [this, code, destination] { emit moveRequested(code, destination); }, Qt::QueuedConnection);
}

ContactsPage::ContactsPage(TDataM &dm, ContactFolders &folders, ContactBook &book, ContactRecords &records,
                           ContactFields &fields, QWidget *parent)
    : QWidget(parent), m_dm(dm), m_folders(folders), m_book(book), m_records(records), m_fields(fields),
      m_prompter(dm.prompter())
{
    setObjectName(QStringLiteral("cardsPage"));
    m_cardBackup = std::make_unique<CardBackup>(dm, folders, fields);
    // When the session has no customer number, the account name is empty, and uploadCards() and
    // downloadCards() then show the not-logged-in text.
    backupAccount = [this] {
        const TSessionInfo s = m_dm.sms().session();
        return CardBackup::Account{s.CustomerNo.isEmpty() ? QString() : s.LoginName, s.Password};
    };
    auto *v = new QVBoxLayout(this);
    auto *split = new QSplitter(Qt::Horizontal, this);

    groupTree = new FolderTreeView(split);
    groupTree->setObjectName(QStringLiteral("groupTree"));
    groupTree->setToolTip(treeHint());
    m_treeModel = new QStandardItemModel(this);
    groupTree->setModel(m_treeModel);

    auto *right = new QWidget(split);
    auto *rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    contacts = new ContactListModel(dm, this);
    contactList = new QTableView(right);
    contactList->setObjectName(QStringLiteral("contactList"));
    contactList->setModel(contacts);
    contactList->setSelectionBehavior(QAbstractItemView::SelectRows);
    contactList->setSelectionMode(QAbstractItemView::SingleSelection);
    contactList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    contactList->setContextMenuPolicy(Qt::CustomContextMenu);
    contactList->verticalHeader()->hide();
    contactList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    contactList->verticalHeader()->setDefaultSectionSize(contactList->fontMetrics().height() + 6);
    contactList->horizontalHeader()->setSectionsMovable(true);
    contactList->horizontalHeader()->setHighlightSections(true);
    // Sort indicator -1 starts the table in the model's own order until a header is clicked.
    contactList->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    contactList->setSortingEnabled(true);
    rv->addWidget(contactList, 1);

    auto *buttons = new QHBoxLayout;
    auto button = [&](const char *name, const QString &text) {
        auto *b = new QPushButton(text, right);
        b->setObjectName(QLatin1String(name));
        buttons->addWidget(b);
        return b;
    };
    addToRecipientsButton = button("addToRecipientsButton", QStringLiteral("添加到接收号码(&A)"));
    deleteTickedButton = button("deleteTickedButton", QStringLiteral("删除(&D)"));
    searchButton = button("searchButton", QStringLiteral("查找(&L)"));
    copyTickedButton = button("copyTickedButton", QStringLiteral("复制到其他类别(&S)"));
    buttons->addStretch(1);
    tickAllCheck = new QCheckBox(QStringLiteral("全部"), right);
    tickAllCheck->setObjectName(QStringLiteral("tickAllCheck"));
    invertTicksCheck = new QCheckBox(QStringLiteral("反选"), right);
    invertTicksCheck->setObjectName(QStringLiteral("invertTicksCheck"));
    buttons->addWidget(tickAllCheck);
    buttons->addWidget(invertTicksCheck);
    rv->addLayout(buttons);

    split->addWidget(groupTree);
    split->addWidget(right);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    v->addWidget(split, 1);
    hideDetailsCheck =
        new QCheckBox(QStringLiteral("不显示详细用户资料(大数据量时可避免显示过程过于耗时)"), this);
    hideDetailsCheck->setObjectName(QStringLiteral("hideDetailsCheck"));
    v->addWidget(hideDetailsCheck);

    buildTreeMenu();
    buildListMenu();

    // currentChanged also fires while loadTree() clears and refills the model; folderChanged()
    // ignores those signals through m_reloading.
    connect(groupTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { folderChanged(); });
    connect(groupTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        // Functions nobody has plugged in yet are shown, but cannot be chosen.
        importAction->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&ContactsPage::importRequested)));
        treeMenu->exec(groupTree->viewport()->mapToGlobal(p));
    });
    connect(groupTree, &FolderTreeView::moveRequested, this,
            [this](const QString &code, const QString &dest) {
                // A VelaroError from the move becomes a message instead of escaping the queued
                // call.
                guarded([&] { m_folders.MoveInto(code, dest); });
            });
    connect(groupTree, &QAbstractItemView::doubleClicked, this, [this] { addFolderToRecipients(); });
    connect(contactList, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        const QModelIndex i = contactList->indexAt(p);
        if (i.isValid())
            contactList->setCurrentIndex(i);
        listMenu->exec(contactList->viewport()->mapToGlobal(p));
    });
    connect(contactList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.isValid())
            guarded([&] { editContact(contacts->idAt(i.row())); });
    });
    // Unticking the box loads the selected folder again. Ticking it leaves the list as it is, and
    // folderChanged() then loads nothing on later folder changes.
    connect(hideDetailsCheck, &QCheckBox::toggled, this, [this](bool hidden) {
        if (!hidden)
            folderChanged();
    });
    // setAllTicked follows every toggle, while invertTicks listens to clicked, which setChecked()
    // does not emit; folderChanged() relies on this when it clears both boxes.
    connect(tickAllCheck, &QCheckBox::toggled, contacts, &ContactListModel::setAllTicked);
    connect(invertTicksCheck, &QCheckBox::clicked, contacts, &ContactListModel::invertTicks);
    connect(addToRecipientsButton, &QPushButton::clicked, this, [this] { addTickedToRecipients(); });
    connect(deleteTickedButton, &QPushButton::clicked, this, [this] { deleteTickedContacts(); });
    connect(searchButton, &QPushButton::clicked, this, [this] { guarded([this] { searchContacts(); }); });
    connect(copyTickedButton, &QPushButton::clicked, this,
            [this] { guarded([this] { copyTickedContacts(); }); });
    // Any stored change to contacts, folders or the book reloads the whole tree, so the folder
    // counts stay current; a change of fields only rebuilds the columns.
    connect(&m_records, &ContactRecords::contactsChanged, this, &ContactsPage::ReloadTree);
    connect(&m_fields, &ContactFields::fieldsChanged, this, &ContactsPage::RefreshContactColumns);
    connect(&m_folders, &ContactFolders::treeChanged, this, &ContactsPage::ReloadTree);
    connect(&m_folders, &ContactFolders::folderMoved, this,
            [this](const QString &code) { selectFolder(code); });
    connect(&m_book, &ContactBook::contactsChanged, this, &ContactsPage::ReloadTree);
}

ContactsPage::~ContactsPage() = default;

QString ContactsPage::treeHint()
{
    return QStringLiteral("名片夹管理区\r\n  1、 可用右键选择功能菜单\r\n  2、 可以拖动到发送号码处\r\n  "
                          "将名片夹下所有的号码带\r\n  到发送区\r\n");
}

// Every menu entry runs under guarded(), so a VelaroError raised by an action is shown as a
// message.
QAction *ContactsPage::addMenuItem(QMenu *menu, const QString &text, const std::function<void()> &fn)
{
    QAction *a = menu->addAction(text);
    connect(a, &QAction::triggered, this, [this, fn] { guarded(fn); });
    return a;
}

// The same three contact entries head both the tree menu and the list menu. Edit and delete act on
// the table's current row and do nothing without one.
void ContactsPage::addContactItems(QMenu *menu)
{
    addMenuItem(menu, QStringLiteral("新建名片"), [this] { newContact(); });
    addMenuItem(menu, QStringLiteral("编辑名片"), [this] {
        if (const qint64 id = focusedContactId())
            editContact(id);
    });
    addMenuItem(menu, QStringLiteral("删除名片"), [this] { deleteFocusedContact(); });
    menu->addSeparator();
}

void ContactsPage::buildTreeMenu()
{
    treeMenu = new QMenu(this);
    treeMenu->setObjectName(QStringLiteral("treeMenu"));
    auto add = [this](const QString &text, const std::function<void()> &fn) {
        return addMenuItem(treeMenu, text, fn);
    };
    addContactItems(treeMenu);
    add(QStringLiteral("增加同级名片夹"), [this] { addSiblingFolder(); });
    add(QStringLiteral("增加子名片夹"), [this] { addChildFolder(); });
    add(QStringLiteral("删除名片夹"), [this] { deleteFolder(); });
    add(QStringLiteral("编辑名片夹"), [this] { renameFolder(); });
    treeMenu->addSeparator();
    add(QStringLiteral("移动名片夹至顶级"), [this] { moveFolderToTop(); });
    treeMenu->addSeparator();
    uploadAction = add(QStringLiteral("上传名片数据"), [this] { uploadCards(); });
    downloadAction = add(QStringLiteral("下载名片数据"), [this] { downloadCards(); });
    treeMenu->addSeparator();
    importAction = add(QStringLiteral("导入名片数据"), [this] { emit importRequested(); });
    exportAction = add(QStringLiteral("备份名片数据"), [this] { exportCards(); });
    treeMenu->addSeparator();
    // The default action does the same as a double click on a folder.
    treeMenu->setDefaultAction(
        add(QStringLiteral("本类别所有号码加入接收号码列表"), [this] { addFolderToRecipients(); }));
}

void ContactsPage::buildListMenu()
{
    listMenu = new QMenu(this);
    listMenu->setObjectName(QStringLiteral("listMenu"));
    addContactItems(listMenu);
    addMenuItem(listMenu, QStringLiteral("查找..."), [this] { searchContacts(); });
    addMenuItem(listMenu, QStringLiteral("显示当前类别全部名片"), [this] { showCurrentFolder(); });
    addMenuItem(listMenu, QStringLiteral("显示所有类别全部名片"), [this] { showAllFolders(); });
}

// Only VelaroError is caught, and its text goes to the prompter as information; other exceptions
// pass on.
void ContactsPage::guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const VelaroError &e) {
        m_prompter.information(e.text());
    }
}

QString ContactsPage::selectedFolderName() const
{
    const QModelIndex i = groupTree->currentIndex();
    return i.isValid() ? i.data(FolderTreeView::NameRole).toString() : QString();
}

bool ContactsPage::selectFolder(const QString &code)
{
    // Looks at all depths for the first item whose code equals the given code exactly. When none
    // is found it returns false and leaves the selection unchanged.
    const QModelIndexList found = m_treeModel->match(m_treeModel->index(0, 0), FolderTreeView::CodeRole, code,
                                                     1, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty())
        return false;
    groupTree->setCurrentIndex(found.first());
    groupTree->scrollTo(found.first());
    return true;
}

void ContactsPage::loadTree()
{
    // The selected code and the expanded codes are read before clear() destroys the items, so the
    // new tree can restore both by code.
    const QString keep = selectedCode();
    const auto folders = m_book.LoadFolders(m_noSystem);
    // The folders the user opened stay open across the reload.
    QSet<QString> expanded;
    std::function<void(const QModelIndex &)> collect = [&](const QModelIndex &parent) {
        for (int r = 0; r < m_treeModel->rowCount(parent); ++r) {
            const QModelIndex i = m_treeModel->index(r, 0, parent);
            if (groupTree->isExpanded(i)) {
                expanded.insert(i.data(FolderTreeView::CodeRole).toString());
                collect(i);
            }
        }
    };
    collect({});
    // Only the very first fill, when the model was still empty, expands the top level.
    const bool first = m_treeModel->rowCount() == 0;
    // m_reloading stays true until the current index is set again, so the currentChanged signals
    // during the rebuild load no contacts; ReloadTree() decides what to load afterwards.
    m_reloading = true;
    m_treeModel->clear();
    QHash<QString, QStandardItem *> byCode;
    byCode.reserve(qsizetype(folders.size()));
    // Codes in order: a parent is always made before its children.
    for (const ContactBook::Folder &f : folders) {
        auto *item = new QStandardItem(f.label());
        item->setData(f.code, FolderTreeView::CodeRole);
        item->setData(f.name, FolderTreeView::NameRole);
        item->setEditable(false);
        // A parent code that has not been seen yet puts the folder at the top level.
        QStandardItem *parent = byCode.value(f.parent);
        (parent ? parent : m_treeModel->invisibleRootItem())->appendRow(item);
        byCode.insert(f.code, item);
    }
    if (first)
        groupTree->expandToDepth(0);
    for (const QString &code : expanded)
        if (QStandardItem *item = byCode.value(code))
            groupTree->expand(item->index());
    // The previous folder is selected again if it still exists. Otherwise the first top-level
    // folder is selected, e.g. after the selected folder was deleted.
    if (!keep.isEmpty() && byCode.contains(keep)) {
        const QModelIndex i = byCode.value(keep)->index();
        groupTree->setCurrentIndex(i);
        groupTree->scrollTo(i);
    } else if (m_treeModel->rowCount() > 0) {
        groupTree->setCurrentIndex(m_treeModel->index(0, 0));
    }
    m_reloading = false;
}

void ContactsPage::ReloadTree()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Counts are recalculated before loadTree() reads the folders. The table then reloads with
        // its current condition, or loads the selected folder if it was never loaded.
        m_folders.RecountFolders();
        loadTree();
        if (contacts->isLoaded())
            contacts->reload();
        else
            folderChanged();
    } catch (const VelaroError &e) {
        // The tree keeps what it showed; the next change reloads it again.
        m_reloading = false;
        qWarning().noquote() << "contact tree reload:" << e.text();
    }
    // This line is reached on both paths, because the catch keeps a VelaroError from skipping the
    // restore of the wait cursor.
    QApplication::restoreOverrideCursor();
}

void ContactsPage::RebuildContactColumns()
{
    // Custom column names come from the schema and follow the fixed columns, each starting 100
    // pixels wide; repaints are held off while the columns change.
    QStringList names;
    for (const auto &c : m_dm.schema().customColumns())
        names << c.first;
    contactList->setUpdatesEnabled(false);
    contacts->setCustomColumns(names);
    for (int c = ContactListModel::fixedColumns().size(); c < contacts->columnCount(); ++c)
        contactList->setColumnWidth(c, 100);
    contactList->setUpdatesEnabled(true);
}

void ContactsPage::RefreshContactColumns()
{
    RebuildContactColumns();
    if (contacts->isLoaded())
        guarded([this] { contacts->reload(); });
}

void ContactsPage::folderChanged()
{
    // Nothing loads while the tree is being rebuilt or while details are hidden; with no folder
    // selected, the table keeps its rows.
    if (m_reloading || hideDetailsCheck->isChecked())
        return;
    const QString code = selectedCode();
    if (code.isEmpty())
        return;
    guarded([&] { contacts->setCondition(ContactListModel::folderCondition(code)); });
    // The tick-all box is cleared without emitting toggled, so setAllTicked(false) does not run on
    // the newly loaded list.
    tickAllCheck->blockSignals(true);
    tickAllCheck->setChecked(false);
    tickAllCheck->blockSignals(false);
    invertTicksCheck->setChecked(false);
}

void ContactsPage::addSiblingFolder()
{
    // Unlike the other folder actions, this one passes the code on even when it is empty.
    m_folders.AddSibling(selectedCode());
}

void ContactsPage::addChildFolder()
{
    if (!selectedCode().isEmpty())
        m_folders.AddChild(selectedCode());
}

void ContactsPage::deleteFolder()
{
    if (!selectedCode().isEmpty())
        m_folders.DeleteFolder(selectedCode());
}

void ContactsPage::renameFolder()
{
    if (!selectedCode().isEmpty())
        m_folders.RenameFolder(selectedCode());
}

void ContactsPage::moveFolderToTop()
{
    if (!selectedCode().isEmpty())
        m_folders.MoveToTop(selectedCode());
}

void ContactsPage::showCurrentFolder()
{
    if (!selectedCode().isEmpty())
        contacts->setCondition(ContactListModel::folderCondition(selectedCode()));
}

void ContactsPage::showAllFolders()
{
    // An empty condition is set for the list of all folders; with no folders in the tree, nothing
    // changes.
    if (m_treeModel->rowCount() > 0)
        contacts->setCondition({});
}

void ContactsPage::addFolderToRecipients()
{
    if (!selectedCode().isEmpty())
        emit folderNumbersRequested(selectedCode());
}

void ContactsPage::addTickedToRecipients()
{
    const std::vector<qint64> ids = contacts->tickedIds();
    if (!ids.empty())
        emit contactsToRecipientsRequested(ids);
}

qint64 ContactsPage::focusedContactId() const
{
    const QModelIndex i = contactList->currentIndex();
    return i.isValid() ? contacts->idAt(i.row()) : 0;
}

void ContactsPage::deleteFocusedContact()
{
    const QModelIndex i = contactList->currentIndex();
    if (!i.isValid())
        return;
    m_book.DeleteContact(contacts->idAt(i.row()), contacts->numberAt(i.row()));
}

void ContactsPage::deleteTickedContacts()
{
    m_book.DeleteContacts(contacts->tickedIds());
}

int ContactsPage::runDialog(QDialog *dialog)
{
    // When execDialog is set, it runs the dialog instead of exec(), and its result is returned in
    // place of the dialog's.
    return execDialog ? execDialog(dialog) : dialog->exec();
}

void ContactsPage::exportCards()
{
    TFrm_exp dialog(m_dm.db(), m_prompter, this);
    runDialog(&dialog);
}

void ContactsPage::offerFieldDialog(Tfrm_modifyMP &dialog)
{
    // "管理用户自定义信息(&U)": the field dialog over the contact dialog, then its editors anew.
    connect(&dialog, &Tfrm_modifyMP::manageFieldsRequested, this, [this, &dialog] {
        TEditUserFieldForm fieldsDialog(m_fields, &dialog);
        runDialog(&fieldsDialog);
        dialog.refreshFields();
    });
}

void ContactsPage::newContact()
{
    Tfrm_modifyMP dialog(m_dm, m_records, this);
    offerFieldDialog(dialog);
    dialog.startNew(selectedFolderName());
    runDialog(&dialog);
}

void ContactsPage::editContact(qint64 id)
{
    Tfrm_modifyMP dialog(m_dm, m_records, this);
    offerFieldDialog(dialog);
    // When startEdit() returns false, the dialog is never shown.
    if (dialog.startEdit(id))
        runDialog(&dialog);
}

void ContactsPage::searchContacts()
{
    // Only with a folder to search in, as the search may be limited to it.
    if (selectedCode().isEmpty())
        return;
    // The search dialog is created once and kept; its custom fields are set from the schema on
    // each use, so added or removed fields show up.
    if (!m_search)
        m_search = std::make_unique<TQueryCardsForm>(m_dm.clock().today(), this);
    m_search->setFields(m_dm.schema().customColumns());
    if (runDialog(m_search.get()) != QDialog::Accepted)
        return;
    // The condition covers either the selected folder or every folder, as the dialog's search
    // asks.
    contacts->setCondition(
        ContactRecords::SearchCondition(m_search->search(), selectedCode(), m_dm.db().dialect()));
}

void ContactsPage::copyTickedContacts()
{
    // The targets leave out the folder being copied from. An empty choice copies nothing, and
    // CopyContacts shows its own message for a folder that does not exist.
    TSelectCopyToDirForm dialog(m_records.CopyTargetNames(selectedFolderName()), m_prompter, this);
    if (runDialog(&dialog) != QDialog::Accepted)
        return;
    const QString target = dialog.chosenFolder();
    if (!target.isEmpty())
        m_records.CopyContacts(contacts->tickedIds(), target);
}

void ContactsPage::runBackupWork(const QString &title, const std::function<void()> &work)
{
    // The flag lives in this frame and is handed to CardBackup only until the worker has been
    // waited for; then it is set back to null.
    std::atomic_bool cancel{false};
    m_cardBackup->setCancelFlag(&cancel);
    QProgressDialog progress(title, QStringLiteral("取消"), 0, 0, this);
    progress.setObjectName(QStringLiteral("cardBackupProgress"));
    progress.setWindowTitle(Prompter::defaultTitle());
    progress.setWindowModality(Qt::WindowModal);
    // The range 0..0 shows a busy indicator. The dialog appears only after 500 ms and stays until
    // this function returns, since auto reset and auto close are off.
    progress.setMinimumDuration(500);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    connect(&progress, &QProgressDialog::canceled, &progress, [&cancel] { cancel = true; });
    connect(m_cardBackup.get(), &CardBackup::progress, &progress,
            [&progress](const QString &stage, qint64 done, qint64 total) {
                progress.setLabelText(stage);
                // Progress is scaled to 0..1000: done 3 of total 7 gives 3 * 1000 / 7 = 428. A
                // total of 0 switches back to the busy indicator.
                progress.setMaximum(total > 0 ? 1000 : 0);
                progress.setValue(total > 0 ? int(std::min<qint64>(1000, done * 1000 / total)) : 0);
            });
    // The local event loop keeps the window and the progress dialog responsive while the work runs
    // on the worker thread. Progress signals emitted there reach the dialog queued on this thread;
    // finished quits the loop, and wait() then joins the thread.
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create(work));
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    worker->wait();
    m_cardBackup->setCancelFlag(nullptr);
}

void ContactsPage::uploadCards()
{
    if (m_prompter.question(CardBackup::uploadQuestion(), Prompter::Buttons::YesNo, QStringLiteral("提示")) !=
        Prompter::Answer::Yes)
        return;
    const CardBackup::Account account = backupAccount();
    if (account.name.trimmed().isEmpty()) {
        m_prompter.information(CardBackup::notLoggedInText());
        return;
    }
    guarded([&] {
        // Both tables are read on this thread before the worker starts; only storeArchive() runs
        // on the worker. An empty error text means the upload succeeded.
        const CardTable folders = m_cardBackup->readTable(QStringLiteral("类别表"));
        const CardTable cards = m_cardBackup->readTable(QStringLiteral("用户表"));
        QString error;
        runBackupWork(QStringLiteral("正在上传名片数据"),
                      [&] { error = m_cardBackup->storeArchive(account, folders, cards); });
        m_prompter.information(error.isEmpty() ? CardBackup::uploadedText() : error);
    });
}

void ContactsPage::downloadCards()
{
    const CardBackup::Account account = backupAccount();
    if (account.name.trimmed().isEmpty()) {
        m_prompter.information(CardBackup::notLoggedInText());
        return;
    }
    // The worker writes fetched, and it is read only after runBackupWork() has waited for the
    // thread; with no tables, its error text is shown.
    CardBackup::Fetched fetched;
    runBackupWork(QStringLiteral("正在下载名片数据"), [&] { fetched = m_cardBackup->fetchArchive(account); });
    if (!fetched.tables) {
        m_prompter.information(fetched.error);
        return;
    }
    // When MergeCards() returns false, nothing more is shown or reloaded here.
    if (!m_cardBackup->MergeCards(fetched.tables->first, fetched.tables->second))
        return;
    m_prompter.information(CardBackup::mergedText());
    ReloadTree();
}
