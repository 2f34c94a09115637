#pragma once
#include "contacts/CardBackup.h"
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class TDataM;
class ContactFolders;
class ContactBook;
class ContactRecords;
class ContactFields;
class TQueryCardsForm;
class Tfrm_modifyMP;
class ContactListModel;
class QStandardItemModel;
class QStandardItem;
class QTableView;
class QCheckBox;
class QPushButton;
class QMenu;
class QAction;
class QDialog;
class Prompter;

// The folder tree: drags a folder to the number list or onto another folder.
class FolderTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit FolderTreeView(QWidget *parent = nullptr);
    static constexpr int CodeRole = Qt::UserRole + 1;
    static constexpr int NameRole = Qt::UserRole + 2;
    QString selectedCode() const;

signals:
    // A folder was dropped onto another one.
    void moveRequested(const QString &code, const QString &destinationCode);

protected:
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    bool acceptsFolderDrag(const QMimeData *mime) const;
};

// The contact-book page "名片夹管理(右键操作)": the folder tree on the left, the contacts of the
// chosen folder or search on the right, with their menus and buttons.
class ContactsPage : public QWidget {
    Q_OBJECT
public:
    ContactsPage(TDataM &dm, ContactFolders &folders, ContactBook &book, ContactRecords &records,
                 ContactFields &fields, QWidget *parent = nullptr);
    ~ContactsPage() override;

    FolderTreeView *groupTree = nullptr;
    QTableView *contactList = nullptr;
    ContactListModel *contacts = nullptr;
    QCheckBox *hideDetailsCheck = nullptr; // CheckBox4
    QCheckBox *tickAllCheck = nullptr;     // CheckBox7, "全部"
    QCheckBox *invertTicksCheck = nullptr; // CheckBox6, "反选"
    QPushButton *addToRecipientsButton = nullptr;
    QPushButton *deleteTickedButton = nullptr;
    QPushButton *searchButton = nullptr;
    QPushButton *copyTickedButton = nullptr;
    QMenu *treeMenu = nullptr;
    QMenu *listMenu = nullptr;
    QAction *uploadAction = nullptr;
    QAction *downloadAction = nullptr;
    QAction *importAction = nullptr;
    QAction *exportAction = nullptr;

    static QString treeHint();
    Prompter &prompter() { return m_prompter; }
    // The query at login: with or without the system folders (NoSystemLB).
    void setHideSystemFolders(bool on) { m_noSystem = on; }

    QString selectedCode() const { return groupTree->selectedCode(); }
    QString selectedFolderName() const;
    // Selects the folder with that code, if shown.
    bool selectFolder(const QString &code);

    // Recount, reload the tree keeping the selection, then the list with its condition.
    void ReloadTree();
    // The list's columns follow the user-defined fields; the list keeps its condition.
    void RebuildContactColumns();
    // After the fields changed: the columns, then the list again with its condition.
    void RefreshContactColumns();

    // Menu and button actions (public for the window's keys and for tests).
    void addSiblingFolder();
    void addChildFolder();
    void deleteFolder();
    void renameFolder();
    void moveFolderToTop();
    void showCurrentFolder();
    void showAllFolders();
    void addFolderToRecipients();
    void addTickedToRecipients();
    void deleteFocusedContact();
    void deleteTickedContacts();
    qint64 focusedContactId() const;
    // The contact dialog, new or for a contact; the search dialog; copying ticked contacts.
    void newContact();
    void editContact(qint64 id);
    void searchContacts();
    void copyTickedContacts();
    // The contact book's copy on the provider's file server: ask, then upload; fetch, then merge.
    void uploadCards();
    void downloadCards();
    // "备份名片数据": the export window.
    void exportCards();
    CardBackup &cardBackup() { return *m_cardBackup; }
    // The logged-in account the copy belongs to; tests set their own.
    std::function<CardBackup::Account()> backupAccount;
    // Runs each modal dialog instead of showing it (tests answer it there).
    std::function<int(QDialog *)> execDialog;

signals:
    // Numbers for the send list: the selected folder's own contacts, or ticked contacts.
    void folderNumbersRequested(const QString &folderCode);
    void contactsToRecipientsRequested(const std::vector<qint64> &ids);
    // Functions the menu offers that others provide.
    void importRequested();

private:
    QAction *addMenuItem(QMenu *menu, const QString &text, const std::function<void()> &fn);
    // "新建名片", "编辑名片", "删除名片" and a separator: the start of both menus.
    void addContactItems(QMenu *menu);
    void buildTreeMenu();
    void buildListMenu();
    void loadTree();
    void folderChanged();
    void guarded(const std::function<void()> &fn);
    int runDialog(QDialog *dialog);
    // Runs the transfer on a worker while a progress window offers to cancel it.
    void runBackupWork(const QString &title, const std::function<void()> &work);
    void offerFieldDialog(Tfrm_modifyMP &dialog);

    TDataM &m_dm;
    ContactFolders &m_folders;
    ContactBook &m_book;
    ContactRecords &m_records;
    ContactFields &m_fields;
    std::unique_ptr<TQueryCardsForm> m_search;
    std::unique_ptr<CardBackup> m_cardBackup;
    Prompter &m_prompter;
    QStandardItemModel *m_treeModel = nullptr;
    bool m_noSystem = false;
    bool m_reloading = false;
};
