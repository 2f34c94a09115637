#pragma once
#include <QDate>
#include <QObject>
#include <QString>

class TDataM;

// What the six-second timer does while logged in: the holiday question once a day, clearing the
// sent-history cache, and the weekly and daily backups of the customer's database.
class DailyTasks : public QObject {
    Q_OBJECT
public:
    explicit DailyTasks(TDataM &dm, QObject *parent = nullptr);

    static constexpr int TickMs = 6000;

    // One tick; every step runs even when an earlier one fails (its error is shown).
    void tick();
    // The steps on their own.
    void remindHoliday();
    void clearSentHistoryCache();
    void runWeeklyBackup();
    void runDailyBackup();

    // 一 .. 六, 日 for Sunday.
    static QString weekdayName(const QDate &date);

signals:
    // The compose box takes this text (the holiday greeting the user accepted).
    void composeTextRequested(const QString &text);
    // A tick found a new day (the program ran past midnight): today's lists are due again.
    void dayChanged();

private:
    void backup();
    void setFlag(const QString &key, const QString &value);
    TDataM &m_dm;
    QDate m_day;
    bool m_ticking = false;
};
