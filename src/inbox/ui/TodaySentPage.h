#pragma once
#include <QWidget>

class History;
class HistoryModel;
class Prompter;
class QTableView;

// The page "今天发送内容": the texts sent today, newest first; a double click sends one again.
class TodaySentPage : public QWidget {
    Q_OBJECT
public:
    TodaySentPage(History &history, Prompter &prompter, QWidget *parent = nullptr);

    QTableView *grid = nullptr;
    HistoryModel *model = nullptr;

    void reload();
    // The current row's text, or an empty one.
    QString currentText() const;

signals:
    void contentChosen(const QString &text);

private:
    History &m_history;
    Prompter &m_prompter;
};
