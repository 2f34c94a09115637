#include "../store/StoreFixture.h"
#include "app/MainController.h"
#include "app/ui/u_nemain.h"
#include "inbox/History.h"
#include "inbox/Inbox.h"
#include "inbox/ui/TodaySentPage.h"
#include "inbox/ui/u_histroy.h"
#include "sending/SendPipeline.h"
#include "sending/ui/ComposePanel.h"
#include "sending/ui/SendPage.h"
#include <QAction>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct HistoryFixture : StoreFixture {
    Inbox inbox{*dm};
    History history{*dm, inbox};
    HistoryFixture()
    {
        open(QStringLiteral("1"));
        db().execBound(
            "insert into 发送内容表(子号,群发号,内容) values (1,'R1','五一 快乐'),(2,'R1','第二段'),"
            "(3,'R2','明天见')",
            {});
        sent("R1", 1, "13800000001", "张三", "2008-05-04 09:00:00");
        sent("R1", 2, "13800000001", "张三", "2008-05-04 09:00:00");
        sent("R1", 1, "13900000002", "李四", "2008-05-04 09:00:01");
        sent("R2", 3, "13900000002", "李四", "2008-05-03 18:00:00");
        db().execBound("insert into 收信表(源号码,内容,目的号码,标记,创建时间,姓名) values "
                       "('13800000001','收到','10086',1,'2008-05-04 10:00:00','张三'),"
                       "('13900000002','谢谢','10086',0,'2008-05-04 11:00:00','李四')",
                       {});
    }
    void sent(const QString &run, int part, const QString &number, const QString &name, const QString &at)
    {
        db().execBound("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) "
                       "values (?,?,'成功',?,'客户',?,4,?,1,'普通')",
                       {run, number, at, name, part});
    }
    static QStringList column(const QAbstractItemModel *m, int c)
    {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, c).data().toString();
        return out;
    }
    static void doubleClick(QTableView *grid, int row, int col)
    {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(grid->window()));
        const QPoint at = row < 0 ? QPoint(5, 5) : grid->visualRect(grid->model()->index(row, col)).center();
        // A real double click: the first click, then the second as a double click.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    }
};

} // namespace

TEST(HistoryDialog, SearchesBothPagesFromTodayAndCopiesATextBack)
{
    HistoryFixture f;
    Tfrm_histroy dialog(*f.dm, f.history);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "历史查询");
    EXPECT_EQ(dialog.pages->tabText(0), "发送");
    EXPECT_EQ(dialog.pages->tabText(1), "接收");
    QStringList menu;
    for (const QAction *a : dialog.deleteMenu->actions())
        menu << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(menu, (QStringList{"删除当前查询所有行", "删除查询结果中所选行", "-", "清空所有记录"}));
    EXPECT_EQ(dialog.deleteMenu->defaultAction()->text(), "删除当前查询所有行");
    for (auto *p : {&dialog.sent, &dialog.received}) {
        EXPECT_EQ(p->fromEdit->date(), QDate(2008, 5, 4));
        EXPECT_EQ(p->toEdit->date(), QDate(2008, 5, 4));
    }

    dialog.sent.searchButton->click();
    EXPECT_EQ(f.column(dialog.sent.model, 1), (QStringList{"13800000001", "13800000001", "13900000002"}));
    EXPECT_EQ(f.column(dialog.sent.model, History::SentContentColumn),
              (QStringList{"五一 快乐", "第二段", "五一 快乐"}));
    EXPECT_EQ(dialog.sent.model->headerData(0, Qt::Horizontal).toString(), "群发编号");
    EXPECT_EQ(dialog.sent.footer->text(), "共发送 3 条");
    dialog.grab().save(QDir::temp().filePath("velaro-history-sent.png"));

    dialog.pages->setCurrentIndex(1);
    dialog.received.numberEdit->setText("13900000002");
    dialog.received.searchButton->click();
    EXPECT_EQ(f.column(dialog.received.model, History::ReceivedContentColumn), (QStringList{"谢谢"}));
    EXPECT_TRUE(dialog.received.grid->isColumnHidden(History::ReceivedIdColumn));
    EXPECT_EQ(dialog.received.model->headerData(5, Qt::Horizontal).toString(), "时间");
    EXPECT_EQ(dialog.received.footer->text(), "合计 1 条");
    dialog.grab().save(QDir::temp().filePath("velaro-history-dialog.png"));

    dialog.pages->setCurrentIndex(0);
    QStringList chosen;
    QObject::connect(&dialog, &Tfrm_histroy::contentChosen, [&](const QString &t) { chosen << t; });
    f.doubleClick(dialog.sent.grid, 1, 1);
    EXPECT_EQ(chosen, (QStringList{"第二段"}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(HistoryDialog, ADoubleClickOnAnEmptyGridGivesAnEmptyText)
{
    HistoryFixture f;
    Tfrm_histroy dialog(*f.dm, f.history);
    dialog.show();
    dialog.sent.fromEdit->setDate(QDate(2009, 1, 1));
    dialog.sent.toEdit->setDate(QDate(2009, 1, 1));
    dialog.sent.searchButton->click();
    ASSERT_EQ(dialog.sent.model->rowCount(), 0);
    QStringList chosen;
    QObject::connect(&dialog, &Tfrm_histroy::contentChosen, [&](const QString &t) { chosen << t; });
    f.doubleClick(dialog.sent.grid, -1, 0);
    EXPECT_EQ(chosen, (QStringList{QString()}));
}

TEST(HistoryDialog, DeletesWhatTheFieldsSayNowAndReRunsTheSearch)
{
    HistoryFixture f;
    Tfrm_histroy dialog(*f.dm, f.history);
    dialog.show();
    // Before any search: asked, then nothing.
    f.prompter.answer(Prompter::Answer::Yes);
    dialog.deleteSearched();
    EXPECT_EQ(f.count("历史表"), 4);

    dialog.sent.searchButton->click();
    ASSERT_EQ(dialog.sent.model->rowCount(), 3);
    // The number typed after the search narrows the deletion.
    dialog.sent.numberEdit->setText("13900000002");
    f.prompter.answer(Prompter::Answer::Yes);
    dialog.deleteSearched();
    EXPECT_EQ(f.column(dialog.sent.model, 1), (QStringList{"13800000001", "13800000001"}));
    EXPECT_EQ(dialog.sent.footer->text(), "共发送 2 条");
    EXPECT_EQ(f.count("历史表"), 3); // the other day's row stays

    dialog.sent.grid->selectRow(1);
    f.prompter.answer(Prompter::Answer::Yes);
    dialog.deleteSelected();
    EXPECT_EQ(f.column(dialog.sent.model, History::SentContentColumn), (QStringList{"五一 快乐"}));

    dialog.pages->setCurrentIndex(1);
    dialog.received.searchButton->click();
    ASSERT_EQ(dialog.received.model->rowCount(), 2);
    f.prompter.answer(Prompter::Answer::Yes);
    dialog.clearAll();
    EXPECT_EQ(dialog.received.model->rowCount(), 0);
    EXPECT_EQ(f.count("收信表"), 0);
    EXPECT_EQ(f.count("历史表"), 2);
    EXPECT_EQ(f.prompter.unanswered(), 0);
}

TEST(HistoryDialog, AFailingSearchShowsTheErrorAndKeepsTheRows)
{
    HistoryFixture f;
    Tfrm_histroy dialog(*f.dm, f.history);
    dialog.show();
    dialog.sent.searchButton->click();
    ASSERT_EQ(dialog.sent.model->rowCount(), 3);
    f.db().ExecSql("drop view v_history");
    dialog.sent.searchButton->click();
    EXPECT_EQ(dialog.sent.model->rowCount(), 3);
    ASSERT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information).size(), 1);
    EXPECT_TRUE(f.prompter.texts(ScriptedPrompter::Kind::Information)[0].contains("from v_history where"));
}

// In the window: today's texts newest first, a double click composes one again; the toolbar's
// "历史" opens the dialog, whose chosen text also lands in the compose box.
TEST(HistoryDialog, InTheWindowTodaysTextsAndTheToolbarDialogFillTheComposeBox)
{
    HistoryFixture f;
    for (const char *row : {"'昨天的','2008-05-03 20:00:00'", "'早上的','2008-05-04 08:00:00'",
                            "'中午的','2008-05-04 12:00:00'"})
        f.db().ExecSql(QString("insert into 发送内容历史表(内容,时间) values (%1)").arg(row));
    MainController controller{*f.dm};
    SendPipeline pipeline{*f.dm, controller};
    Tfrmmain window{controller, f.clock};
    window.installSendPage(new SendPage(*f.dm, pipeline, f.prompter), pipeline);
    auto *today = new TodaySentPage(f.history, f.prompter);
    window.installHistory(today, f.history);
    window.show();
    window.setWorkingAreasEnabled(true);
    EXPECT_EQ(window.workPages->indexOf(today), 2);
    EXPECT_EQ(window.workPages->tabText(2), "今天发送内容");

    window.workPages->setCurrentIndex(2);
    EXPECT_EQ(f.column(today->model, 1), (QStringList{"中午的", "早上的"}));
    EXPECT_EQ(today->model->headerData(1, Qt::Horizontal).toString(), "发送内容");
    EXPECT_TRUE(today->grid->isColumnHidden(0));
    EXPECT_GE(today->grid->rowHeight(0), today->grid->fontMetrics().lineSpacing() * 3);
    window.grab().save(QDir::temp().filePath("velaro-today-page.png"));
    f.doubleClick(today->grid, 1, 1);
    EXPECT_EQ(window.sendPage()->compose->composeEdit->toPlainText(), "早上的");
    EXPECT_EQ(window.workPages->currentIndex(), 0);

    QAction *button = window.toolButton("历史");
    EXPECT_EQ(button->toolTip(), "查询发与收信历史");
    int opened = 0;
    window.execDialog = [&](QDialog *d) {
        ++opened;
        auto *dialog = qobject_cast<Tfrm_histroy *>(d);
        EXPECT_TRUE(dialog);
        if (!dialog)
            return int(QDialog::Rejected);
        dialog->show();
        dialog->sent.searchButton->click();
        dialog->sent.grid->setCurrentIndex(dialog->sent.model->index(2, 1));
        dialog->chooseCurrentText();
        return dialog->result();
    };
    button->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(window.sendPage()->compose->composeEdit->toPlainText(), "五一 快乐");
}

TEST(HistoryDialog, PrintsEveryRowOfThePageUnderItsTitle)
{
    HistoryFixture f;
    f.db().execBound("insert into 收信表(源号码,内容,目的号码,标记,创建时间,姓名) values "
                     "('13700000003','<b>不是粗体</b> & 好','10086',0,'2008-05-04 12:00:00','王五')",
                     {});
    Tfrm_histroy dialog(*f.dm, f.history);
    dialog.show();
    dialog.pages->setCurrentIndex(1);
    dialog.received.searchButton->click();
    ASSERT_EQ(dialog.received.model->rowCount(), 3);
    dialog.received.grid->selectRow(0);

    int pages = 0;
    dialog.execPreview = [&](QDialog *d) {
        EXPECT_TRUE(qobject_cast<QPrintPreviewDialog *>(d));
        // Every row prints, not only the selected one.
        EXPECT_FALSE(dialog.received.grid->selectionModel()->hasSelection());
        auto *widget = d->findChild<QPrintPreviewWidget *>();
        EXPECT_TRUE(widget);
        if (widget) {
            widget->updatePreview();
            pages = widget->pageCount();
        }
        return int(QDialog::Rejected);
    };
    dialog.printButton->click();
    EXPECT_EQ(pages, 1);

    const QString html = dialog.printHtml();
    EXPECT_TRUE(html.contains("<b style=\"font-size:14pt\">接收记录</b>"));
    EXPECT_TRUE(
        html.contains("<th>源号码</th><th>目的号码</th><th>内容</th><th>姓名</th><th>时间</th><th>类别</th>"))
        << html.toStdString();
    EXPECT_FALSE(html.contains("<th>编号</th>")); // the hidden row name does not print
    EXPECT_TRUE(html.contains("<td>&lt;b&gt;不是粗体&lt;/b&gt; &amp; 好</td>"));
    for (const char *text : {"收到", "谢谢"})
        EXPECT_TRUE(html.contains(QString("<td>%1</td>").arg(text))) << text;

    // "Print to PDF" works without a display.
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("接收记录.pdf"));
    dialog.printGrid(printer);
    QFile pdf(dir.filePath("接收记录.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_EQ(printer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(2, 2, 2, 2));
}

// A result larger than the grid reads at once: the footer counts every row found and the
// printout holds every row, though the grid has read only the first of them.
TEST(HistoryDialog, ALargeResultIsCountedAndPrintedWhole)
{
    HistoryFixture f;
    f.db().inTransaction([&] {
        for (int i = 0; i < 1000; ++i)
            f.sent("R1", 2, QString("137%1").arg(i, 8, 10, QChar('0')), "王五",
                   QString("2008-05-04 12:%1:%2")
                       .arg(i / 60 % 60, 2, 10, QChar('0'))
                       .arg(i % 60, 2, 10, QChar('0')));
    });
    Tfrm_histroy dialog(*f.dm, f.history);
    dialog.show();
    dialog.sent.searchButton->click();
    EXPECT_EQ(dialog.sent.footer->text(), "共发送 1003 条");
    dialog.sent.nameEdit->setText("王五");
    dialog.sent.searchButton->click();
    EXPECT_EQ(dialog.sent.footer->text(), "共发送 1000 条");

    dialog.execPreview = [](QDialog *) { return int(QDialog::Rejected); };
    dialog.printButton->click();
    const QString html = dialog.printHtml();
    EXPECT_EQ(html.count("<td>王五</td>"), 1000);
    EXPECT_TRUE(html.contains("<td>13700000999</td>"));

    // Deleting some leaves the footer counting what is left.
    f.prompter.answer(Prompter::Answer::Yes);
    dialog.sent.grid->selectRow(0);
    dialog.deleteSelected();
    EXPECT_EQ(dialog.sent.footer->text(), "共发送 999 条");
}
