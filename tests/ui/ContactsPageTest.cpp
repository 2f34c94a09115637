/*
 * Tests the contacts page on a store with four system folders plus 大客户 (05) and its child 老客户
 * (0501), holding three and two contacts. The tree labels each folder with a count that includes
 * its sub-folders, while choosing a folder lists only its own contacts. The tests change the
 * store, call ReloadTree and compare labels() to check the recounts. Dialogs the page opens go
 * through the execDialog hook, which the tests replace with code that fills and closes the dialog
 * as a user would. The last test backs up to a local FTP server and merges the copy back.
 */
#include "contacts/ui/ContactsPage.h"
#include "../store/StoreFixture.h"
#include "FtpServer.h"
#include "contacts/ContactBook.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactListModel.h"
#include "contacts/ContactRecords.h"
#include "contacts/ui/QueryCardsFrm.h"
#include "contacts/ui/SelectCopyToDirFrm.h"
#include "contacts/ui/u_modifyMP.h"
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

namespace {

struct PageFixture : StoreFixture {
    ContactFolders folders{*dm};
    ContactBook book{*dm};
    ContactRecords records{*dm};
    ContactFields fields{*dm};
    std::unique_ptr<ContactsPage> page;

    PageFixture()
    {
        open(QStringLiteral("1"));
        folder("05", "大客户");
        folder("0501", "老客户");
        contacts("05", 3, "1380000");
        contacts("0501", 2, "1390000");
        page = std::make_unique<ContactsPage>(*dm, folders, book, records, fields);
        page->resize(900, 500);
        page->show();
    }
    // Two-character codes are top-level under parent '0'; longer codes take their code minus the
    // last two characters as parent, so 0501 sits under 05.
    void folder(const QString &code, const QString &name)
    {
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values(?,?,?,1,?)",
                       {code, name, code.size() == 2 ? QString("0") : code.left(code.size() - 2), name});
    }
    // Numbers are the prefix plus a zero-padded four-digit index, and names are c0, c1 and so on;
    // prefix 1380000 with n = 3 gives 13800000000 to 13800000002.
    void contacts(const QString &code, int n, const QString &prefix)
    {
        for (int i = 0; i < n; ++i)
            db().execBound("insert into 用户表(类别,手机,姓名) values(?,?,?)",
                           {code, prefix + QString("%1").arg(i, 4, 10, QChar('0')), QString("c%1").arg(i)});
    }
    // Walks the tree model depth-first, indenting each label by two spaces per level.
    QStringList labels()
    {
        QStringList out;
        std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
            const QAbstractItemModel *m = page->groupTree->model();
            for (int r = 0; r < m->rowCount(parent); ++r) {
                const QModelIndex i = m->index(r, 0, parent);
                out << QString(depth * 2, ' ') + i.data().toString();
                walk(i, depth + 1);
            }
        };
        walk({}, 0);
        return out;
    }
};

// Separators appear as "-" so the menu order can be compared as one list.
QStringList captions(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

} // namespace

TEST(ContactsPage, TreeShowsCountsKeepsTheSelectionAndListsTheChosenFoldersOwnContacts)
{
    PageFixture f;
    f.page->ReloadTree();
    // 大客户 shows 5, its own 3 plus the 2 of 老客户; the system folders show 0.
    EXPECT_EQ(f.labels(),
              (QStringList{"客户(0)", "同事(0)", "新联系人(0)", "亲友(0)", "大客户(5)", "  老客户(2)"}));
    ASSERT_TRUE(f.page->selectFolder("05"));
    EXPECT_EQ(f.page->contacts->rowCount(), 3); // not those of the sub-folder

    // A change elsewhere reloads: the selection stays and the counts follow.
    f.contacts("0501", 1, "1370000");
    // After one more contact in 0501, the counts become 6 and 3 and the selected code survives the
    // reload.
    f.page->ReloadTree();
    EXPECT_EQ(f.page->selectedCode(), "05");
    EXPECT_EQ(f.labels().mid(4), (QStringList{"大客户(6)", "  老客户(3)"}));

    // With the details box ticked, choosing a folder leaves the list as it is; unticking shows it.
    f.page->hideDetailsCheck->setChecked(true);
    // 0501 now also holds 3 contacts, so the row count alone cannot tell the lists apart; the
    // first number shows the list still belongs to 05.
    ASSERT_TRUE(f.page->selectFolder("0501"));
    EXPECT_EQ(f.page->contacts->rowCount(), 3);
    EXPECT_EQ(f.page->contacts->textAt(0, 0), "13800000000");
    f.page->hideDetailsCheck->setChecked(false);
    EXPECT_EQ(f.page->contacts->textAt(0, 0), "13900000000");

    // Lists all six contacts across folders.
    f.page->showAllFolders();
    EXPECT_EQ(f.page->contacts->rowCount(), 6);
    // Hiding system folders takes effect on the next ReloadTree and leaves only 大客户 and its child.
    f.page->setHideSystemFolders(true);
    f.page->ReloadTree();
    EXPECT_EQ(f.labels(), (QStringList{"大客户(6)", "  老客户(3)"}));
    EXPECT_EQ(f.page->groupTree->toolTip(), ContactsPage::treeHint());
}

TEST(ContactsPage, MenusInTheirOrderAndTickedContactsGoToTheRecipients)
{
    PageFixture f;
    EXPECT_EQ(
        captions(f.page->treeMenu),
        (QStringList{"新建名片", "编辑名片", "删除名片", "-", "增加同级名片夹", "增加子名片夹", "删除名片夹",
                     "编辑名片夹", "-", "移动名片夹至顶级", "-", "上传名片数据", "下载名片数据", "-",
                     "导入名片数据", "备份名片数据", "-", "本类别所有号码加入接收号码列表"}));
    // The last item, sending the folder's numbers, is the default action.
    EXPECT_EQ(f.page->treeMenu->defaultAction()->text(), "本类别所有号码加入接收号码列表");
    EXPECT_EQ(captions(f.page->listMenu), (QStringList{"新建名片", "编辑名片", "删除名片", "-", "查找...",
                                                       "显示当前类别全部名片", "显示所有类别全部名片"}));

    f.page->ReloadTree();
    ASSERT_TRUE(f.page->selectFolder("05"));
    std::vector<qint64> sent;
    QString folderSent;
    QObject::connect(f.page.get(), &ContactsPage::contactsToRecipientsRequested,
                     [&](const std::vector<qint64> &ids) { sent = ids; });
    QObject::connect(f.page.get(), &ContactsPage::folderNumbersRequested,
                     [&](const QString &c) { folderSent = c; });

    // Ticking all and then inverting leaves none ticked, so adding sends an empty list.
    f.page->tickAllCheck->setChecked(true);
    f.page->invertTicksCheck->click(); // none ticked now
    f.page->addToRecipientsButton->click();
    EXPECT_TRUE(sent.empty());
    f.page->invertTicksCheck->click();
    f.page->addToRecipientsButton->click();
    ASSERT_EQ(sent.size(), 3u);
    // Ids are sent in list order.
    EXPECT_EQ(sent[0], f.page->contacts->idAt(0));

    // Another folder unticks both boxes.
    ASSERT_TRUE(f.page->selectFolder("0501"));
    EXPECT_FALSE(f.page->tickAllCheck->isChecked());
    EXPECT_FALSE(f.page->invertTicksCheck->isChecked());
    EXPECT_EQ(f.page->contacts->tickedCount(), 0);

    // The default tree action emits the selected folder's code.
    f.page->treeMenu->defaultAction()->trigger();
    EXPECT_EQ(folderSent, "0501");

    // Deleting the focused contact asks, then the tree recounts.
    f.page->contactList->setCurrentIndex(f.page->contacts->index(0, 1));
    // Yes answers the delete question.
    f.prompter.answer(Prompter::Answer::Yes);
    f.page->deleteFocusedContact();
    // 老客户 drops from 2 to 1, and 大客户 from 5 to 4 with it.
    EXPECT_EQ(f.labels().mid(4), (QStringList{"大客户(4)", "  老客户(1)"}));
}

TEST(ContactsPage, SearchCopyAndTheContactDialogWorkOnTheListAndTheTree)
{
    PageFixture f;
    f.page->ReloadTree();
    ASSERT_TRUE(f.page->selectFolder("05"));
    // The search dialog, answered as a user would: a fragment of a name, in every folder.
    f.page->execDialog = [](QDialog *d) {
        // Any other dialog type is answered with Rejected.
        auto *search = qobject_cast<TQueryCardsForm *>(d);
        if (!search)
            return int(QDialog::Rejected);
        search->nameEdit->setText("c1");
        search->allFoldersRadio->setChecked(true);
        search->findButton->click();
        return d->result();
    };
    f.page->searchButton->click();
    QStringList found;
    for (int r = 0; r < f.page->contacts->rowCount(); ++r)
        found << f.page->contacts->numberAt(r);
    // Sorted because matches from two folders come in no order the test relies on.
    found.sort();
    EXPECT_EQ(found, (QStringList{"13800000001", "13900000001"}));

    // Ticked contacts copied into the sub-folder; the tree recounts.
    f.page->contacts->setAllTicked(true);
    f.page->execDialog = [](QDialog *d) {
        auto *copy = qobject_cast<TSelectCopyToDirForm *>(d);
        if (!copy)
            return int(QDialog::Rejected);
        copy->folderBox->setCurrentText("老客户");
        copy->copyButton->click();
        return d->result();
    };
    f.page->copyTickedButton->click();
    // Two contacts are ticked, but 老客户 grows only from 2 to 3 because one of them is already filed
    // there; 大客户 counts the added one too.
    EXPECT_EQ(f.labels().mid(4), (QStringList{"大客户(6)", "  老客户(3)"}));

    // A new contact through the dialog, filed in the chosen folder.
    ASSERT_TRUE(f.page->selectFolder("0501"));
    f.prompter.answer(Prompter::Answer::No); // "保存成功, 是否继续增加(Y/N?)"
    f.page->execDialog = [](QDialog *d) {
        auto *card = qobject_cast<Tfrm_modifyMP *>(d);
        if (!card)
            return int(QDialog::Rejected);
        // The new card's folder defaults to the folder selected on the page.
        EXPECT_EQ(card->folderBox->currentText(), "老客户");
        card->mobileEdit->setText("013712345678");
        card->clientNameEdit->setText("O'Brien");
        card->saveButton->click();
        return d->result();
    };
    f.page->newContact();
    // The new contact raises 老客户 to 4 and 大客户 to 7, and its number is stored without the leading
    // 0.
    EXPECT_EQ(f.labels().mid(4), (QStringList{"大客户(7)", "  老客户(4)"}));
    EXPECT_EQ(f.scalar("select 姓名 from 用户表 where 手机='13712345678'").toString(), "O'Brien");
}

TEST(ContactsPage, BackupMenuItemsUploadToTheFileServerAndMergeTheCopyBack)
{
    PageFixture f;
    // An empty error() means the local FTP server started.
    FtpServer ftp;
    ASSERT_TRUE(ftp.error().isEmpty()) << ftp.error().toStdString();
    ProviderConfig server;
    server.ftpHost = "127.0.0.1";
    server.ftpPort = ftp.port();
    server.ftpUser = FtpServer::kUser;
    server.ftpPassword = FtpServer::kPassword;
    f.page->cardBackup().setServer(server);
    f.page->ReloadTree();
    EXPECT_TRUE(f.page->uploadAction->isEnabled());
    EXPECT_TRUE(f.page->downloadAction->isEnabled());

    // Not logged in: nothing is asked of the server.
    f.page->backupAccount = [] { return CardBackup::Account{}; };
    // With an empty account, the download stops at the login prompt before any server call.
    f.page->downloadAction->trigger();
    EXPECT_EQ(f.prompter.texts(), QStringList{CardBackup::notLoggedInText()});

    f.page->backupAccount = [] { return CardBackup::Account{"13800", "pw"}; };
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::No);
    // Answering No to the upload question sends nothing.
    f.page->uploadAction->trigger();
    EXPECT_EQ(f.prompter.texts(), QStringList{CardBackup::uploadQuestion()});
    EXPECT_TRUE(ftp.files().isEmpty());

    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Yes);
    f.page->uploadAction->trigger();
    // Only information prompts are compared, since the upload question is recorded too.
    EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information), QStringList{CardBackup::uploadedText()});
    // The archive is named after the account number.
    EXPECT_EQ(ftp.files(), QStringList{"13800_CardsData.zip"});

    // The sub-folder's contacts are lost here; the download brings them back and the tree shows them.
    f.db().execBound("delete from 用户表 where 类别=?", {QString("0501")});
    // Deleting the sub-folder's contacts brings the counts to 3 and 0.
    f.page->ReloadTree();
    EXPECT_EQ(f.labels().mid(4), (QStringList{"大客户(3)", "  老客户(0)"}));
    f.prompter.clear();
    f.page->downloadAction->trigger();
    EXPECT_EQ(f.prompter.texts(), QStringList{CardBackup::mergedText()});
    // Merging the backup restores both 0501 contacts, giving 5 and 2.
    EXPECT_EQ(f.labels().mid(4), (QStringList{"大客户(5)", "  老客户(2)"}));
}
