#pragma once
#include "calendar/BirthdayReminders.h"
#include <QAbstractTableModel>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

// The reminder grid: a tick, 手机号, 组别, 姓名 and the greeting, which the user may edit.
class BirthdayModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    enum Column { Tick, Number, Folder, Name, Greeting, ColumnCount };

    void setRows(std::vector<BirthdayRow> rows);
    const std::vector<BirthdayRow> &rows() const { return m_rows; }
    void setContentHeading(const QString &text);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<BirthdayRow> m_rows;
    QString m_contentHeading = QStringLiteral("提醒内容(不能大于65个字符)");
};

// The page "生日提醒(n)": today's birthdays with their greetings, sent once a day or taken into the
// number list.
class ReminderPage : public QWidget {
    Q_OBJECT
public:
    ReminderPage(BirthdayReminders &reminders, QWidget *parent = nullptr);

    QLabel *helpLink = nullptr;
    QTableView *reminderGrid = nullptr; // tsGrid1
    QPushButton *sendButton = nullptr;  // BitBtn2
    QPushButton *addButton = nullptr;   // Button1
    BirthdayModel *model = nullptr;

    void setContentHeading(const QString &text) { model->setContentHeading(text); }
    void sendChecked();
    void addCheckedToSendList();

signals:
    void captionChanged(const QString &caption);
    // The ticked numbers go to the number list and the send page shows.
    void addToSendListRequested(const QStringList &numbers);
    void helpRequested(const QString &anchor);

private:
    void showList();
    void showState();
    BirthdayReminders &m_reminders;
};
