/*
 * Tests how stored birthdays are read and matched, and how the birthday reminder list is built and
 * sent. StoredBirthday::parse is fed stored values, and birthdayIsToday is checked for each
 * reminder method against days worked out with the lunar conversion functions. BirthdayListTest
 * runs once per database kind. It opens a store with one category, fixes the clock and switches
 * reminders on through srts. It also replaces the reminder hooks queueMessage, dispatchRunning and
 * startDispatch with recorders, so each test can build the list, send greetings and check what was
 * queued, stored and started.
 */
#include "calendar/BirthdayReminders.h"
#include "../store/StoreFixture.h"
#include "common/VelaroError.h"
#include "inbox/StopList.h"
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A lunar year and month with 29 days, and its 29th day by the Gregorian calendar.
struct ShortMonth {
    // A zero year and month with an invalid lastDay mean the year has no month of 29 days.
    int year = 0, month = 0;
    QDate lastDay;
};
ShortMonth shortMonthIn(int lunarYear)
{
    // Returns the first month, counting from 1, for which LunarMonthLength reports 29 in first.
    for (int m = 1; m <= 12; ++m)
        if (LunarMonthLength(lunarYear, m).first == 29)
            return {lunarYear, m, LunarToGregorian(lunarYear, m, 29)};
    return {};
}

// One expectation for birthdayIsToday: a stored birthday, a reminder method number and the day to
// test.
struct Case {
    const char *what;
    StoredBirthday birthday;
    // As the cases use them: 1 matches the lunar date, 2 the Gregorian date, 3 either, 4 the
    // stored month and day in the birthday's own calendar. Any other number matches nothing.
    int method;
    QDate today;
    bool expected;
};

} // namespace

TEST(BirthdayMatching, StoredTextsReadAsNumbers)
{
    struct Parse {
        QVariant value, lunar;
        bool set;
        int year, month, day;
        bool isLunar;
    };
    // Absent, empty, zero and non-date values count as unset. Set values keep month and day as
    // written, even day 30 of the second month when lunar. Slashes and a time part are accepted,
    // and the lunar flag is read with spaces trimmed, meaning Gregorian when absent.
    const Parse cases[] = {
        {QVariant(), QVariant("0"), false, 0, 0, 0, false},
        {QVariant(""), QVariant("0"), false, 0, 0, 0, false},
        {QVariant("0"), QVariant("0"), false, 0, 0, 0, false},
        {QVariant("1899-12-30"), QVariant("0"), false, 1899, 0, 0, false},
        {QVariant("1990-02-30"), QVariant("1"), true, 1990, 2, 30, true},
        {QVariant("1990/2/3"), QVariant(" 1 "), true, 1990, 2, 3, true},
        {QVariant("1990-02-03 00:00:00"), QVariant(), true, 1990, 2, 3, false},
        {QVariant(QDate(1975, 12, 1)), QVariant(0), true, 1975, 12, 1, false},
        {QVariant("生日"), QVariant("1"), false, 0, 0, 0, false},
    };
    for (const Parse &c : cases) {
        const StoredBirthday b = StoredBirthday::parse(c.value, c.lunar);
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(b.isSet(), c.set);
        // The fields are compared only for values that parse as set.
        if (c.set)
            EXPECT_EQ(std::tuple(b.year, b.month, b.day, b.lunar),
                      std::tuple(c.year, c.month, c.day, c.isLunar));
    }
}

TEST(BirthdayMatching, EachMethodOnItsDays)
{
    const StoredBirthday gregorian{1990, 5, 20, false};
    const StoredBirthday leapDay{2000, 2, 29, false};
    // Lunar 1985-08-15 is 1985-09-29; lunar 08-15 of 2026 is 2026-09-25.
    const StoredBirthday lunar{1985, 8, 15, true};
    // 2023 has a leap second month: lunar 02-10 is 2023-03-01 and again 2023-03-31.
    const StoredBirthday secondMonth{1970, 2, 10, true};
    // Before the lunar conversion's range: no lunar date.
    const StoredBirthday early{1900, 6, 1, false};
    // Converting the Gregorian birthday to lunar and back in the test year gives the day that
    // method 1 matches. The check that it differs from the Gregorian day keeps the two methods
    // apart.
    const LunarYmd gregorianInLunar = GregorianToLunar(QDate(1990, 5, 20));
    const QDate gregorianLunarDay = LunarToGregorian(2026, gregorianInLunar.month, gregorianInLunar.day);
    ASSERT_TRUE(gregorianLunarDay.isValid());
    ASSERT_NE(gregorianLunarDay, QDate(2026, 5, 20));
    const ShortMonth shortMonth = shortMonthIn(2026);
    ASSERT_TRUE(shortMonth.lastDay.isValid());
    // Stored on day 30 of a lunar month that has only 29 days this year, so the birthday is due on
    // that month's 29th.
    const StoredBirthday thirtieth{1966, shortMonth.month, 30, true};

    // A 29 February birthday falls on 28 February in common years only. A lunar birthday is due in
    // both its month and the leap copy of that month. Outside the lunar conversion's range, only
    // the Gregorian method can match.
    const Case cases[] = {
        {"Gregorian on its day", gregorian, 2, QDate(2026, 5, 20), true},
        {"Gregorian the day after", gregorian, 2, QDate(2026, 5, 21), false},
        {"Gregorian by the lunar method", gregorian, 1, QDate(2026, 5, 20), false},
        {"Gregorian by its own lunar date", gregorian, 1, gregorianLunarDay, true},
        {"29 February in a common year", leapDay, 2, QDate(2027, 2, 28), true},
        {"29 February in a leap year, not the 28th", leapDay, 2, QDate(2028, 2, 28), false},
        {"29 February in a leap year", leapDay, 2, QDate(2028, 2, 29), true},
        {"lunar by the lunar method", lunar, 1, QDate(2026, 9, 25), true},
        {"lunar the day before", lunar, 1, QDate(2026, 9, 24), false},
        {"lunar by the Gregorian method: the birth year's date", lunar, 2, QDate(2026, 9, 29), true},
        {"lunar by the Gregorian method, its lunar day", lunar, 2, QDate(2026, 9, 25), false},
        {"both: the lunar day", lunar, 3, QDate(2026, 9, 25), true},
        {"both: the Gregorian day", lunar, 3, QDate(2026, 9, 29), true},
        {"stored month and day, lunar", lunar, 4, QDate(2026, 9, 25), true},
        {"stored month and day, Gregorian", gregorian, 4, QDate(2026, 5, 20), true},
        {"stored month and day, Gregorian on its lunar day", gregorian, 4, gregorianLunarDay, false},
        {"regular month of a leap year", secondMonth, 1, QDate(2023, 3, 1), true},
        {"the leap month after it", secondMonth, 1, QDate(2023, 3, 31), true},
        {"before the lunar range", early, 1, QDate(2026, 6, 1), false},
        {"before the lunar range, by the Gregorian method", early, 2, QDate(2026, 6, 1), true},
        {"day 30 in a month of 29 days", thirtieth, 1, shortMonth.lastDay, true},
        {"day 30, the day before", thirtieth, 1, shortMonth.lastDay.addDays(-1), false},
        {"today past the lunar range", lunar, 1, QDate(2051, 9, 1), false},
        {"unknown method", gregorian, 5, QDate(2026, 5, 20), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(birthdayIsToday(c.birthday, c.method, ReminderDay::of(c.today)), c.expected) << c.what;
}

namespace {

class BirthdayListTest : public testing::TestWithParam<DbKind> {
protected:
    // Built for the parameter's database kind; for Postgres, SetUp first requires a server.
    StoreFixture f{GetParam()};
    std::unique_ptr<BirthdayReminders> reminders;
    struct Queued {
        QString number, name, folder, text;
        bool operator==(const Queued &) const = default;
    };
    // Each call of the queueMessage hook, in order, with its arguments.
    std::vector<Queued> queued;
    int dispatchStarts = 0;
    // What the dispatchRunning hook reports; setting it to true stands for a dispatch run already
    // going.
    bool running = false;

    void SetUp() override
    {
        if (GetParam() == DbKind::Postgres)
            VELARO_REQUIRE_PG_SERVER();
        ASSERT_TRUE(f.open("1"));
        // Category 05 is the folder every contact is added under, and it shows as each row's
        // folder.
        f.db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values('05','老客户','0',1,'老客户')",
                         {});
        // Fixed to nine in the morning of the day whose birthdays the tests expect.
        f.clock.set(QDateTime(QDate(2026, 9, 25), QTime(9, 0)));
        f.dm->WriteSetting("srts", "1");
        reminders = std::make_unique<BirthdayReminders>(*f.dm);
        reminders->queueMessage = [this](const QString &n, const QString &name, const QString &folder,
                                         const QString &t) {
            queued.push_back({n, name, folder, t});
            // Returning true counts the message as queued.
            return true;
        };
        reminders->dispatchRunning = [this] { return running; };
        reminders->startDispatch = [this] { ++dispatchStarts; };
    }
    void contact(const QString &number, const QString &name, const QVariant &birthday, const QString &lunar)
    {
        // Number, name and birthday go into the table as given, spaces included, so the list's
        // trimming can be checked.
        f.db().execBound("insert into 用户表(类别,手机,姓名,生日,是农历) values('05',?,?,?,?)",
                         {number, name, birthday, lunar});
    }
    QStringList names()
    {
        QStringList out;
        for (const BirthdayRow &r : reminders->rows())
            out << r.name;
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, BirthdayListTest, VELARO_BOTH_DB_KINDS);

} // namespace

TEST_P(BirthdayListTest, TodaysBirthdaysAreListedWithTheGreetingBySetting)
{
    contact(" 13800000001 ", " 中秋生 ", "1985-08-15", "1");
    contact("13800000002", "阳历生", "1985-09-25", "0");
    contact("13800000003", "无生日", QVariant(), "0");
    contact("13800000004", "零", "0", "0");
    contact("13800000005", "同日生", "1985-09-29", "0"); // lunar 1985-08-15 by the Gregorian calendar

    reminders->buildNow();
    // By default only the lunar method applies. The lunar birthday and the contact born on its
    // Gregorian date are listed; the Gregorian birthday on today's date is not.
    EXPECT_EQ(names(), (QStringList{"中秋生", "同日生"})); // lunar by default
    ASSERT_EQ(reminders->rows().size(), 2u);
    const BirthdayRow &r = reminders->rows()[0];
    EXPECT_EQ(std::tuple(r.number, r.folder, r.greeting, r.checked),
              std::tuple(QString("13800000001"), QString("老客户"), QString("生日快乐!"), true));
    EXPECT_EQ(reminders->caption(), "生日提醒(2)");

    // srjsfs 3 matches either calendar, which adds the Gregorian birthday; srzfy replaces the
    // default greeting for every row.
    f.dm->WriteSetting("srjsfs", "3");
    f.dm->WriteSetting("srzfy", "祝您生日快乐，O'Brien!");
    reminders->buildNow();
    EXPECT_EQ(names(), (QStringList{"中秋生", "阳历生", "同日生"}));
    EXPECT_EQ(reminders->rows()[1].greeting, "祝您生日快乐，O'Brien!");

    f.dm->WriteSetting("srts", "0");
    reminders->buildNow();
    // With srts 0 the list is empty and the caption counts zero.
    EXPECT_TRUE(reminders->rows().empty());
    EXPECT_EQ(reminders->caption(), "生日提醒(0)");
}

TEST_P(BirthdayListTest, ALongBookIsReadInSlicesOnTheEventLoop)
{
    // Birthdays in the first, a middle and the last slice.
    const int n = 2 * BirthdayReminders::SliceRows + 10;
    f.db().inTransaction([&] {
        QVariantList values;
        for (int i = 0; i < n; ++i) {
            const bool today = i == 0 || i == BirthdayReminders::SliceRows || i == n - 1;
            values << QString("139%1").arg(i, 8, 10, QChar('0')) << QString("客户%1").arg(i)
                   << (today ? "1990-08-15" : "1990-03-01") << "1"
                   << "05";
            // Inserts in batches of 500 contacts of 5 values each; the last batch holds whatever
            // remains.
            if (values.size() >= 5 * 500 || i == n - 1) {
                f.db().insertRows("insert into 用户表(手机,姓名,生日,是农历,类别) values ", 5, values);
                values.clear();
            }
        }
    });
    int lists = 0;
    QObject::connect(reminders.get(), &BirthdayReminders::listChanged, [&] { ++lists; });
    // Building runs on the event loop, so right after the call the list is still empty and
    // building() is true.
    reminders->BuildBirthdayList();
    EXPECT_TRUE(reminders->building());
    EXPECT_TRUE(reminders->rows().empty());
    // A second request while building starts over; only one list comes out complete.
    reminders->BuildBirthdayList();
    QEventLoop loop;
    QTimer deadline;
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Quits on the first listChanged after building has ended, or when the 30-second deadline
    // fires.
    QObject::connect(reminders.get(), &BirthdayReminders::listChanged, &loop, [&] {
        if (!reminders->building())
            loop.quit();
    });
    deadline.start(30000);
    loop.exec();
    ASSERT_FALSE(reminders->building());
    EXPECT_EQ(names(), (QStringList{"客户0", QString("客户%1").arg(BirthdayReminders::SliceRows),
                                    QString("客户%1").arg(n - 1)}));
    EXPECT_EQ(lists, 3); // emptied twice, complete once
}

TEST_P(BirthdayListTest, GreetingsGoOutOncePerDayCutToTheLimit)
{
    f.dm->SegLenMobile = 30; // 5 characters for a number that is no 13/15/18 mobile
    contact("13800000001", "张三", "1985-08-15", "1");
    contact("02012345678", "座机", "1985-08-15", "1");
    contact("13900000009", "退订者", "1985-08-15", "1");
    contact("13700000000", "不选", "1985-08-15", "1");
    reminders->buildNow();
    std::vector<BirthdayRow> rows = reminders->rows();
    ASSERT_EQ(rows.size(), 4u);
    // Twenty-nine characters, an emoji stored as two UTF-16 units, then two more. Cutting to 30
    // characters keeps the emoji whole, which is longText.left(31) in UTF-16 units.
    const QString longText = QString(29, QChar(u'一')) + QString::fromUtf8("😀") + "尾巴";
    // Surrounding spaces are trimmed before the text is cut.
    rows[0].greeting = "  " + longText + "  ";
    rows[1].greeting = "一二三四五六七八九十";
    rows[3].checked = false;
    reminders->queueMessage = [this](const QString &n, const QString &name, const QString &folder,
                                     const QString &t) {
        if (n == "13900000009")
            return false; // left out, as a stop-listed number is
        queued.push_back({n, name, folder, t});
        return true;
    };

    EXPECT_TRUE(reminders->sendEnabled());
    // Two of the four rows go out. The unchecked row is skipped, and the number refused by
    // queueMessage is not counted.
    EXPECT_EQ(reminders->sendChecked(rows), 2);
    EXPECT_EQ(queued, (std::vector<Queued>{{"13800000001", "张三", "老客户", longText.left(31)},
                                           {"02012345678", "座机", "老客户", "一二三四五"}}));
    EXPECT_EQ(dispatchStarts, 1);
    // sr records the day the greetings went out, and sending stays disabled until the clock
    // reaches another day.
    EXPECT_EQ(f.dm->ReadSetting("sr"), "2026-09-25");
    EXPECT_FALSE(reminders->sendEnabled());

    // Once a day, also after the list is built again.
    reminders->buildNow();
    EXPECT_EQ(reminders->sendChecked(reminders->rows()), 0);
    EXPECT_EQ(queued.size(), 2u);

    // The next day; a run going on takes the greetings without a second start.
    f.clock.set(QDateTime(QDate(2026, 9, 26), QTime(9, 0)));
    // A day later sending is enabled again. With a dispatch already running, the greetings are
    // queued but startDispatch is not called a second time.
    running = true;
    EXPECT_TRUE(reminders->sendEnabled());
    EXPECT_EQ(reminders->sendChecked(rows), 2);
    EXPECT_EQ(dispatchStarts, 1);
}

TEST_P(BirthdayListTest, AFailedSendStoresNothingAndCanBeTriedAgain)
{
    contact("13800000001", "张三", "1985-08-15", "1");
    contact("13800000002", "李四", "1985-08-15", "1");
    reminders->buildNow();
    reminders->queueMessage = [this](const QString &n, const QString &, const QString &, const QString &) {
        // The hook writes to the store, so the test can see that the first number's row is gone
        // after the second number throws.
        f.db().execBound("insert into 要发内容表(内容) values(?)", {n});
        if (n == "13800000002")
            throw VelaroError("队列已满");
        return true;
    };
    EXPECT_THROW(reminders->sendChecked(reminders->rows()), VelaroError);
    EXPECT_EQ(f.count("要发内容表"), 0);
    // After the throw, sending stays enabled and no dispatch is started, so the same rows can be
    // sent again.
    EXPECT_TRUE(reminders->sendEnabled());
    EXPECT_EQ(dispatchStarts, 0);

    reminders->queueMessage = [](const QString &, const QString &, const QString &, const QString &) {
        return true;
    };
    EXPECT_EQ(reminders->sendChecked(reminders->rows()), 2);
}

TEST_P(BirthdayListTest, ALunarBirthdayComesOnItsDayInEachYear)
{
    // Lunar 08-15: 2025 has a leap sixth month before it, so its day is weeks later than in 2027.
    contact("13800000001", "中秋生", "1985-08-15", "1");
    for (const QDate &day : {QDate(2025, 10, 6), QDate(2026, 9, 25), QDate(2027, 9, 15)}) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        // The birthday itself and one day on each side, in three lunar years in a row.
        for (int offset : {-1, 0, 1}) {
            f.clock.set(QDateTime(day.addDays(offset), QTime(9, 0)));
            reminders->buildNow();
            EXPECT_EQ(names(), offset == 0 ? QStringList{"中秋生"} : QStringList{}) << offset;
        }
    }
}
