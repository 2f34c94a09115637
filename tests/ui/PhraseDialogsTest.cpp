/*
 * Tests the phrase library dialog Tfrm_rcyy, the holiday greeting dialog Tfrm_setjrzf, and the
 * main window's phrase button on the send page. PhraseDialogFixture reduces the phrase database to
 * two categories (ids 1 and 2) and three phrases (ids 1 to 3), so a new category gets id 3 and new
 * phrases continue from 4. The dialogs report through the fixture's prompter, which records each
 * message and returns the answer set beforehand. The execDialog hooks replace the modal run of a
 * nested picker, so a test can drive it and return its result synchronously. f.count reads back
 * what reached the database.
 */
#include "../store/StoreFixture.h"
#include "RoleNames.h"
#include "UiWait.h"
#include "app/MainController.h"
#include "app/ui/u_nemain.h"
#include "calendar/HolidayTable.h"
#include "calendar/PhraseLibrary.h"
#include "calendar/ui/u_rcyy.h"
#include "calendar/ui/u_setjrzf.h"
#include "sending/SendPipeline.h"
#include "sending/ui/ComposePanel.h"
#include "sending/ui/SendPage.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Saves a picture only when VELARO_SCREENSHOTS names a folder; otherwise it does nothing.
void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELARO_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name);
}

// Reads the display text of every row in one column of the grid's model.
QStringList column(const QTableView *grid, int col)
{
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->index(r, col).data().toString();
    return out;
}

QStringList headings(const QTableView *grid)
{
    QStringList out;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        out << grid->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

// Moves the current index directly, which is the change the dialogs follow to update their edits
// and lists.
void moveTo(QTableView *grid, int row, int col = 0)
{
    grid->setCurrentIndex(grid->model()->index(row, col));
}

void doubleClick(QTableView *grid, int row, int col = 0)
{
    // visualRect is in viewport coordinates, so the clicks go to the viewport at the cell's
    // centre.
    const QRect r = grid->visualRect(grid->model()->index(row, col));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

// The phrase database of a fresh home folder, cut down to two small categories.
struct PhraseDialogFixture : StoreFixture {
    PhraseLibrary library{*dm};
    HolidayTable holidays{*dm};

    PhraseDialogFixture()
    {
        QSqlQuery q(db().phraseConnection());
        // Empties both tables before inserting. The doubled quote in the second phrase is SQL
        // escaping, so the stored text is 福如东海'寿比南山.
        for (const char *sql :
             {"delete from 短语表", "delete from 分类表", "insert into 分类表 values (1, '生日祝福')",
              "insert into 分类表 values (2, '春节祝福')", "insert into 短语表 values (1, '生日快乐!', 1)",
              "insert into 短语表 values (2, '福如东海''寿比南山', 1)",
              "insert into 短语表 values (3, '新春快乐!', 2)"})
            EXPECT_TRUE(q.exec(QString::fromUtf8(sql))) << sql;
    }
    // Runs a single-value query on the phrase connection and returns it as an int.
    int count(const QString &sql) { return PhraseSql::scalar(db().phraseConnection(), sql).toInt(); }
};

} // namespace

TEST(PhraseDialog, ShowsTheLibraryByCategoryAndFollowsTheCurrentRows)
{
    PhraseDialogFixture f;
    Tfrm_rcyy dlg(f.library, f.prompter);
    expectRoleNames(dlg, {{"categoryGroup", &QGroupBox::staticMetaObject, "分类"},
                          {"categoryGrid", &QTableView::staticMetaObject, nullptr},
                          {"categoryMenu", &QMenu::staticMetaObject, nullptr},
                          {"categoryDeleteAction", &QAction::staticMetaObject, "删除(&D)"},
                          {"categoryEdit", &QLineEdit::staticMetaObject, nullptr},
                          {"addCategoryButton", &QPushButton::staticMetaObject, "增加"},
                          {"renameCategoryButton", &QPushButton::staticMetaObject, "修改"},
                          {"removeCategoryButton", &QPushButton::staticMetaObject, "删除"},
                          {"phraseGroup", &QGroupBox::staticMetaObject, "短语列表"},
                          {"phraseGrid", &QTableView::staticMetaObject, nullptr},
                          {"contentGroup", &QGroupBox::staticMetaObject, "详细内容"},
                          {"contentEdit", &QPlainTextEdit::staticMetaObject, nullptr},
                          {"editGroup", &QGroupBox::staticMetaObject, "编辑操作"},
                          {"changePhraseButton", &QPushButton::staticMetaObject, "修改"},
                          {"addPhraseButton", &QPushButton::staticMetaObject, "增加"},
                          {"removePhraseButton", &QPushButton::staticMetaObject, "删除"},
                          {"selectButton", &QPushButton::staticMetaObject, "选择(&S)"},
                          {"cancelButton", &QPushButton::staticMetaObject, "取消(&C)"}});
    EXPECT_EQ(dlg.windowTitle(), "常用短语");
    EXPECT_EQ(dlg.categoryGrid->toolTip(), "右键菜单删除");
    EXPECT_EQ(dlg.phraseGrid->toolTip(), "双击选择");
    EXPECT_EQ(headings(dlg.categoryGrid), QStringList{"分类"});
    EXPECT_EQ(headings(dlg.phraseGrid), QStringList{"内容"});
    // Neither grid edits in place; changes go through the edit boxes and buttons.
    EXPECT_EQ(dlg.categoryGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(dlg.phraseGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
    dlg.show();

    // Opens on the first category and its first phrase.
    EXPECT_EQ(column(dlg.categoryGrid, 0), (QStringList{"生日祝福", "春节祝福"}));
    // The category edit shows the name of the current category row.
    EXPECT_EQ(dlg.categoryEdit->text(), "生日祝福");
    EXPECT_EQ(column(dlg.phraseGrid, 0), (QStringList{"生日快乐!", "福如东海'寿比南山"}));
    EXPECT_EQ(dlg.contentEdit->toPlainText(), "生日快乐!");
    screenshot(&dlg, "phrase_dialog.png");

    moveTo(dlg.phraseGrid, 1);
    EXPECT_EQ(dlg.contentEdit->toPlainText(), "福如东海'寿比南山");
    moveTo(dlg.categoryGrid, 1);
    EXPECT_EQ(dlg.categoryEdit->text(), "春节祝福");
    EXPECT_EQ(column(dlg.phraseGrid, 0), QStringList{"新春快乐!"});
    EXPECT_EQ(dlg.contentEdit->toPlainText(), "新春快乐!");
    // Browsing alone must raise no message.
    EXPECT_TRUE(f.prompter.texts().isEmpty());
}

TEST(PhraseDialog, ButtonsEditTheLibraryAndTheListsFollowAtOnce)
{
    PhraseDialogFixture f;
    Tfrm_rcyy dlg(f.library, f.prompter);
    dlg.show();

    // Categories: a new one becomes current; a taken name is refused; a rename shows at once.
    dlg.categoryEdit->setText("客户'关怀");
    dlg.addCategoryButton->click();
    EXPECT_EQ(column(dlg.categoryGrid, 0), (QStringList{"生日祝福", "春节祝福", "客户'关怀"}));
    EXPECT_EQ(dlg.currentCategoryId(), 3);
    EXPECT_EQ(column(dlg.phraseGrid, 0), QStringList{});
    dlg.categoryEdit->setText("春节祝福");
    // Adding a name that is already taken is refused with a message.
    dlg.addCategoryButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"此类别名称已经存在!"});
    dlg.categoryEdit->setText("客户关怀");
    // Renaming keeps the current category and its id 3.
    dlg.renameCategoryButton->click();
    EXPECT_EQ(column(dlg.categoryGrid, 0), (QStringList{"生日祝福", "春节祝福", "客户关怀"}));
    EXPECT_EQ(dlg.currentCategoryId(), 3);

    // Phrases go to the current category; the memo's text, line breaks included, is the phrase.
    f.prompter.clear();
    dlg.contentEdit->setPlainText("感谢您的支持\n祝您顺利");
    dlg.addPhraseButton->click();
    // The grid shows the line break as a space, while the database keeps it as CR LF, which the
    // query below builds with char(13,10).
    EXPECT_EQ(column(dlg.phraseGrid, 0), QStringList{"感谢您的支持 祝您顺利"});
    EXPECT_EQ(
        f.count(
            "select count(*) from 短语表 where 类编码=3 and 内容='感谢您的支持'||char(13,10)||'祝您顺利'"),
        1);
    // The same text in the same category is refused.
    dlg.addPhraseButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"要增加的短语内容在当前类别下已经存在!"});
    dlg.contentEdit->setPlainText("感谢您一直以来的支持");
    // Changing replaces phrase 4 in place, so the list still has one row.
    dlg.changePhraseButton->click();
    EXPECT_EQ(column(dlg.phraseGrid, 0), QStringList{"感谢您一直以来的支持"});
    dlg.contentEdit->setPlainText("生日快乐!"); // in another category: allowed
    dlg.addPhraseButton->click();
    EXPECT_EQ(column(dlg.phraseGrid, 0), (QStringList{"感谢您一直以来的支持", "生日快乐!"}));
    EXPECT_EQ(dlg.contentEdit->toPlainText(), "生日快乐!");
    // Ids 1 to 3 come from the fixture and 4 is the changed phrase, so the new one is 5.
    EXPECT_EQ(dlg.currentPhraseId(), 5);

    // Removing a phrase asks first; the list keeps a current row where the phrase was.
    f.prompter.clear();
    // With the answer No the phrase stays and both rows remain.
    f.prompter.answer(Prompter::Answer::No);
    dlg.removePhraseButton->click();
    EXPECT_EQ(column(dlg.phraseGrid, 0).size(), 2);
    f.prompter.answer(Prompter::Answer::Yes);
    dlg.removePhraseButton->click();
    EXPECT_EQ(column(dlg.phraseGrid, 0), QStringList{"感谢您一直以来的支持"});
    // After phrase 5 is deleted, the remaining row becomes current and the memo follows it.
    EXPECT_EQ(dlg.contentEdit->toPlainText(), "感谢您一直以来的支持");
    EXPECT_EQ(f.prompter.texts(), (QStringList{"真的要删除此短语吗?", "真的要删除此短语吗?"}));

    // The pop-up menu's "删除(&D)" removes the category with its phrases, after the question.
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Yes);
    // Deletes category 3 together with phrase 4; the current row moves to 春节祝福 and its phrase
    // list.
    dlg.categoryDeleteAction->trigger();
    EXPECT_EQ(f.prompter.texts(), QStringList{"真的要删除此类别吗? 同时将删除此类别下的所有短语"});
    EXPECT_EQ(column(dlg.categoryGrid, 0), (QStringList{"生日祝福", "春节祝福"}));
    EXPECT_EQ(f.count("select count(*) from 短语表 where 类编码=3"), 0);
    EXPECT_EQ(dlg.categoryEdit->text(), "春节祝福");
    EXPECT_EQ(column(dlg.phraseGrid, 0), QStringList{"新春快乐!"});

    // The button does the same.
    f.prompter.answer(Prompter::Answer::Yes);
    dlg.removeCategoryButton->click();
    EXPECT_EQ(column(dlg.categoryGrid, 0), QStringList{"生日祝福"});
    // Removing 春节祝福 also removes phrase 3, leaving only phrases 1 and 2 of 生日祝福.
    EXPECT_EQ(f.count("select count(*) from 短语表"), 2);
}

TEST(PhraseDialog, ChoosingHandsTheMemoToTheCaller)
{
    PhraseDialogFixture f;
    {
        // Double-clicking a phrase chooses it.
        Tfrm_rcyy dlg(f.library, f.prompter);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        doubleClick(dlg.phraseGrid, 1);
        // Waits up to 2000 ms for the double click to accept and close the dialog.
        EXPECT_TRUE(waitFor([&] { return !dlg.isVisible(); }, 2000));
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.contentText(), "福如东海'寿比南山");
    }
    {
        // With an empty list the memo keeps what the user typed, and that is chosen.
        Tfrm_rcyy dlg(f.library, f.prompter);
        dlg.show();
        dlg.categoryEdit->setText("空类别");
        dlg.addCategoryButton->click();
        ASSERT_EQ(column(dlg.phraseGrid, 0), QStringList{});
        dlg.contentEdit->setPlainText("自己写的\n两行");
        dlg.selectButton->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        // The chosen text comes back with its line break as CR LF, as the library stores it.
        EXPECT_EQ(dlg.contentText(), "自己写的\r\n两行");
    }
    {
        // Cancelling keeps what was stored meanwhile.
        Tfrm_rcyy dlg(f.library, f.prompter);
        dlg.show();
        dlg.contentEdit->setPlainText("生日愉快");
        dlg.addPhraseButton->click();
        // A phrase added before cancelling stays in category 1 even though the dialog is rejected.
        dlg.cancelButton->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(f.count("select count(*) from 短语表 where 内容='生日愉快' and 类编码=1"), 1);
    }
}

TEST(HolidayGreetingDialog, PagesGreetingsAndUserHolidays)
{
    PhraseDialogFixture f;
    Tfrm_setjrzf dlg(f.holidays, f.library, f.prompter);
    expectRoleNames(dlg, {{"pageTabs", &QTabBar::staticMetaObject, nullptr},
                          {"holidayGrid", &QTableView::staticMetaObject, nullptr},
                          {"pickPhraseButton", &QPushButton::staticMetaObject, nullptr},
                          {"monthSpin", &QSpinBox::staticMetaObject, nullptr},
                          {"daySpin", &QSpinBox::staticMetaObject, nullptr},
                          {"nameEdit", &QLineEdit::staticMetaObject, nullptr},
                          {"lunarCheck", &QCheckBox::staticMetaObject, "是农历"},
                          {"addButton", &QPushButton::staticMetaObject, "增加"},
                          {"removeButton", &QPushButton::staticMetaObject, "删除"},
                          {"okButton", &QPushButton::staticMetaObject, "确定"}});
    EXPECT_EQ(dlg.windowTitle(), "节日祝福语设置");
    ASSERT_EQ(dlg.pageTabs->count(), 3);
    EXPECT_EQ(dlg.pageTabs->tabText(0), "公历");
    EXPECT_EQ(dlg.pageTabs->tabText(1), "农历");
    EXPECT_EQ(dlg.pageTabs->tabText(2), "自定义");
    // Every page uses the same four columns, with the phrase in column 3.
    EXPECT_EQ(headings(dlg.holidayGrid), (QStringList{"月", "日", "节日名称", "短语"}));
    dlg.show();

    // Opens on the Gregorian page; the user's fields only on their own page.
    EXPECT_EQ(dlg.page(), HolidayTable::GregorianPage);
    EXPECT_EQ(column(dlg.holidayGrid, 2).first(), "元旦");
    EXPECT_EQ(column(dlg.holidayGrid, 0).first(), "1");
    // The month, day, name and lunar fields belong to the 自定义 page only.
    EXPECT_FALSE(dlg.userPanel->isVisible());
    screenshot(&dlg, "holiday_dialog.png");
    dlg.pageTabs->setCurrentIndex(1);
    EXPECT_EQ(column(dlg.holidayGrid, 2).first(), "春节");
    EXPECT_FALSE(column(dlg.holidayGrid, 2).contains("元旦"));
    dlg.pageTabs->setCurrentIndex(2);
    EXPECT_TRUE(dlg.userPanel->isVisible());
    // The user page starts empty because the fixture has no user holidays.
    EXPECT_EQ(dlg.holidayGrid->model()->rowCount(), 0);

    // Adding: kind by the check box, the name cleared after; a refused date is explained.
    dlg.monthSpin->setValue(6);
    dlg.daySpin->setValue(18);
    dlg.nameEdit->setText("店庆");
    // Unchecked lunar adds a Gregorian user holiday, stored with 农历=2, and clears the name.
    dlg.addButton->click();
    EXPECT_EQ(dlg.nameEdit->text(), "");
    dlg.monthSpin->setValue(2);
    dlg.daySpin->setValue(30);
    dlg.nameEdit->setText("不存在");
    // 2/30 is refused as a Gregorian date, and the name is kept for another try.
    dlg.addButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"公历2月的日期必须是1到29之间的数字!"});
    EXPECT_EQ(dlg.nameEdit->text(), "不存在");
    dlg.lunarCheck->setChecked(true);
    // With lunar checked the same 2/30 is accepted and stored with 农历=3.
    dlg.addButton->click();
    EXPECT_EQ(column(dlg.holidayGrid, 2), (QStringList{"店庆", "不存在"}));
    EXPECT_EQ(column(dlg.holidayGrid, 0), (QStringList{"6", "2"}));
    EXPECT_EQ(f.count("select count(*) from 节日表 where 节日名称='不存在' and 农历=3"), 1);
    EXPECT_EQ(f.count("select count(*) from 节日表 where 节日名称='店庆' and 农历=2"), 1);
    dlg.pageTabs->setCurrentIndex(2);
    screenshot(&dlg, "holiday_dialog_user.png");

    // The greeting picked from the library is stored at once.
    moveTo(dlg.holidayGrid, 0);
    int pickers = 0;
    // Stands in for running the picker. It moves to category 2, whose only phrase 新春快乐! becomes
    // the memo, then selects and returns the dialog's result.
    dlg.execDialog = [&](QDialog *d) {
        ++pickers;
        auto *picker = qobject_cast<Tfrm_rcyy *>(d);
        EXPECT_NE(picker, nullptr);
        if (!picker)
            return int(QDialog::Rejected);
        screenshot(picker, "phrase_dialog_from_holidays.png");
        moveTo(picker->categoryGrid, 1);
        picker->selectButton->click();
        return picker->result();
    };
    dlg.pickPhraseButton->click();
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(column(dlg.holidayGrid, 3).first(), "新春快乐!");
    EXPECT_EQ(f.count("select count(*) from 节日表 where 节日名称='店庆' and 可用类别='新春快乐!'"), 1);
    // The row being edited stays current after the grid is refreshed.
    EXPECT_EQ(dlg.holidayGrid->currentIndex().row(), 0);

    // Cancelled: nothing changes.
    dlg.execDialog = [&](QDialog *d) {
        ++pickers;
        static_cast<Tfrm_rcyy *>(d)->contentEdit->setPlainText("不要");
        return int(QDialog::Rejected);
    };
    dlg.pickPhraseButton->click();
    EXPECT_EQ(pickers, 2);
    EXPECT_EQ(column(dlg.holidayGrid, 3).first(), "新春快乐!");

    // Typing in the 短语 cell is stored too.
    dlg.holidayGrid->model()->setData(dlg.holidayGrid->model()->index(1, 3), "农历's 祝福");
    EXPECT_EQ(f.count("select count(*) from 节日表 where 节日名称='不存在' and 可用类别='农历''s 祝福'"), 1);
    // The other columns are not edited in the grid.
    EXPECT_FALSE(dlg.holidayGrid->model()->flags(dlg.holidayGrid->model()->index(1, 2)) & Qt::ItemIsEditable);
    EXPECT_TRUE(dlg.holidayGrid->model()->flags(dlg.holidayGrid->model()->index(1, 3)) & Qt::ItemIsEditable);

    // Removing asks first.
    f.prompter.clear();
    moveTo(dlg.holidayGrid, 0);
    f.prompter.answer(Prompter::Answer::No);
    dlg.removeButton->click();
    // With the answer No nothing is deleted.
    EXPECT_EQ(dlg.holidayGrid->model()->rowCount(), 2);
    f.prompter.answer(Prompter::Answer::Yes);
    dlg.removeButton->click();
    EXPECT_EQ(column(dlg.holidayGrid, 2), QStringList{"不存在"});
    EXPECT_EQ(f.prompter.texts(), (QStringList{"确认要删除吗?", "确认要删除吗?"}));
    EXPECT_EQ(f.count("select count(*) from 节日表 where 节日名称='店庆'"), 0);

    dlg.okButton->click();
    EXPECT_FALSE(dlg.isVisible());
}

TEST(HolidayGreetingDialog, TheLibraryIsOfferedOnlyForANamedHoliday)
{
    PhraseDialogFixture f;
    // Row 100 has only blank text fields, so it counts as a holiday with no name.
    QSqlQuery(f.db().phraseConnection()).exec("insert into 节日表 values (100, 0, 9, 9, ' ', '')");
    Tfrm_setjrzf dlg(f.holidays, f.library, f.prompter);
    int pickers = 0;
    dlg.execDialog = [&](QDialog *) {
        ++pickers;
        return int(QDialog::Rejected);
    };
    // selectHoliday reports whether the id was found and made current.
    ASSERT_TRUE(dlg.selectHoliday(100));
    dlg.pickPhraseButton->click();
    // No picker is opened for the blank holiday.
    EXPECT_EQ(pickers, 0);
    // Holiday 1 comes from the stock table and has a name, so the picker is opened.
    ASSERT_TRUE(dlg.selectHoliday(1));
    dlg.pickPhraseButton->click();
    EXPECT_EQ(pickers, 1);
}

TEST(MainWindowPhrases, TheChosenPhraseBecomesTheTextBeingComposed)
{
    PhraseDialogFixture f;
    ASSERT_TRUE(f.db().OpenAccountDatabase(QStringLiteral("10086")));
    MainController controller{*f.dm};
    SendPipeline pipeline{*f.dm, controller};
    Tfrmmain window(controller, f.clock);
    // The page is built on the same pipeline and prompter and installed into the window, which
    // adds the phrase button.
    auto *page = new SendPage(*f.dm, pipeline, f.prompter);
    window.installSendPage(page, pipeline);
    auto *button = window.findChild<QPushButton *>(QStringLiteral("phraseButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "选择短语");
    window.show();
    // The phrase button is used only with the working areas enabled, which is normally done on
    // login.
    window.setWorkingAreasEnabled(true);
    screenshot(page->compose, "compose_with_phrase_button.png");

    page->compose->setMemoText("旧内容");
    // Cancelling keeps 旧内容. Choosing row 1 of the first category sets the memo to 福如东海'寿比南山.
    const struct {
        bool choose;
        const char *expected;
    } cases[] = {{false, "旧内容"}, {true, "福如东海'寿比南山"}};
    for (const auto &c : cases) {
        int shown = 0;
        // The hook captures this iteration's case and counter by reference and runs while
        // button->click() is still on the stack.
        window.execDialog = [&](QDialog *d) {
            ++shown;
            auto *picker = qobject_cast<Tfrm_rcyy *>(d);
            EXPECT_NE(picker, nullptr);
            if (!picker)
                return int(QDialog::Rejected);
            moveTo(picker->phraseGrid, 1);
            (c.choose ? picker->selectButton : picker->cancelButton)->click();
            return picker->result();
        };
        button->click();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(page->compose->composeEdit->toPlainText(), c.expected);
    }
    // Neither case raises a message.
    EXPECT_TRUE(f.prompter.texts().isEmpty());
}
