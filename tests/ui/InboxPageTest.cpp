#include "inbox/ui/InboxPage.h"
#include "../store/StoreFixture.h"
#include "inbox/Inbox.h"
#include "inbox/StopList.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace {

struct InboxPageFixture : StoreFixture {
    Inbox inbox{*dm};
    std::unique_ptr<InboxPage> page;
    InboxPageFixture()
    {
        open(QStringLiteral("1"));
        inbox.lookupContact = [](const QString &n) {
            return n == "13800000001" ? Inbox::Sender{"大客户", "张三"} : Inbox::Sender{};
        };
        page = std::make_unique<InboxPage>(*dm, inbox);
        page->resize(800, 400);
        page->show();
    }
    void receive(const QString &source, const QString &text)
    {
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

    f.receive("8613800000001", "好的，谢谢");
    f.receive("13900000002", "O'Brien 来了");
    f.receive("020123", "座机");
    f.page->reload();
    EXPECT_EQ(f.column(1), (QStringList{"13800000001", "13900000002", "020123"}));
    EXPECT_EQ(f.column(2), (QStringList{"张三", "", ""}));
    EXPECT_EQ(f.column(3), (QStringList{"大客户", "", ""}));
    EXPECT_EQ(f.column(5).first(), "2008-05-04 13:02:09");
    EXPECT_TRUE(f.page->messageGrid->isColumnHidden(InboxModel::IdColumn));
    EXPECT_TRUE(f.page->messageGrid->isColumnHidden(InboxModel::ContentColumn));

    f.page->messageGrid->setCurrentIndex(f.page->messages->index(1, 1));
    EXPECT_EQ(f.page->messageMemo->toPlainText(), "O'Brien 来了");
    f.page->copyNumber();
    EXPECT_EQ(QApplication::clipboard()->text(), "13900000002");

    QStringList replied;
    QObject::connect(f.page.get(), &InboxPage::replyRequested, [&](const QStringList &n) { replied = n; });
    f.page->replyAll();
    EXPECT_EQ(replied, (QStringList{"13800000001", "13900000002", "020123"}));

    // Marking the selected rows read takes them off the page; the double click marks the current one.
    f.page->messageGrid->clearSelection();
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
    f.prompter.answer(Prompter::Answer::No);
    f.page->removeStopButton->click();
    EXPECT_EQ(f.page->stopList->count(), 2);
    f.prompter.answer(Prompter::Answer::Yes);
    f.page->removeStopButton->click();
    EXPECT_EQ(f.page->stopList->count(), 1);
    EXPECT_FALSE(StopList(*f.dm).contains("13800000001"));
    EXPECT_TRUE(StopList(*f.dm).contains("13900000002"));
}
