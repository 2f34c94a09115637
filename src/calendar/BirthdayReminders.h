#pragma once
#include "calendar/LunarCalendar.h"
#include <QDate>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class TDataM;

// A contact's birthday as stored: year, month and day as written, which for a lunar birthday
// need not be a Gregorian date (lunar 02-30).
struct StoredBirthday {
    int year = 0, month = 0, day = 0;
    bool lunar = false;
    bool isSet() const { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }
    // None for null, empty, 0 and the zero date 1899-12-30.
    static StoredBirthday parse(const QVariant &value, const QVariant &isLunar);
};

// Today by both calendars.
struct ReminderDay {
    QDate date;
    LunarYmd lunar;         // (0, 0, 0) outside the conversion's range
    int lunarMonthDays = 0; // days of the lunar month today lies in (the leap month's when in it)
    static ReminderDay of(const QDate &date);
};

// How birthdays are matched: the setting srjsfs.
enum class BirthdayMethod { Lunar = 1, Gregorian = 2, Both = 3, StoredMonthDay = 4 };
// A lunar day 30 is kept on day 29 in a year whose month has 29 days; 29 February on 28 February
// in a common year.
bool birthdayIsToday(const StoredBirthday &birthday, int method, const ReminderDay &today);

// One row of the reminder list.
struct BirthdayRow {
    QString number, folder, name, greeting;
    bool checked = true;
};

// The day's birthday greetings: who has a birthday today, and sending their greetings once a day.
// Main thread only; the list is built in slices on the event loop so the window stays responsive.
class BirthdayReminders : public QObject {
    Q_OBJECT
public:
    explicit BirthdayReminders(TDataM &dm, QObject *parent = nullptr);

    // Hooks set by the owner: one greeting into the send queue (false when it was left out),
    // whether a run is going on, and starting one.
    std::function<bool(const QString &number, const QString &name, const QString &folder,
                       const QString &text)>
        queueMessage;
    std::function<bool()> dispatchRunning;
    std::function<void()> startDispatch;

    // Rebuilds the list in slices; listChanged when it is complete. A call while building starts over.
    void BuildBirthdayList();
    // The same, finished before it returns.
    void buildNow();
    bool building() const { return m_building; }
    const std::vector<BirthdayRow> &rows() const { return m_rows; }
    // False once today's greetings went out.
    bool sendEnabled() const;
    QString caption() const;
    // Characters a greeting to the number may have.
    int greetingLimit(const QString &number) const;
    // Queues the checked rows' greetings (as edited) and starts sending; once a day. Returns the
    // number queued.
    int sendChecked(const std::vector<BirthdayRow> &rows);

    static constexpr int SliceRows = 5000;

signals:
    // The list was rebuilt (or emptied when a build starts).
    void listChanged();
    // The greetings went out: the send button's state changed.
    void sendStateChanged();

private:
    void start();
    bool nextSlice(); // false when done
    void buildStep(quint64 generation);
    QString todayText() const;

    TDataM &m_dm;
    std::vector<BirthdayRow> m_rows;
    ReminderDay m_today;
    int m_method = 1;
    QString m_greeting;
    qint64 m_lastId = 0;
    quint64 m_generation = 0;
    bool m_building = false;
    bool m_sending = false;
    QString m_sentOn; // the day the greetings went out, should the setting not say it
};
