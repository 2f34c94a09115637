/*
 * Tests the inbox page InboxPage on a store opened through StoreFixture, then in the main window
 * with the send page and pipeline attached. InboxPageFixture builds an Inbox on the store, stubs
 * contact lookup so only one number resolves to a name and group, and shows the page. Its
 * receive() stores a message stamped with the fixture clock, and column() reads one model column
 * top to bottom. Stored messages appear only after reload(). Replies leave through the
 * replyRequested signal or the send pipeline, and the stop list is checked through the store and
 * prompter answers.
 */
#include "inbox/ui/InboxPage.h"
#include "../store/StoreFixture.h"
#include "app/MainController.h"
#include "app/ui/u_nemain.h"
#include "contacts/ContactBook.h"
#include "inbox/Inbox.h"
#include "inbox/StopList.h"
#include "sending/SendPipeline.h"
#include "sending/ui/SendPage.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

namespace {

struct InboxPageFixture : StoreFixture {
    Inbox inbox{*dm};
    std::unique_ptr<InboxPage> page;
    InboxPageFixture()
    {
        open(QStringLiteral("1"));
        // Only this one number maps to a sender; any other gets an empty Sender, which shows as
        // blank name and group columns.
        inbox.lookupContact = [](const QString &n) {
            return n == "13800000001" ? Inbox::Sender{"大客户", "张三"} : Inbox::Sender{};
        };
        page = std::make_unique<InboxPage>(*dm, inbox);
        page->resize(800, 400);
        page->show();
    }
    void receive(const QString &source, const QString &text)
    {
        // Every message goes to the same destination and carries the fixture clock's current time.
        inbox.StoreIncoming(Inbox::Message{source, "10086", text, clock.now()});
    }
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < page->messages->rowCount(); ++r)
            out << page->messages->index(r, c).data().toString();
        return out;
    }
};

} // namespace

TEST(InboxPage, ShowsUnreadMessagesMarksThemReadAndAnswersTheChosenSenders)
{
    InboxPageFixture f;
    EXPECT_EQ(f.page->heading->text(),
              "接收信息记录 (双击设为已阅,可在历史记录中查询．右键可选取号码至发送列表,可多选)");
    QStringList menu;
    for (const QAction *a : f.page->gridMenu->actions())
        menu << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(menu,
              (QStringList{"回复", "回复所有", "-", "刷新", "全选", "-", "复制手机号", "-", "设为已阅"}));
    EXPECT_EQ(f.page->gridMenu->defaultAction()->text(), "回复");

    // The first source carries an 86 prefix; the grid shows the number without it, and the lookup
    // on that stripped number fills name and group.
    f.receive("8613800000001", "好的，谢谢");
    f.receive("13900000002", "O'Brien 来了");
    f.receive("020123", "座机");
    f.page->reload();
    EXPECT_EQ(f.column(1), (QStringList{"13800000001", "13900000002", "020123"}));
    EXPECT_EQ(f.column(2), (QStringList{"张三", "", ""}));
    EXPECT_EQ(f.column(3), (QStringList{"大客户", "", ""}));
    EXPECT_EQ(f.column(5).first(), "2008-05-04 13:02:09");
    // Id and content columns are hidden; the content is shown in the memo when a row becomes
    // current.
    EXPECT_TRUE(f.page->messageGrid->isColumnHidden(InboxModel::IdColumn));
    EXPECT_TRUE(f.page->messageGrid->isColumnHidden(InboxModel::ContentColumn));

    f.page->messageGrid->setCurrentIndex(f.page->messages->index(1, 1));
    EXPECT_EQ(f.page->messageMemo->toPlainText(), "O'Brien 来了");
    f.page->copyNumber();
    EXPECT_EQ(QApplication::clipboard()->text(), "13900000002");

    QStringList replied;
    QObject::connect(f.page.get(), &InboxPage::replyRequested, [&](const QStringList &n) { replied = n; });
    // replyAll emits every listed number, not just the current one.
    f.page->replyAll();
    EXPECT_EQ(replied, (QStringList{"13800000001", "13900000002", "020123"}));

    // Marking the selected rows read takes them off the page; the double click marks the current one.
    f.page->messageGrid->clearSelection();
    // Only row 0 is selected, so markSelectedRead removes just that message, and markCurrentRead
    // then removes the current row, leaving one unread.
    f.page->messageGrid->selectRow(0);
    f.page->markSelectedRead();
    EXPECT_EQ(f.column(1), (QStringList{"13900000002", "020123"}));
    f.page->messageGrid->setCurrentIndex(f.page->messages->index(1, 1));
    f.page->markCurrentRead();
    EXPECT_EQ(f.column(1), (QStringList{"13900000002"}));
    EXPECT_EQ(f.inbox.UnreadCount(), 1);
}

TEST(InboxPage, StopListShowsItsNumbersAndOneCanBeTakenOffAfterTheQuestion)
{
    InboxPageFixture f;
    StopList(*f.dm).add("13900000002");
    StopList(*f.dm).add("13800000001");
    f.page->reload();
    ASSERT_EQ(f.page->stopList->count(), 2);
    EXPECT_EQ(f.page->stopList->item(0)->text(), "13800000001");

    f.page->stopList->setCurrentRow(0);
    // The prompter's answer is set before the click: No keeps the number, Yes removes it from the
    // page and the store.
    f.prompter.answer(Prompter::Answer::No);
    f.page->removeStopButton->click();
    EXPECT_EQ(f.page->stopList->count(), 2);
    f.prompter.answer(Prompter::Answer::Yes);
    f.page->removeStopButton->click();
    EXPECT_EQ(f.page->stopList->count(), 1);
    EXPECT_FALSE(StopList(*f.dm).contains("13800000001"));
    EXPECT_TRUE(StopList(*f.dm).contains("13900000002"));
}

// The page in the main window: a stored message reaches the tray, the pop-up, the tab's caption,
// the grid and the stop list; an answer goes through the send list and shows the send page.
TEST(InboxPage, InTheWindowAMessageBlinksTheTrayPopsUpAndIsCounted)
{
    StoreFixture f;
    ASSERT_TRUE(f.open(QStringLiteral("1")));
    MainController controller{*f.dm};
    SendPipeline pipeline{*f.dm, controller};
    ContactBook book{*f.dm};
    Inbox inbox{*f.dm};
    Tfrmmain window{controller, f.clock};
    window.installSendPage(new SendPage(*f.dm, pipeline, f.prompter), pipeline);
    auto *page = new InboxPage(*f.dm, inbox);
    window.installInboxPage(page, inbox, book, pipeline);
    window.show();
    window.setWorkingAreasEnabled(true);
    // A group and a contact are inserted so the notification can name the sender and group.
    f.db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values('05','大客户','0',1,'大客户')", {});
    f.db().execBound("insert into 用户表(类别,手机,姓名) values('05','13800000001','张三')", {});
    // With these three settings at 1, the incoming message below animates the tray, raises one
    // notification and counts on the tab caption.
    for (const char *key : {"taskrecshow", "taskrecpopup", "showtext"})
        f.dm->WriteSetting(QString::fromLatin1(key), QStringLiteral("1"));
    const int tab = window.workPages->indexOf(page);

    inbox.ProcessIncoming(Inbox::Message{"8613800000001", "10086", "好的", f.clock.now()});
    EXPECT_TRUE(window.trayAnimating());
    ASSERT_EQ(f.prompter.shown().size(), 1u);
    EXPECT_EQ(f.prompter.shown()[0].kind, ScriptedPrompter::Kind::Notify);
    EXPECT_EQ(f.prompter.shown()[0].title, "收到13800000001的回信");
    EXPECT_EQ(f.prompter.shown()[0].text, "张三(大客户):\r\n好的");
    EXPECT_EQ(window.workPages->tabText(tab), "信息接收 (1)");

    // This message's text puts its sender on the stop list, and the tab count rises to 2.
    inbox.ProcessIncoming(Inbox::Message{"13900000002", "10086", "退订", f.clock.now()});
    EXPECT_EQ(window.workPages->tabText(tab), "信息接收 (2)");
    ASSERT_EQ(page->stopList->count(), 1);
    EXPECT_EQ(page->stopList->item(0)->text(), "13900000002");

    window.workPages->setCurrentIndex(tab);
    ASSERT_EQ(page->messages->rowCount(), 2);
    page->messageGrid->selectRow(0);
    // Replying moves the selected number into the send list and switches to the first tab, where
    // the send page sits.
    page->reply();
    EXPECT_EQ(window.workPages->currentIndex(), 0);
    EXPECT_EQ(pipeline.list.SendListCount(), 1);
}
