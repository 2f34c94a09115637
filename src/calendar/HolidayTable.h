#pragma once
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

class TDataM;

// The holiday table (节日表) of the phrase database: built-in Gregorian and lunar holidays and the
// user's own, each with the greeting offered on its day (可用类别, shown as "短语").
class HolidayTable : public QObject {
    Q_OBJECT
public:
    // Values of 农历.
    enum Kind { BuiltInGregorian = 0, BuiltInLunar = 1, UserGregorian = 2, UserLunar = 3 };
    // The pages of the greeting dialog: kind 0, kind 1, kinds 2 and 3.
    enum Page { GregorianPage = 0, LunarPage = 1, UserPage = 2 };
    struct Holiday {
        qint64 id = 0;    // 编号
        int kind = 0;     // 农历
        int month = 0;    // 月
        int day = 0;      // 日
        QString name;     // 节日名称
        QString greeting; // 可用类别
    };

    explicit HolidayTable(TDataM &dm, QObject *parent = nullptr);

    // The rows of one page, by key.
    std::vector<Holiday> rows(Page page);
    // Adds a user-defined holiday (kind 3 when lunar, else 2). Nullopt when refused: a month
    // outside 1..12, a day the month never has, or no name (said to the user).
    std::optional<qint64> addHoliday(int month, int day, const QString &name, bool lunar);
    // Asks, then removes the row; false when declined.
    bool removeHoliday(qint64 id);
    // Stores a row's greeting.
    void setGreeting(qint64 id, const QString &text);

    // The first holiday with a greeting on a Gregorian month and day or on a lunar month and day
    // (0, 0 when the date has no lunar date), by key; nullopt when there is none. Its name may be
    // blank: the reminder offers it only when it is not.
    // alsoLunarDay, when not 0, is a second lunar day that counts (day 30 on the last day of a
    // 29-day month).
    std::optional<Holiday> holidayOn(int month, int day, int lunarMonth, int lunarDay, int alsoLunarDay = 0);

    // Why a month and day cannot be a holiday of that calendar; empty when they can.
    static QString dateRefusal(int month, int day, bool lunar);

signals:
    // After every stored change.
    void changed();

private:
    TDataM &m_dm;
};
