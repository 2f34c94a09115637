#include "inbox/ui/TodaySentPage.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "inbox/History.h"
#include "inbox/ui/u_histroy.h"
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

TodaySentPage::TodaySentPage(History &history, Prompter &prompter, QWidget *parent)
    : QWidget(parent), m_history(history), m_prompter(prompter)
{
    setObjectName(QStringLiteral("todayPage"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("todayGrid"));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setWordWrap(true);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->verticalHeader()->hide();
    // Three lines of text per row.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().lineSpacing() * 3 + 6);
    model = new HistoryModel(grid);
    grid->setModel(model);
    v->addWidget(grid);
    connect(grid, &QAbstractItemView::doubleClicked, this, [this] { emit contentChosen(currentText()); });
}

void TodaySentPage::reload()
{
    try {
        model->setResult(m_history.todaySent());
    } catch (const VelaroError &e) {
        m_prompter.information(e.text());
        return;
    }
    model->setHeaderData(1, Qt::Horizontal, QStringLiteral("发送内容"));
    grid->setColumnHidden(0, true);
    grid->setColumnHidden(2, true);
}

QString TodaySentPage::currentText() const
{
    const QModelIndex current = grid->currentIndex();
    return current.isValid() ? model->index(current.row(), 1).data(Qt::EditRole).toString() : QString();
}
