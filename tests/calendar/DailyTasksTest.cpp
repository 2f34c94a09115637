/*
 * Drives DailyTasks through a fixture whose clock the tests set by hand, calling tick() once per
 * simulated minute. Each test then watches three outputs: the questions the prompter recorded, the
 * texts sent through composeTextRequested, and the files in the user's backup folder. Settings
 * written through dm switch each duty on and choose its day or hour. Settings the ticks write
 * back, such as "jr", show what was already done. Most tests open user "1" first; one ticks before
 * opening, to check that nothing happens without a database.
 */
#include "calendar/DailyTasks.h"
#include "../store/StoreFixture.h"
#include "calendar/HolidayTable.h"
#include <QDir>
#include <gtest/gtest.h>

namespace {

// Defaults to a SQLite store; the Postgres test passes DbKind::Postgres instead.
struct DailyTasksFixture : StoreFixture {
    DailyTasks tasks{*dm};
    QStringList composed;
    explicit DailyTasksFixture(DbKind kind = DbKind::Sqlite) : StoreFixture(kind)
    {
        // Collects every composed text in order, so a test can tell both whether and how often a
        // holiday greeting replaced the draft.
        QObject::connect(&tasks, &DailyTasks::composeTextRequested,
                         [this](const QString &t) { composed << t; });
    }
    // Puts the clock on the whole hour of that day, 09:00 by default; the minutes are always zero.
    void at(const QDate &day, int hour = 9) { clock.set(QDateTime(day, QTime(hour, 0))); }
    // Lists only files, sorted by name, in the backup folder of user "1"; a change in the list's
    // size counts the backups the ticks made.
    QStringList backups() { return QDir(home.path() + "/1/backup").entryList(QDir::Files, QDir::Name); }
    // One tick each minute from..to, the clock following.
    void tickThrough(const QDateTime &from, const QDateTime &to)
    {
        // Both ends are included: 23:50 to 00:30 is 41 ticks, and 09:00 to 09:02 is three.
        for (QDateTime t = from; t <= to; t = t.addSecs(60)) {
            clock.set(t);
            tasks.tick();
        }
    }
};

} // namespace

TEST(DailyTasks, TheHolidayQuestionComesOnceADayAndYesReplacesTheComposition)
{
    DailyTasksFixture f;
    ASSERT_TRUE(f.open("1"));
    // Turns the holiday question on; the last block of this test turns it off again with "0".
    f.dm->WriteSetting("kqjrtx", "1");

    // 2026-02-17 is lunar new year's day; 2026-05-01 a Gregorian holiday; 2026-05-02 none.
    f.at(QDate(2026, 2, 17));
    // The scripted answer is set before the tick that asks, so the question is answered inside
    // tick() itself.
    f.prompter.answer(Prompter::Answer::Yes);
    f.tasks.tick();
    ASSERT_EQ(f.prompter.shown().size(), 1u);
    EXPECT_EQ(f.prompter.shown()[0].title, "提醒信息");
    EXPECT_EQ(f.prompter.shown()[0].text,
              "今天是2026-02-17春节, 是否下发信息?\r\n\r\n点\"是\"将替换当前正在编辑的发送内容. ");
    EXPECT_EQ(f.composed, QStringList{"新春快乐！祝您新的一年身体健康，阖家幸福，财源广进！"});
    // A second tick on the same day asks nothing, because "jr" already holds today's date.
    f.tasks.tick();
    EXPECT_EQ(f.prompter.shown().size(), 1u);
    EXPECT_EQ(f.dm->ReadSetting("jr"), "2026-02-17");

    f.at(QDate(2026, 5, 1));
    // Answering No composes nothing, yet the day is still written to "jr", so the question is not
    // repeated that day either.
    f.prompter.answer(Prompter::Answer::No);
    f.tasks.tick();
    f.tasks.tick();
    EXPECT_EQ(f.prompter.shown().size(), 2u);
    EXPECT_EQ(f.composed.size(), 1);
    EXPECT_EQ(f.dm->ReadSetting("jr"), "2026-05-01");

    // No holiday: nothing asked, the day not marked, so a holiday added later is still offered.
    f.at(QDate(2026, 5, 2));
    f.tasks.tick();
    EXPECT_EQ(f.prompter.shown().size(), 2u);
    EXPECT_EQ(f.dm->ReadSetting("jr"), "2026-05-01");

    // Switched off: never asked.
    f.dm->WriteSetting("kqjrtx", "0");
    f.at(QDate(2026, 10, 1));
    f.tasks.tick();
    EXPECT_EQ(f.prompter.shown().size(), 2u);
}

TEST(DailyTasks, TheSentHistoryCacheIsClearedEveryTick)
{
    DailyTasksFixture f;
    ASSERT_TRUE(f.open("1"));
    f.db().execBound("insert into 发送历史缓存表(号码) values(?)", {"13800000001"});
    f.tasks.tick();
    EXPECT_EQ(f.count("发送历史缓存表"), 0);
}

TEST(DailyTasks, TheWeeklyBackupRunsOnceOnItsDayAndAgainAWeekLater)
{
    DailyTasksFixture f;
    ASSERT_TRUE(f.open("1"));
    f.dm->WriteSetting("autoback", "1");
    f.dm->WriteSetting("everywork", "三"); // 2026-12-16 is a Wednesday
    EXPECT_EQ(DailyTasks::weekdayName(QDate(2026, 12, 16)), "三");
    EXPECT_EQ(DailyTasks::weekdayName(QDate(2026, 12, 13)), "日");

    // Crossing midnight into the Wednesday makes exactly one backup among the 41 ticks.
    f.tickThrough(QDateTime(QDate(2026, 12, 15), QTime(23, 50)),
                  QDateTime(QDate(2026, 12, 16), QTime(0, 30)));
    EXPECT_EQ(f.backups().size(), 1);
    // The rest of that Wednesday and the step into Thursday add none: one backup per backup day.
    f.tickThrough(QDateTime(QDate(2026, 12, 16), QTime(18, 0)), QDateTime(QDate(2026, 12, 17), QTime(0, 10)));
    EXPECT_EQ(f.backups().size(), 1);
    // A week later, on the next Wednesday, one more backup appears within the eleven ticks from
    // 08:00.
    f.tickThrough(QDateTime(QDate(2026, 12, 23), QTime(8, 0)), QDateTime(QDate(2026, 12, 23), QTime(8, 10)));
    EXPECT_EQ(f.backups().size(), 2);
    EXPECT_TRUE(f.prompter.shown().empty());
}

TEST(DailyTasks, TheDailyBackupRunsOnceInItsHour)
{
    struct Case {
        const char *everyday;
        int hour; // the hour the backup runs in, -1 for none
    };
    // "24" runs in hour 0, while an empty value and one that is not digits run in no hour at all.
    const Case cases[] = {{"9", 9}, {"24", 0}, {"", -1}, {"二十", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.everyday);
        DailyTasksFixture f;
        ASSERT_TRUE(f.open("1"));
        f.dm->WriteSetting("dayautoback", "1");
        f.dm->WriteSetting("everyday", c.everyday);
        std::vector<int> hours;
        // Each hour gets three ticks (h:00 to h:02). An hour is recorded when the backup count
        // grew during it, so a backup made in a second hour would show up as a second entry.
        for (int h = 0; h < 24; ++h) {
            const qsizetype before = f.backups().size();
            f.tickThrough(QDateTime(QDate(2026, 12, 14), QTime(h, 0)),
                          QDateTime(QDate(2026, 12, 14), QTime(h, 2)));
            if (f.backups().size() > before)
                hours.push_back(h);
        }
        EXPECT_EQ(hours, c.hour < 0 ? std::vector<int>{} : std::vector<int>{c.hour});
    }
}

TEST(DailyTasks, AFailingBackupIsToldOnceAndTheOtherStepsGoOn)
{
    DailyTasksFixture f(DbKind::Postgres);
    VELARO_REQUIRE_PG_SERVER();
    ASSERT_TRUE(f.open("1"));
    f.dm->WriteSetting("dayautoback", "1");
    f.dm->WriteSetting("everyday", "9");
    f.db().execBound("insert into 发送历史缓存表(号码) values(?)", {"13800000001"});
    // Six ticks, 09:00 to 09:05, all inside the backup hour.
    f.tickThrough(QDateTime(QDate(2026, 12, 14), QTime(9, 0)), QDateTime(QDate(2026, 12, 14), QTime(9, 5)));
    // A server database is backed up by its administrator: said once, not every six seconds.
    ASSERT_EQ(f.prompter.shown().size(), 1u);
    EXPECT_TRUE(f.prompter.shown()[0].text.contains("服务器")) << f.prompter.shown()[0].text.toStdString();
    // The cache table is still emptied, although the backup step failed.
    EXPECT_EQ(f.count("发送历史缓存表"), 0);
}

TEST(DailyTasks, ABackupDayOrHourComesAgainWithoutTicksInBetween)
{
    // The program runs only on backup days (or in the backup hour): each still gets its backup.
    DailyTasksFixture f;
    ASSERT_TRUE(f.open("1"));
    f.dm->WriteSetting("autoback", "1");
    f.dm->WriteSetting("everywork", "三");
    f.dm->WriteSetting("dayautoback", "1");
    f.dm->WriteSetting("everyday", "10");
    // No ticks fall on the days in between, so each backup must be found due from its own day and
    // hour alone. Two backups per day gives four.
    for (const QDate &day : {QDate(2026, 12, 16), QDate(2026, 12, 23)}) {
        f.tickThrough(QDateTime(day, QTime(9, 0)), QDateTime(day, QTime(9, 3)));   // the week's
        f.tickThrough(QDateTime(day, QTime(10, 0)), QDateTime(day, QTime(10, 3))); // the day's
    }
    EXPECT_EQ(f.backups().size(), 4);
}

TEST(DailyTasks, NothingRunsInsideAChangeUnderWayOrWithoutADatabase)
{
    DailyTasksFixture f;
    // These settings are written before open(); the backup made after open shows they still took
    // effect.
    f.dm->WriteSetting("dayautoback", "1");
    f.dm->WriteSetting("everyday", "9");
    f.at(QDate(2026, 12, 14), 9);
    f.tasks.tick(); // logged out: no database, no message
    EXPECT_TRUE(f.prompter.shown().empty());

    ASSERT_TRUE(f.open("1"));
    // A tick made while a transaction is open does no backup and shows no message.
    f.db().inTransaction([&] { f.tasks.tick(); });
    EXPECT_TRUE(f.backups().isEmpty());
    EXPECT_TRUE(f.prompter.shown().empty());
    // The backup was not marked done: the next tick makes it.
    f.tasks.tick();
    EXPECT_EQ(f.backups().size(), 1);
}

TEST(DailyTasks, ANewDayIsAnnouncedOnceAndALunarDay30HolidayComesOnDay29)
{
    DailyTasksFixture f;
    ASSERT_TRUE(f.open("1"));
    int newDays = 0;
    QObject::connect(&f.tasks, &DailyTasks::dayChanged, [&] { ++newDays; });
    // Five ticks from 23:58 to 00:02; only the step to 00:00 changes the day.
    f.tickThrough(QDateTime(QDate(2025, 1, 27), QTime(23, 58)), QDateTime(QDate(2025, 1, 28), QTime(0, 2)));
    EXPECT_EQ(newDays, 1);

    // The twelfth lunar month of 2024 has 29 days: its last day, 2025-01-28, is New Year's Eve.
    HolidayTable(*f.dm).addHoliday(12, 30, "除夕", true);
    // The new row is taken as the last row of the user page, and its id is passed to setGreeting.
    const auto added = HolidayTable(*f.dm).rows(HolidayTable::UserPage);
    ASSERT_FALSE(added.empty());
    HolidayTable(*f.dm).setGreeting(added.back().id, "除夕快乐！");
    f.dm->WriteSetting("kqjrtx", "1");
    f.prompter.answer(Prompter::Answer::Yes);
    // A tick at the same clock time now asks, and the Yes answer composes the user's greeting.
    f.tasks.tick();
    EXPECT_EQ(f.composed, QStringList{"除夕快乐！"});
}
