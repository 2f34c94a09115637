#include "inbox/ui/DeliveryChartPage.h"
#include "../store/StoreFixture.h"
#include "UiWait.h"
#include "app/MainController.h"
#include "app/ui/u_nemain.h"
#include "inbox/History.h"
#include "inbox/Inbox.h"
#include "inbox/ui/TodaySentPage.h"
#include "inbox/ui/u_histroy.h"
#include "sending/SendPipeline.h"
#include "sending/ui/SendPage.h"
#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace {

// A submit of four numbers on the fixture's day: one delivered, one failed, two waiting; and a
// batch whose answer never came.
struct ChartFixture : StoreFixture {
    Inbox inbox{*dm};
    History history{*dm, inbox};
    ChartFixture()
    {
        open(QStringLiteral("1"));
        db().execBound("insert into 发送内容表(子号,群发号,内容) values (1,'1001','五一 快乐')", {});
        for (const char *n : {"13800000001", "13800000002", "13800000003", "13800000004"})
            sent("1001", n, "成功", "2008-05-04 09:00:00");
        sent("S5", "13900000001", "未确认", "2008-05-04 10:00:00");
        Dispatch d(*dm);
        report(d, "13800000001", "DELIVRD", 0);
        report(d, "13800000002", "UNDELIV", 13);
    }
    void sent(const QString &run, const QString &number, const QString &state, const QString &at)
    {
        db().execBound("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) "
                       "values (?,?,?,?,'客户','',4,1,1,'普通')",
                       {run, number, state, at});
    }
    void report(Dispatch &d, const QString &number, const QString &stat, quint32 code)
    {
        Gateway::TMessage_Report r;
        r.MsgID = 1001;
        r.SrcNo = number;
        r.Stat = stat;
        r.ErrCode = code;
        db().inTransaction([&] { d.StoreStatusReports({r}); });
    }
};

// What the chart shows, in category order.
QList<int> bars(const DeliveryChartPage &page)
{
    QList<int> out;
    const auto series = page.chartView->chart()->series();
    auto *bar = series.size() == 1 ? qobject_cast<QBarSeries *>(series[0]) : nullptr;
    if (!bar || bar->count() != 1)
        return {-1};
    for (int i = 0; i < bar->barSets()[0]->count(); ++i)
        out << int(bar->barSets()[0]->at(i));
    return out;
}

QList<int> slices(const DeliveryChartPage &page)
{
    QList<int> out;
    const auto series = page.chartView->chart()->series();
    auto *pie = series.size() == 1 ? qobject_cast<QPieSeries *>(series[0]) : nullptr;
    if (!pie)
        return {-1};
    for (const QPieSlice *s : pie->slices())
        out << int(s->value());
    return out;
}

QStringList reasons(const DeliveryChartPage &page)
{
    QStringList out;
    for (int r = 0; r < page.reasonGrid->rowCount(); ++r)
        out << page.reasonGrid->item(r, 0)->text() + "|" + page.reasonGrid->item(r, 1)->text();
    return out;
}

} // namespace

TEST(DeliveryChart, ShowsTheDayOrOneSubmitAsBarsOrSlices)
{
    ChartFixture f;
    Tfrm_histroy dialog(*f.dm, f.history);
    dialog.show();
    DeliveryChartPage &page = *dialog.chartPage;
    EXPECT_EQ(dialog.pages->tabText(2), "发送统计");
    EXPECT_EQ(dialog.findChild<DeliveryChartPage *>("deliveryChartPage"), &page);
    EXPECT_FALSE(page.counted()); // nothing is counted until the page is looked at
    const bool exportWas = dialog.exportButton->isEnabled();

    dialog.pages->setCurrentIndex(2);
    // The grid buttons have nothing to act on here.
    for (QPushButton *b : {dialog.exportButton, dialog.printButton, dialog.deleteButton})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_EQ(bars(page), (QList<int>{1, 1, 2, 1}));
    auto *axis = qobject_cast<QBarCategoryAxis *>(page.chartView->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->categories(), (QStringList{"已送达", "失败", "等待报告", "未确认"}));
    EXPECT_EQ(page.summary->text(), "已送达 1 条，失败 1 条，等待报告 2 条，未确认 1 条，共 5 条");
    EXPECT_EQ(page.chartView->chart()->title(), "共 5 条");
    EXPECT_EQ(reasons(page), (QStringList{"UNDELIV（错误代码 13）|1"}));
    EXPECT_EQ(page.reasonGrid->horizontalHeaderItem(0)->text(), "失败原因");
    ASSERT_EQ(page.runBox->count(), 3);
    EXPECT_EQ(page.runBox->itemText(0), "全部");
    EXPECT_EQ(page.runBox->itemText(2), "1001  2008-05-04 09:00:00  五一 快乐（4条）");
    QTest::qWait(50);
    dialog.grab().save(QDir::temp().filePath("velaro-delivery-bars.png"));

    page.runBox->setCurrentIndex(2);
    emit page.runBox->activated(2);
    EXPECT_EQ(bars(page), (QList<int>{1, 1, 2, 0}));

    page.pieButton->setChecked(true);
    EXPECT_EQ(slices(page), (QList<int>{1, 1, 2, 0}));
    auto *pie = qobject_cast<QPieSeries *>(page.chartView->chart()->series()[0]);
    EXPECT_EQ(pie->slices()[2]->label(), "等待报告 2条（50.0%）");
    EXPECT_TRUE(page.chartView->chart()->legend()->isVisible());
    QTest::qWait(50);
    dialog.grab().save(QDir::temp().filePath("velaro-delivery-pie.png"));

    // Another day: the chosen submit is not in it, so the whole (empty) range is shown.
    page.setDates(QDate(2008, 5, 5), QDate(2008, 5, 5));
    page.countButton->click();
    EXPECT_EQ(page.runBox->count(), 1);
    EXPECT_EQ(slices(page), (QList<int>{0, 0, 0, 0}));
    EXPECT_TRUE(reasons(page).isEmpty());

    dialog.pages->setCurrentIndex(0);
    EXPECT_TRUE(dialog.printButton->isEnabled());
    EXPECT_TRUE(dialog.deleteButton->isEnabled());
    EXPECT_EQ(dialog.exportButton->isEnabled(), exportWas);
    EXPECT_EQ(f.prompter.unanswered(), 0);
}

// In the window: reports stored while the dialog is open move the counts, once the refresh
// interval has passed, with one recount for a burst.
TEST(DeliveryChart, FollowsTheReportsStoredWhileTheDialogIsOpen)
{
    ChartFixture f;
    MainController controller{*f.dm};
    SendPipeline pipeline{*f.dm, controller};
    Tfrmmain window{controller, f.clock};
    window.installSendPage(new SendPage(*f.dm, pipeline, f.prompter), pipeline);
    window.installHistory(new TodaySentPage(f.history, f.prompter), f.history);
    window.show();
    window.setWorkingAreasEnabled(true);
    bool followed = false;
    window.execDialog = [&](QDialog *d) {
        auto *dialog = qobject_cast<Tfrm_histroy *>(d);
        EXPECT_TRUE(dialog);
        if (!dialog)
            return int(QDialog::Rejected);
        dialog->show();
        DeliveryChartPage &page = *dialog->chartPage;
        page.refreshTimer.setInterval(200);
        dialog->pages->setCurrentIndex(2);
        EXPECT_EQ(bars(page), (QList<int>{1, 1, 2, 1}));
        int recounts = 0;
        QObject::connect(&page.refreshTimer, &QTimer::timeout, [&] { ++recounts; });
        f.report(pipeline.dispatch, "13800000003", "DELIVRD", 0);
        f.report(pipeline.dispatch, "13800000004", "EXPIRED", 6);
        EXPECT_EQ(bars(page), (QList<int>{1, 1, 2, 1})); // not before the interval
        followed = waitFor([&] { return bars(page) == QList<int>{2, 2, 0, 1}; }, 5000);
        QTest::qWait(300);
        EXPECT_EQ(recounts, 1);
        EXPECT_EQ(reasons(page), (QStringList{"EXPIRED（错误代码 6）|1", "UNDELIV（错误代码 13）|1"}));

        // Hidden behind another page it waits, and counts once it is shown again.
        dialog->pages->setCurrentIndex(0);
        f.sent("1001", "13800000005", "成功", "2008-05-04 09:00:01");
        emit pipeline.dispatch.historyChanged();
        QTest::qWait(400);
        EXPECT_EQ(recounts, 1);
        EXPECT_EQ(bars(page), (QList<int>{2, 2, 0, 1}));
        dialog->pages->setCurrentIndex(2);
        EXPECT_TRUE(waitFor([&] { return bars(page) == QList<int>{2, 2, 1, 1}; }, 5000));
        return int(QDialog::Accepted);
    };
    window.toolButton("历史")->trigger();
    EXPECT_TRUE(followed);
}
