#include "sending/ui/SendPage.h"
#include "../store/StoreFixture.h"
#include "RoleNames.h"
#include "app/MainController.h"
#include "app/ui/OnLineFAQForm.h"
#include "app/ui/u_nemain.h"
#include "sending/SendPipeline.h"
#include "sending/ui/ComposePanel.h"
#include "sending/ui/RecipientPanel.h"
#include <QAction>
#include "sending/ui/U_imphm.h"
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The main window with its send page on an open customer database.
struct SendPageFixture : StoreFixture {
    MainController controller{*dm};
    SendPipeline pipeline{*dm, controller};
    std::unique_ptr<Tfrmmain> window;
    SendPage *page = nullptr;

    SendPageFixture()
    {
        EXPECT_TRUE(db().OpenAccountDatabase(QStringLiteral("10086")));
        window = std::make_unique<Tfrmmain>(controller, clock);
        page = new SendPage(*dm, pipeline, prompter);
        window->installSendPage(page, pipeline);
        controller.setView(window.get());
    }
    ~SendPageFixture() { controller.setView(nullptr); }

    static void ctrlEnter(QWidget *w)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(w, &release);
    }
};

} // namespace

TEST(SendPage, CtrlEnterSendsFromAnywhereInTheWindowOnceAndNeverDuringARun)
{
    SendPageFixture f;
    f.window->show();
    f.window->setWorkingAreasEnabled(true); // as after a login
    struct Case {
        const char *where;
        QWidget *widget;
    };
    const Case cases[] = {
        {"compose box", f.page->compose->composeEdit},
        {"number entry", f.page->recipients->numberEdit},
        {"schedule box", f.page->scheduleCheck},
        {"main window", f.window.get()},
    };
    for (const Case &c : cases) {
        f.prompter.clear();
        f.ctrlEnter(c.widget);
        // The empty send list is the first check of the send button: it ran exactly once.
        EXPECT_EQ(f.prompter.texts(), QStringList({"号码为空"})) << c.where;
    }
    // The key is the send key only: no line break in the text, no number taken from the entry.
    EXPECT_TRUE(f.page->compose->composeEdit->toPlainText().isEmpty());

    // The page is disabled while a run is under way: nothing happens.
    f.window->workPages->setEnabled(false);
    f.prompter.clear();
    f.ctrlEnter(f.page->recipients->numberEdit);
    f.ctrlEnter(f.window.get());
    EXPECT_TRUE(f.prompter.texts().isEmpty());

    // Ctrl+Shift+Enter is not the send key.
    f.window->workPages->setEnabled(true);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier,
                    QStringLiteral("\r"));
    QApplication::sendEvent(f.page->compose->composeEdit, &other);
    EXPECT_TRUE(f.prompter.texts().isEmpty());
}

TEST(SendPage, LeavingTheComposeBoxGivesTheSendListTheComposition)
{
    SendPageFixture f;
    f.pipeline.list.AddToSendList(QStringLiteral("13800000001"));
    f.page->scheduleCheck->setChecked(true);
    f.page->sendDateEdit->setDate(QDate(2008, 6, 1));
    f.page->sendTimeEdit->setTime(QTime(8, 30, 0));
    f.page->compose->composeEdit->setPlainText(QStringLiteral("周末促销"));
    // Typing saves the text alone; the list rows learn of it when the box is left.
    f.db().ExecSql(QStringLiteral("update 发送缓存表 set 字数=0, 定时时间=null"));

    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(f.page->compose->composeEdit, &out);

    EXPECT_EQ(f.scalar(QStringLiteral("select 字数 from 发送缓存表")).toInt(), 4);
    EXPECT_EQ(f.scalar(QStringLiteral("select 定时时间 from 发送缓存表")).toString(),
              QStringLiteral("2008-06-01 08:30:00"));
    EXPECT_EQ(f.scalar(QStringLiteral("select 内容 from 临时发送内容表")).toString(),
              QStringLiteral("周末促销"));
}

TEST(SendPage, EveryShowingOfTheWindowSetsThePickersToNow)
{
    SendPageFixture f;
    f.window->show();
    EXPECT_EQ(f.page->sendDateEdit->date(), QDate(2008, 5, 4));
    f.page->sendDateEdit->setDate(QDate(2008, 1, 1));
    f.clock.set(QDateTime(QDate(2008, 5, 6), QTime(7, 45, 0)));
    // "上线" runs the showing steps again after the login dialog, with the window already shown.
    f.controller.FormShow();
    EXPECT_EQ(f.page->sendDateEdit->date(), QDate(2008, 5, 6));
    EXPECT_EQ(f.page->sendTimeEdit->time(), QTime(7, 45, 0));
}

TEST(SendPage, EveryControlIsFoundByItsRoleName)
{
    SendPageFixture f;
    expectRoleNames(*f.window,
                    {
                        {"workPages", &QTabWidget::staticMetaObject, nullptr},
                        {"timeGroup", &QGroupBox::staticMetaObject, "定时设置"},
                        {"scheduleCheck", &QCheckBox::staticMetaObject, "定时时间"},
                        {"sendDateEdit", &QDateEdit::staticMetaObject, nullptr},
                        {"sendTimeEdit", &QTimeEdit::staticMetaObject, nullptr},
                        {"sendButton", &QPushButton::staticMetaObject, "发送短信(&S)"},
                        {"clearContentButton", &QPushButton::staticMetaObject, "清空内容(&C)"},
                        {"composeEdit", &QPlainTextEdit::staticMetaObject, nullptr},
                        {"insertFieldButton", &QToolButton::staticMetaObject, "插入名片项(&I)"},
                        {"checkContentButton", &QPushButton::staticMetaObject, "内容检查"},
                        {"insertFieldMenu", &QMenu::staticMetaObject, nullptr},
                        {"handsFreeCheck", &QCheckBox::staticMetaObject, "免提短信(仅部分品牌GSM手机)"},
                        {"flashCheck", &QCheckBox::staticMetaObject, "闪烁短信(仅部分如诺基亚GSM手机)"},
                        {"emsCheck", &QCheckBox::staticMetaObject, "增强型短信(仅移动)"},
                        {"entryGroup", &QGroupBox::staticMetaObject, "输入号码"},
                        {"numberEdit", &NumberEntryEdit::staticMetaObject, nullptr},
                        {"numberList", &NumberListView::staticMetaObject, nullptr},
                        {"clearNumbersButton", &QPushButton::staticMetaObject, "清空号码"},
                        {"listMenu", &QMenu::staticMetaObject, nullptr},
                        {"importAction", &QAction::staticMetaObject, "导入"},
                        {"deleteAction", &QAction::staticMetaObject, "删除"},
                        {"fastImportAction", &QAction::staticMetaObject, "超速导入"},
                    });
    // The send button found by its name is the one that sends.
    auto *send = f.window->findChild<QPushButton *>(QStringLiteral("sendButton"));
    ASSERT_NE(send, nullptr);
    f.window->show();
    f.window->setWorkingAreasEnabled(true);
    send->click();
    EXPECT_EQ(f.prompter.texts(), QStringList({"号码为空"}));
}

TEST(SendPage, HelpLinksOfThePageAndOfItsImportDialogOpenTheHelpWindow)
{
    SendPageFixture f;
    f.home.write(QStringLiteral("provider.ini"), "[Provider]\nWebServer=http://127.0.0.1:1\n");
    auto followPageLink = [&] {
        QLabel *link = f.page->findChild<QLabel *>(QStringLiteral("helpLink"));
        ASSERT_NE(link, nullptr);
        Q_EMIT link->linkActivated(QStringLiteral("#"));
    };
    // The import dialog is modal; its link is followed while it runs, then it is closed.
    auto followImportDialogLink = [&] {
        bool followed = false;
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<Tfrm_imphm *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            Q_EMIT dlg->helpLink->linkActivated(QStringLiteral("#"));
            followed = true;
            static_cast<QDialog *>(dlg)->reject();
        });
        f.page->recipients->importNumbers();
        EXPECT_TRUE(followed);
    };
    const struct {
        const char *anchor;
        std::function<void()> follow;
    } cases[] = {{"信息发送", followPageLink}, {"导入号码", followImportDialogLink}};
    for (const auto &c : cases) {
        ASSERT_EQ(TOnLineFAQForm::current(), nullptr);
        c.follow();
        TOnLineFAQForm *help = TOnLineFAQForm::current();
        ASSERT_NE(help, nullptr) << c.anchor;
        EXPECT_EQ(help->anchor(), QString::fromUtf8(c.anchor));
        help->close();
    }
}
