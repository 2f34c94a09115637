/*
 * Shows how the messages of a date range, or of one submit within it, fared, as a bar or pie
 * chart, with the failures listed by reason in a grid. The button calls countRange, which lists
 * the range's submits again and then calls recount. Recount asks DeliveryStats for counts, keeps
 * them in m_counts, redraws and refills the reason grid. Switching chart type calls draw only and
 * reuses m_counts. historyChanged merges changes into one recount through a one-second single-shot
 * timer. While the page is hidden it only sets m_stale, and showEvent recounts when the page
 * appears.
 */
#include "inbox/ui/DeliveryChartPage.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "store/dm.h"
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {

// Holds one colour per category, in the order categories() lists them. draw indexes it by the same
// i.
const QColor kColors[] = {QColor(0x3a, 0x9d, 0x23), QColor(0xd9, 0x36, 0x3e), QColor(0xe0, 0xa8, 0x00),
                          QColor(0x7f, 0x8c, 0x8d)};

} // namespace

QStringList DeliveryChartPage::categories()
{
    // This order matches the values array in draw and the captions of the summary.
    return {QStringLiteral("已送达"), QStringLiteral("失败"), QStringLiteral("等待报告"),
            QStringLiteral("未确认")};
}

DeliveryChartPage::DeliveryChartPage(TDataM &dm, DeliveryStats &stats, QWidget *parent)
    : QWidget(parent), m_dm(dm), m_stats(stats)
{
    setObjectName(QStringLiteral("deliveryChartPage"));
    auto *v = new QVBoxLayout(this);
    auto *fields = new QHBoxLayout;
    auto dateEdit = [&](const char *name) {
        auto *e = new QDateEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        fields->addWidget(e);
        return e;
    };
    fields->addWidget(new QLabel(QStringLiteral("启始日期："), this));
    fromEdit = dateEdit("chartFromEdit");
    fields->addWidget(new QLabel(QStringLiteral("终止日期："), this));
    toEdit = dateEdit("chartToEdit");
    fields->addWidget(new QLabel(QStringLiteral("群发编号："), this));
    runBox = new QComboBox(this);
    runBox->setObjectName(QStringLiteral("runBox"));
    runBox->setMinimumContentsLength(36);
    // The box keeps room for 36 characters, so a long submit caption does not resize the field row
    // on each count.
    runBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The empty data stands for every submit in the range. countRange falls back to this item.
    runBox->addItem(QStringLiteral("全部"), QString());
    fields->addWidget(runBox, 1);
    barButton = new QRadioButton(QStringLiteral("柱状图"), this);
    barButton->setObjectName(QStringLiteral("barButton"));
    barButton->setChecked(true);
    pieButton = new QRadioButton(QStringLiteral("饼图"), this);
    pieButton->setObjectName(QStringLiteral("pieButton"));
    fields->addWidget(barButton);
    fields->addWidget(pieButton);
    countButton = new QPushButton(QStringLiteral("统计"), this);
    countButton->setObjectName(QStringLiteral("countButton"));
    // Without auto-default, Enter in a date field does not press the button.
    countButton->setAutoDefault(false);
    fields->addWidget(countButton);
    v->addLayout(fields);

    auto *split = new QSplitter(Qt::Horizontal, this);
    // The view takes the new chart as its own; draw replaces only the series and axes.
    chartView = new QChartView(new QChart, split);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumWidth(420);
    chartView->chart()->legend()->setVisible(false);
    reasonGrid = new QTableWidget(0, 2, split);
    reasonGrid->setObjectName(QStringLiteral("reasonGrid"));
    reasonGrid->setHorizontalHeaderLabels({QStringLiteral("失败原因"), QStringLiteral("条数")});
    reasonGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    reasonGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    reasonGrid->verticalHeader()->setVisible(false);
    reasonGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    reasonGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    split->addWidget(chartView);
    split->addWidget(reasonGrid);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({560, 300});
    v->addWidget(split, 1);
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("chartSummary"));
    v->addWidget(summary);

    // A single-shot timer that is not restarted while active makes several reports arriving within
    // a second cause one recount.
    refreshTimer.setSingleShot(true);
    refreshTimer.setInterval(1000);
    connect(&refreshTimer, &QTimer::timeout, this, &DeliveryChartPage::refreshQuietly);
    // Counting errors reach the user through the prompter, and the previous figures stay.
    connect(countButton, &QPushButton::clicked, this, [this] {
        try {
            countRange();
        } catch (const VelaroError &e) {
            m_dm.prompter().information(e.text());
        }
    });
    // activated fires only on a user's choice. setCurrentIndex in countRange therefore does not
    // count twice.
    connect(runBox, &QComboBox::activated, this, [this] {
        try {
            recount();
        } catch (const VelaroError &e) {
            m_dm.prompter().information(e.text());
        }
    });
    // toggled fires whenever the pie button is chosen too, because the two buttons are exclusive.
    // draw reuses the last counts without querying.
    connect(barButton, &QRadioButton::toggled, this, [this] { draw(); });
    // Draws all-zero counts so the page shows empty axes before anything is counted.
    draw();
}

void DeliveryChartPage::setDates(const QDate &from, const QDate &to)
{
    fromEdit->setDate(from);
    toEdit->setDate(to);
}

DeliveryStats::Scope DeliveryChartPage::scope() const
{
    return DeliveryStats::Scope{fromEdit->date(), toEdit->date(), runBox->currentData().toString()};
}

void DeliveryChartPage::countRange()
{
    // Read before clear, which would otherwise drop the selection.
    const QString chosen = runBox->currentData().toString();
    const QList<DeliveryStats::Run> runs = m_stats.runs(fromEdit->date(), toEdit->date());
    runBox->clear();
    runBox->addItem(QStringLiteral("全部"), QString());
    for (const DeliveryStats::Run &r : runs)
        runBox->addItem(
            QStringLiteral("%1  %2  %3（%4条）")
                .arg(r.groupId, r.time, QString(r.text).replace(QLatin1Char('\n'), QLatin1Char(' ')))
                .arg(r.count),
            r.groupId);
    // A submit the new range no longer holds falls back to the whole range.
    runBox->setCurrentIndex(std::max(0, runBox->findData(chosen)));
    recount();
}

void DeliveryChartPage::recount()
{
    // Stopping the timer keeps a pending refresh from repeating the count just made.
    refreshTimer.stop();
    m_stale = false;
    m_counts = m_stats.count(scope());
    m_counted = true;
    draw();
    fillReasons();
}

void DeliveryChartPage::historyChanged()
{
    // Before the first count there are no figures to keep current.
    if (!m_counted)
        return;
    // A large range takes a noticeable moment to count: nobody waits for it while it is hidden.
    if (!isVisible())
        m_stale = true;
    else if (!refreshTimer.isActive())
        refreshTimer.start();
}

void DeliveryChartPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        QTimer::singleShot(0, this, [this] {
            if (m_stale)
                refreshQuietly();
        });
}

void DeliveryChartPage::refreshQuietly()
{
    // Nobody asked for this look: a failure is logged, the shown figures stay.
    try {
        recount();
    } catch (const VelaroError &e) {
        // The failure is only logged, because no one asked for this count.
        qWarning().noquote() << "delivery counts not refreshed: " + e.text();
    }
}

void DeliveryChartPage::draw()
{
    QChart *chart = chartView->chart();
    // removeAllSeries deletes the old series. The axes are removed and deleted by hand so that
    // repeated draws do not stack axes.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    const QStringList names = categories();
    const int values[] = {m_counts.delivered, m_counts.failed, m_counts.waiting, m_counts.unconfirmed};
    const int total = m_counts.total();
    if (barButton->isChecked()) {
        auto *set = new QBarSet(QStringLiteral("条数"));
        set->setColor(QColor(0x2f, 0x6f, 0xb3));
        for (int n : values)
            set->append(n);
        auto *series = new QBarSeries;
        series->append(set);
        chart->addSeries(series);
        auto *x = new QBarCategoryAxis;
        x->append(names);
        chart->addAxis(x, Qt::AlignBottom);
        series->attachAxis(x);
        auto *y = new QValueAxis;
        y->setLabelFormat(QStringLiteral("%d"));
        // The top is the largest value, at least 4, plus 15% room for the labels above the bars.
        // For values {10,2,0,0} the top is 11.5, and all zeros give 4.6; applyNiceNumbers then
        // rounds the scale.
        y->setRange(0, std::max(4, *std::max_element(std::begin(values), std::end(values))) * 1.15);
        y->applyNiceNumbers();
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(y);
        series->setLabelsFormat(QStringLiteral("@value"));
        series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        series->setLabelsVisible(true);
        chart->legend()->setVisible(false);
    } else {
        auto *series = new QPieSeries;
        for (int i = 0; i < 4; ++i) {
            QPieSlice *slice = series->append(names[i], values[i]);
            slice->setColor(kColors[i]);
            // A zero total gives 0% instead of dividing by zero. For 30 of 120, it shows 25.0%.
            const double share = total > 0 ? 100.0 * values[i] / total : 0.0;
            slice->setLabel(
                QStringLiteral("%1 %2条（%3%）").arg(names[i]).arg(values[i]).arg(share, 0, 'f', 1));
        }
        chart->addSeries(series);
        // The full captions fit in the legend; beside the slices they would be cut.
        chart->legend()->setVisible(true);
        chart->legend()->setAlignment(Qt::AlignRight);
    }
    chart->setTitle(QStringLiteral("共 %1 条").arg(total));
    summary->setText(QStringLiteral("已送达 %1 条，失败 %2 条，等待报告 %3 条，未确认 %4 条，共 %5 条")
                         .arg(values[0])
                         .arg(values[1])
                         .arg(values[2])
                         .arg(values[3])
                         .arg(total));
}

void DeliveryChartPage::fillReasons()
{
    // Setting the row count first drops rows left over from a longer previous list.
    reasonGrid->setRowCount(int(m_counts.reasons.size()));
    for (int r = 0; r < m_counts.reasons.size(); ++r) {
        reasonGrid->setItem(r, 0, new QTableWidgetItem(m_counts.reasons[r].text));
        auto *n = new QTableWidgetItem(QString::number(m_counts.reasons[r].count));
        n->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        reasonGrid->setItem(r, 1, n);
    }
}
