#include "calendar/ui/ReminderPage.h"
#include "../store/StoreFixture.h"
#include "UiWait.h"
#include "app/MainController.h"
#include "app/ui/u_nemain.h"
#include "calendar/BirthdayReminders.h"
#include "calendar/DailyTasks.h"
#include "contacts/ContactBook.h"
#include "sending/SendPipeline.h"
#include "sending/ui/ComposePanel.h"
#include "sending/ui/SendPage.h"
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// The main window with the send and reminder pages on an open customer database; today is a
// Mid-Autumn day.
struct ReminderWindow : StoreFixture {
    MainController controller{*dm};
    SendPipeline pipeline{*dm, controller};
    ContactBook book{*dm};
    BirthdayReminders reminders{*dm};
    DailyTasks tasks{*dm};
    Tfrmmain window{controller, clock};
    ReminderPage *page = new ReminderPage(reminders);
    int dispatchStarts = 0;

    ReminderWindow()
    {
        EXPECT_TRUE(open("1"));
        dm->SegLenMobile = 70; // as after a login
        clock.set(QDateTime(QDate(2026, 9, 25), QTime(9, 0)));
        window.installSendPage(new SendPage(*dm, pipeline, prompter), pipeline);
        window.installReminderPage(page, reminders, tasks, book, pipeline);
        reminders.startDispatch = [this] { ++dispatchStarts; };
        window.show();
        window.setWorkingAreasEnabled(true);
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values('05','老客户','0',1,'老客户')",
                       {});
        db().execBound("insert into 用户表(类别,手机,姓名,生日,是农历) "
                       "values('05','13800000001','张三','1985-08-15','1')",
                       {});
        db().execBound("insert into 用户表(类别,手机,姓名,生日,是农历) "
                       "values('05','13800000002','李四','1990-08-15','1')",
                       {});
        dm->WriteSetting("srts", "1");
    }
    int tab() const { return window.workPages->indexOf(page); }
    QString cell(int row, int column) const { return page->model->index(row, column).data().toString(); }
};

} // namespace

TEST(ReminderPage, TheSessionStartListsTodaysBirthdaysAndTheGreetingsGoOutOnce)
{
    ReminderWindow w;
    EXPECT_EQ(w.window.workPages->tabText(w.tab()), "生日提醒(0)");
    EXPECT_FALSE(w.window.reminderTimerActive());
    w.window.setReminderContentHeading("提醒内容(移动联通不能大于70个字符,小灵通则应再减去25个字符)");
    emit w.controller.remindersStarted();
    emit w.controller.birthdayListRequested();
    EXPECT_TRUE(w.window.reminderTimerActive());
    ASSERT_TRUE(waitFor([&] { return !w.reminders.building() && w.page->model->rowCount() == 2; }));
    EXPECT_EQ(w.window.workPages->tabText(w.tab()), "生日提醒(2)");
    EXPECT_EQ(w.page->model->headerData(BirthdayModel::Greeting, Qt::Horizontal).toString(),
              "提醒内容(移动联通不能大于70个字符,小灵通则应再减去25个字符)");
    EXPECT_EQ((QStringList{w.cell(0, 1), w.cell(0, 2), w.cell(0, 3), w.cell(0, 4)}),
              (QStringList{"13800000001", "老客户", "张三", "生日快乐!"}));

    // The second greeting edited, the first unticked.
    w.page->model->setData(w.page->model->index(0, BirthdayModel::Tick), Qt::Unchecked, Qt::CheckStateRole);
    w.page->model->setData(w.page->model->index(1, BirthdayModel::Greeting), "李四，生日快乐！");
    ASSERT_TRUE(w.page->sendButton->isEnabled());
    w.page->sendButton->click();
    EXPECT_EQ(w.count("要发缓存表"), 1);
    EXPECT_EQ(
        w.scalar("select 姓名||'/'||组别||'/'||c.内容 from 要发缓存表 q join 要发内容表 c on c.编号=q.内容")
            .toString(),
        "李四/老客户/李四，生日快乐！");
    EXPECT_EQ(w.dispatchStarts, 1);
    EXPECT_FALSE(w.page->sendButton->isEnabled());
    EXPECT_EQ(w.cell(1, 4), "李四，生日快乐！"); // the edit stays in the grid

    // A saved contact rebuilds the list; the button stays off for the day.
    w.db().execBound(
        "insert into 用户表(类别,手机,姓名,生日,是农历) values('05','13800000003','王五','2001-09-25','0')",
        {});
    w.dm->WriteSetting("srjsfs", "3");
    emit w.book.contactsChanged();
    ASSERT_TRUE(waitFor([&] { return w.page->model->rowCount() == 3; }));
    EXPECT_FALSE(w.page->sendButton->isEnabled());
}

TEST(ReminderPage, TickedNumbersGoToTheNumberListAndTheHolidayGreetingToTheComposeBox)
{
    ReminderWindow w;
    w.reminders.buildNow();
    ASSERT_EQ(w.page->model->rowCount(), 2);
    w.window.workPages->setCurrentIndex(w.tab());
    w.page->model->setData(w.page->model->index(1, BirthdayModel::Tick), Qt::Unchecked, Qt::CheckStateRole);
    w.page->addButton->click();
    EXPECT_EQ(w.window.workPages->currentIndex(), 0);
    EXPECT_EQ(w.pipeline.list.SendListCount(), 1);

    w.dm->WriteSetting("kqjrtx", "1");
    w.prompter.answer(Prompter::Answer::Yes);
    w.tasks.tick(); // Mid-Autumn is in the holiday table
    EXPECT_EQ(w.window.sendPage()->compose->composeEdit->toPlainText(),
              "中秋节快乐！祝您花好月圆，阖家团圆，幸福美满！");
}
