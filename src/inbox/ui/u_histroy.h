#pragma once
#include "inbox/DeliveryStats.h"
#include "inbox/History.h"
#include <QDialog>
#include <QSqlQueryModel>
#include <optional>

class TDataM;
class DeliveryChartPage;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QPushButton;
class QTabWidget;
class QTableView;

// A result grid's rows with times in one form on either kind of database.
class HistoryModel : public QSqlQueryModel {
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Rows are read as the grid scrolls to them; a month of history is 100,000 rows.
    void setResult(QSqlQuery &&q);
    void fetchAll();
    // The result's size when the database tells it at once (a server does), else -1.
    qint64 knownSize() const { return m_knownSize; }

private:
    qint64 m_knownSize = -1;
};

// "历史查询": the sent and received records searched, copied back into the compose box and deleted.
class Tfrm_histroy : public QDialog {
    Q_OBJECT
public:
    Tfrm_histroy(TDataM &dm, History &history, QWidget *parent = nullptr);

    struct SearchPage {
        QWidget *page = nullptr;
        QDateEdit *fromEdit = nullptr, *toEdit = nullptr;
        QLineEdit *numberEdit = nullptr, *nameEdit = nullptr, *textEdit = nullptr;
        QPushButton *searchButton = nullptr;
        QTableView *grid = nullptr;
        QLabel *footer = nullptr;
        HistoryModel *model = nullptr;
        std::optional<History::Criteria> searched; // the criteria of the open result set
        qint64 found = 0;                          // rows of the open result set
    };
    QTabWidget *pages = nullptr;
    SearchPage sent, received;
    QLabel *helpLink = nullptr;
    QPushButton *okButton = nullptr, *cancelButton = nullptr, *exportButton = nullptr, *printButton = nullptr,
                *deleteButton = nullptr;
    QMenu *deleteMenu = nullptr;
    DeliveryChartPage *chartPage = nullptr; // "发送统计"

    // The sent history or its reports changed: the delivery chart looks again shortly.
    void historyChanged();

    History::Criteria criteria(const SearchPage &p) const;
    void search(History::Page page);
    // The "删除记录" menu's entries, on the current page.
    void deleteSearched();
    void deleteSelected();
    void clearAll();
    // The sent grid's current row's text (empty when there is none) goes to the compose box.
    void chooseCurrentText();
    // "打印预览": every row of the current page's grid (the selection is cleared first).
    void printPreview();
    // The current page's grid onto a printer: the page title centred in bold over a double line,
    // then the visible columns; 2 mm margins.
    void printGrid(QPrinter &printer);
    QString printHtml() const;
    // Runs the preview instead of showing it (tests answer it there).
    std::function<int(QDialog *)> execPreview;

signals:
    void contentChosen(const QString &text);
    void helpRequested(const QString &anchor);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPage(SearchPage &p, History::Page kind);
    History::Page currentPage() const;
    SearchPage &pageOf(History::Page page) { return page == History::Page::Sent ? sent : received; }
    void rerun(History::Page page);
    qint64 countFound(History::Page page);
    void updateFooter(History::Page page);
    // Runs fn; a database error goes to the user and leaves the grids as they were.
    void guarded(const std::function<void()> &fn);

    // The bottom bar's grid buttons act on a grid page; on the chart page they rest.
    void pageChanged(int index);

    TDataM &m_dm;
    History &m_history;
    DeliveryStats m_stats;
    QList<QPair<QPushButton *, bool>> m_restingButtons; // and whether each was enabled
};
