#pragma once
#include "inbox/DeliveryStats.h"
#include <QTimer>
#include <QWidget>

class TDataM;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QChartView;

// "发送统计": how the messages of a date range, or of one submit in it, fared, as a bar or pie
// chart with the failures listed by reason. Looks again, at most once a refresh interval, while
// reports come in.
class DeliveryChartPage : public QWidget {
    Q_OBJECT
public:
    DeliveryChartPage(TDataM &dm, DeliveryStats &stats, QWidget *parent = nullptr);

    // The category captions in chart order.
    static QStringList categories();

    QDateEdit *fromEdit = nullptr, *toEdit = nullptr;
    QComboBox *runBox = nullptr; // "全部" and the submits of the range
    QRadioButton *barButton = nullptr, *pieButton = nullptr;
    QPushButton *countButton = nullptr;
    QChartView *chartView = nullptr;
    QLabel *summary = nullptr;
    QTableWidget *reasonGrid = nullptr;
    QTimer refreshTimer;

    // "统计": the submits of the range listed again (the chosen one kept) and counted.
    void countRange();
    // Counts the chosen scope again and redraws.
    void recount();
    // The history or its reports changed: recounted after the refresh interval unless nothing
    // was counted yet; several changes within it make one recount. A hidden page counts again
    // only when it is shown.
    void historyChanged();
    void setDates(const QDate &from, const QDate &to);
    const DeliveryStats::Counts &counts() const { return m_counts; }
    bool counted() const { return m_counted; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshQuietly();
    void draw();
    void fillReasons();
    DeliveryStats::Scope scope() const;

    TDataM &m_dm;
    DeliveryStats &m_stats;
    DeliveryStats::Counts m_counts;
    bool m_counted = false;
    bool m_stale = false; // changed while hidden
};
