#pragma once
#include <QDate>
#include <QObject>
#include <QString>

class Clock;
class TTransDate;

// The lunar view of a TTransDate's date. Names are worked out when read, from the lunar fields
// and the owner's Gregorian date.
class TLunarDate : public QObject {
    Q_OBJECT
    Q_PROPERTY(int MaxMonthDays READ maxMonthDays)
    Q_PROPERTY(int lYear READ lYear WRITE setLYear)
    Q_PROPERTY(int lMonth READ lMonth WRITE setLMonth)
    Q_PROPERTY(int lDay READ lDay WRITE setLDay)
    Q_PROPERTY(QString cYear READ cYear)
    Q_PROPERTY(QString cMonth READ cMonth)
    Q_PROPERTY(QString cDay READ cDay)
    Q_PROPERTY(bool FlagLeapMonth READ flagLeapMonth WRITE setFlagLeapMonth)
    Q_PROPERTY(QString AnimalYear READ animalYear)
    Q_PROPERTY(QString SolarTerm READ solarTerm)
    Q_PROPERTY(QString FeastOfLunar READ feastOfLunar)

public:
    int maxMonthDays() const { return m_maxMonthDays; }
    int lYear() const { return m_year; }
    int lMonth() const { return m_month; }
    int lDay() const { return m_day; }
    bool flagLeapMonth() const { return m_leap; }
    bool bookOfChanges() const { return m_bookOfChanges; }

    // Ignored when equal or outside 1900..2056.
    void setLYear(int year);
    // Ignored when equal or outside 1..12.
    void setLMonth(int month);
    // Taken only within 1..MaxMonthDays; announces a change either way.
    void setLDay(int day);
    void setFlagLeapMonth(bool leap);

    QString cYear() const;
    QString cMonth() const;
    QString cDay() const;
    QString animalYear() const;
    QString solarTerm() const;
    QString feastOfLunar() const;

signals:
    void changed(TLunarDate *date);

private:
    friend class TTransDate;
    explicit TLunarDate(QObject *parent);
    void accept(); // month length, day lowered to it, then the announcement
    void updateMaxMonthDays();
    int yearForNames() const;
    int monthForNames() const;

    int m_year = 0;
    int m_month = 0;
    int m_day = 0;
    bool m_leap = false;
    int m_maxMonthDays = 30;
    bool m_bookOfChanges = false;
    QDate m_solar; // the owner's date
};

// A Gregorian date with its lunar view and the names of both. Dates from 1900-01-01 to the last
// day of lunar year 2056; others are ignored.
class TTransDate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool BookOfChanges READ bookOfChanges WRITE setBookOfChanges)
    Q_PROPERTY(int MaxMonthDays READ maxMonthDays)
    Q_PROPERTY(TLunarDate *LunarDate READ lunarDate)
    Q_PROPERTY(QString Constellation READ constellation)
    Q_PROPERTY(bool ISO8601 READ iso8601 WRITE setIso8601)
    Q_PROPERTY(int Week READ week)
    Q_PROPERTY(QDate Date READ date WRITE setDate NOTIFY changed)
    Q_PROPERTY(QString Feast READ feast)
    Q_PROPERTY(bool LeapMonth READ leapMonth WRITE setLeapMonth)

public:
    // Starts on today (out of range: on firstDate()).
    explicit TTransDate(const QDate &today, QObject *parent = nullptr);
    explicit TTransDate(const Clock &clock, QObject *parent = nullptr);

    static QDate firstDate();
    static QDate lastDate();
    static bool inRange(const QDate &date) { return date >= firstDate() && date <= lastDate(); }

    bool bookOfChanges() const { return m_bookOfChanges; }
    int maxMonthDays() const { return m_date.daysInMonth(); }
    TLunarDate *lunarDate() const { return m_lunar; }
    QString constellation() const;
    bool iso8601() const { return m_iso8601; }
    int week() const;
    QDate date() const { return m_date; }
    QString feast() const;
    bool leapMonth() const { return m_leapMonth; }

    void setBookOfChanges(bool on);
    void setIso8601(bool on) { m_iso8601 = on; }
    // Ignored when equal or out of range.
    void setDate(const QDate &date);
    // Takes the other's lunar date, then the date follows it.
    void setLunarDate(const TLunarDate *other);
    void setLeapMonth(bool leap);

    // Easter Sunday by the solar term 春分 and the lunar day; invalid outside the tables.
    static QDate easter(int year);

signals:
    void changed();

private:
    void toLunar();
    void onLunarChanged();

    TLunarDate *m_lunar;
    QDate m_date;
    bool m_bookOfChanges = false;
    bool m_iso8601 = false;
    bool m_leapMonth = false;
};
