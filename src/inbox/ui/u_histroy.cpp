#include "inbox/ui/u_histroy.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "common/ui/SaveGridAs.h"
#include "inbox/ui/DeliveryChartPage.h"
#include "store/SqlDialect.h"
#include "store/dm.h"
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DisplayRole)
        return SqlDialect::displayText(QSqlQueryModel::data(index, role));
    return QSqlQueryModel::data(index, role);
}

void HistoryModel::setResult(QSqlQuery &&q)
{
    m_knownSize = q.size();
    setQuery(std::move(q));
}

void HistoryModel::fetchAll()
{
    while (canFetchMore())
        fetchMore();
}

Tfrm_histroy::Tfrm_histroy(TDataM &dm, History &history, QWidget *parent)
    : QDialog(parent), m_dm(dm), m_history(history), m_stats(dm)
{
    setObjectName(QStringLiteral("historyDialog"));
    setWindowTitle(QStringLiteral("历史查询"));
    auto *v = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("historyPages"));
    buildPage(sent, History::Page::Sent);
    buildPage(received, History::Page::Received);
    pages->addTab(sent.page, QStringLiteral("发送"));
    pages->addTab(received.page, QStringLiteral("接收"));
    chartPage = new DeliveryChartPage(dm, m_stats, this);
    pages->addTab(chartPage, QStringLiteral("发送统计"));
    v->addWidget(pages, 1);

    auto *bar = new QHBoxLayout;
    helpLink = new QLabel(QStringLiteral("<a href=\"#\">为什么找不到历史纪录</a>"), this);
    helpLink->setObjectName(QStringLiteral("helpLink"));
    connect(helpLink, &QLabel::linkActivated, this,
            [this] { emit helpRequested(QStringLiteral("历史页面")); });
    bar->addWidget(helpLink);
    bar->addStretch(1);
    auto button = [&](QPushButton *&member, const char *name, const QString &caption) {
        member = new QPushButton(caption, this);
        member->setObjectName(QLatin1String(name));
        member->setAutoDefault(false);
        bar->addWidget(member);
    };
    button(okButton, "okButton", QStringLiteral("确定"));
    button(cancelButton, "cancelButton", QStringLiteral("取消"));
    button(exportButton, "exportButton", QStringLiteral("导出另存为 ..."));
    button(printButton, "printButton", QStringLiteral("打印预览"));
    button(deleteButton, "deleteButton", QStringLiteral("删除记录"));
    v->addLayout(bar);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(printButton, &QPushButton::clicked, this, &Tfrm_histroy::printPreview);
    connect(exportButton, &QPushButton::clicked, this, [this] {
        const bool isSent = currentPage() == History::Page::Sent;
        SaveGridAs(pageOf(currentPage()).grid,
                   isSent ? QStringLiteral("发送记录") : QStringLiteral("接收记录"), m_dm.prompter());
    });

    deleteMenu = new QMenu(this);
    deleteMenu->setObjectName(QStringLiteral("deleteMenu"));
    QAction *all =
        deleteMenu->addAction(QStringLiteral("删除当前查询所有行"), this, &Tfrm_histroy::deleteSearched);
    deleteMenu->addAction(QStringLiteral("删除查询结果中所选行"), this, &Tfrm_histroy::deleteSelected);
    deleteMenu->addSeparator();
    deleteMenu->addAction(QStringLiteral("清空所有记录"), this, &Tfrm_histroy::clearAll);
    deleteMenu->setDefaultAction(all);
    deleteButton->setMenu(deleteMenu);
    connect(pages, &QTabWidget::currentChanged, this, &Tfrm_histroy::pageChanged);
    resize(900, 560);
}

void Tfrm_histroy::buildPage(SearchPage &p, History::Page kind)
{
    const bool isSent = kind == History::Page::Sent;
    p.page = new QWidget(this);
    p.page->setObjectName(isSent ? QStringLiteral("sentPage") : QStringLiteral("receivedPage"));
    auto *v = new QVBoxLayout(p.page);
    auto *fields = new QHBoxLayout;
    auto label = [&](const QString &text) { fields->addWidget(new QLabel(text, p.page)); };
    auto dateEdit = [&](const char *name) {
        auto *e = new QDateEdit(p.page);
        e->setObjectName(QLatin1String(name));
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        fields->addWidget(e);
        return e;
    };
    auto lineEdit = [&](const char *name, int width) {
        auto *e = new QLineEdit(p.page);
        e->setObjectName(QLatin1String(name));
        e->setMinimumWidth(width);
        fields->addWidget(e);
        return e;
    };
    label(QStringLiteral("启始日期："));
    p.fromEdit = dateEdit("fromEdit");
    label(QStringLiteral("终止日期："));
    p.toEdit = dateEdit("toEdit");
    label(QStringLiteral("号码："));
    p.numberEdit = lineEdit("numberEdit", 100);
    label(QStringLiteral("姓名："));
    p.nameEdit = lineEdit("nameEdit", 70);
    label(QStringLiteral("内容："));
    p.textEdit = lineEdit("textEdit", 120);
    p.searchButton = new QPushButton(QStringLiteral("查询"), p.page);
    p.searchButton->setObjectName(QStringLiteral("searchButton"));
    p.searchButton->setAutoDefault(false);
    fields->addWidget(p.searchButton);
    fields->addStretch(1);
    v->addLayout(fields);
    connect(p.searchButton, &QPushButton::clicked, this, [this, kind] { search(kind); });

    p.grid = new QTableView(p.page);
    p.grid->setObjectName(isSent ? QStringLiteral("sentGrid") : QStringLiteral("receivedGrid"));
    p.grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p.grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    p.grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    p.grid->verticalHeader()->setDefaultSectionSize(22);
    p.model = new HistoryModel(p.grid);
    p.grid->setModel(p.model);
    v->addWidget(p.grid, 1);
    auto *bottom = new QHBoxLayout;
    p.footer = new QLabel(p.page);
    p.footer->setObjectName(QStringLiteral("footer"));
    bottom->addWidget(p.footer);
    bottom->addStretch(1);
    if (isSent) {
        auto *hint = new QLabel(QStringLiteral("可双击将内容放到发送窗口发送内容处"), p.page);
        hint->setObjectName(QStringLiteral("hint"));
        bottom->addWidget(hint);
        p.grid->viewport()->installEventFilter(this);
        // Two lines of a long text show; measuring every row would be slow on a month's result.
        p.grid->setWordWrap(true);
        p.grid->verticalHeader()->setDefaultSectionSize(p.grid->fontMetrics().lineSpacing() * 2 + 6);
    }
    v->addLayout(bottom);
    updateFooter(kind);
}

void Tfrm_histroy::showEvent(QShowEvent *event)
{
    const QDate today = m_dm.clock().now().date();
    for (SearchPage *p : {&sent, &received}) {
        p->fromEdit->setDate(today);
        p->toEdit->setDate(today);
    }
    chartPage->setDates(today, today);
    QDialog::showEvent(event);
}

bool Tfrm_histroy::eventFilter(QObject *watched, QEvent *event)
{
    // Also on an empty grid, where no cell takes the double click.
    if (watched == sent.grid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        chooseCurrentText();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Tfrm_histroy::chooseCurrentText()
{
    const QModelIndex current = sent.grid->currentIndex();
    const QString text =
        current.isValid()
            ? sent.model->index(current.row(), History::SentContentColumn).data(Qt::EditRole).toString()
            : QString();
    emit contentChosen(text);
    accept();
}

History::Criteria Tfrm_histroy::criteria(const SearchPage &p) const
{
    return History::Criteria{p.fromEdit->date(), p.toEdit->date(), p.numberEdit->text(), p.nameEdit->text(),
                             p.textEdit->text()};
}

void Tfrm_histroy::pageChanged(int index)
{
    const bool onChart = pages->widget(index) == chartPage;
    if (onChart && m_restingButtons.isEmpty()) {
        for (QPushButton *b : {exportButton, printButton, deleteButton}) {
            m_restingButtons.append({b, b->isEnabled()});
            b->setEnabled(false);
        }
        guarded([&] {
            if (!chartPage->counted())
                chartPage->countRange();
        });
    } else if (!onChart) {
        for (const auto &[b, enabled] : std::as_const(m_restingButtons))
            b->setEnabled(enabled);
        m_restingButtons.clear();
    }
}

void Tfrm_histroy::historyChanged()
{
    chartPage->historyChanged();
}

History::Page Tfrm_histroy::currentPage() const
{
    return pages->currentIndex() == 0 ? History::Page::Sent : History::Page::Received;
}

void Tfrm_histroy::guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const VelaroError &e) {
        m_dm.prompter().information(e.text());
    }
}

void Tfrm_histroy::search(History::Page page)
{
    SearchPage &p = pageOf(page);
    const History::Criteria c = criteria(p);
    guarded([&] {
        QSqlQuery q = page == History::Page::Sent ? m_history.searchSent(c) : m_history.searchReceived(c);
        p.model->setResult(std::move(q));
        p.searched = c;
        p.found = countFound(page);
        const bool isSent = page == History::Page::Sent;
        if (isSent) {
            static const char16_t *titles[] = {u"群发编号", u"号码", u"时间", u"组别", u"姓名",
                                               u"内容",     u"状态", u"编号", u"类型"};
            for (int i = 0; i < 9; ++i)
                p.model->setHeaderData(i, Qt::Horizontal, QString::fromUtf16(titles[i]));
            p.grid->setColumnWidth(History::SentContentColumn, 260);
        } else {
            static const char16_t *titles[] = {u"编号", u"源号码", u"目的号码", u"内容",
                                               u"姓名", u"时间",   u"类别"};
            for (int i = 0; i < 7; ++i)
                p.model->setHeaderData(i, Qt::Horizontal, QString::fromUtf16(titles[i]));
            p.grid->setColumnHidden(History::ReceivedIdColumn, true);
            p.grid->setColumnWidth(History::ReceivedContentColumn, 260);
        }
        p.grid->resizeColumnToContents(isSent ? 2 : 5);
    });
    updateFooter(page);
}

void Tfrm_histroy::rerun(History::Page page)
{
    SearchPage &p = pageOf(page);
    if (!p.searched)
        return;
    guarded([&] {
        p.model->setResult(page == History::Page::Sent ? m_history.searchSent(*p.searched)
                                                       : m_history.searchReceived(*p.searched));
        p.found = countFound(page);
    });
    updateFooter(page);
}

qint64 Tfrm_histroy::countFound(History::Page page)
{
    SearchPage &p = pageOf(page);
    if (p.model->knownSize() >= 0)
        return p.model->knownSize();
    return page == History::Page::Sent ? m_history.countSent(*p.searched)
                                       : m_history.countReceived(*p.searched);
}

void Tfrm_histroy::updateFooter(History::Page page)
{
    SearchPage &p = pageOf(page);
    const qint64 rows = p.found;
    p.footer->setText(page == History::Page::Sent ? QStringLiteral("共发送 %1 条").arg(rows)
                                                  : QStringLiteral("合计 %1 条").arg(rows));
}

void Tfrm_histroy::deleteSearched()
{
    const History::Page page = currentPage();
    SearchPage &p = pageOf(page);
    bool done = false;
    // The fields as they are now, not as they were at the last search.
    guarded([&] { done = m_history.deleteSearched(page, criteria(p), p.searched.has_value()); });
    if (done)
        rerun(page);
}

void Tfrm_histroy::deleteSelected()
{
    const History::Page page = currentPage();
    SearchPage &p = pageOf(page);
    QList<qint64> ids;
    const int idColumn = page == History::Page::Sent ? History::SentIdColumn : History::ReceivedIdColumn;
    for (const QModelIndex &row : p.grid->selectionModel()->selectedRows())
        ids << p.model->index(row.row(), idColumn).data(Qt::EditRole).toLongLong();
    bool done = false;
    guarded([&] { done = m_history.deleteSelected(page, ids, p.searched.has_value()); });
    if (done)
        rerun(page);
}

void Tfrm_histroy::clearAll()
{
    const History::Page page = currentPage();
    bool done = false;
    guarded([&] { done = m_history.clearAll(page, pageOf(page).searched.has_value()); });
    if (done)
        rerun(page);
}

void Tfrm_histroy::printPreview()
{
    pageOf(currentPage()).grid->clearSelection();
    pageOf(currentPage()).model->fetchAll();
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(QStringLiteral("打印预览"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *p) { printGrid(*p); });
    execPreview ? execPreview(&preview) : preview.exec();
}

void Tfrm_histroy::printGrid(QPrinter &printer)
{
    printer.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
    QTextDocument doc;
    doc.setHtml(printHtml());
    doc.print(&printer);
}

QString Tfrm_histroy::printHtml() const
{
    const History::Page page = currentPage();
    const SearchPage &p = page == History::Page::Sent ? sent : received;
    const QString title =
        page == History::Page::Sent ? QStringLiteral("发送记录") : QStringLiteral("接收记录");
    QString html =
        QStringLiteral("<p align=\"center\"><b style=\"font-size:14pt\">%1</b></p>"
                       "<hr style=\"border-style:double\"/><hr/>"
                       "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\"><tr>")
            .arg(title);
    QList<int> columns;
    for (int c = 0; c < p.model->columnCount(); ++c)
        if (!p.grid->isColumnHidden(c))
            columns << c;
    for (int c : columns)
        html += QStringLiteral("<th>%1</th>")
                    .arg(p.model->headerData(c, Qt::Horizontal).toString().toHtmlEscaped());
    html += QStringLiteral("</tr>");
    for (int r = 0; r < p.model->rowCount(); ++r) {
        html += QStringLiteral("<tr>");
        for (int c : columns)
            html += QStringLiteral("<td>%1</td>").arg(p.model->index(r, c).data().toString().toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    return html;
}
