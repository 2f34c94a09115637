// The day's birthday search over 100,000 contacts, a quarter of them with lunar birthdays, as the
// session start runs it (in slices on the event loop), with the longest time the event loop was
// kept from its other events; beside a plain program reading the same rows in one query and
// matching them with the same rules. On the desktop file and on a server database.
#include "BenchMain.h"
#include "BenchServer.h"
#include "calendar/BirthdayReminders.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "store/dm.h"
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr int Contacts = 100000;

struct Client {
    QTemporaryDir home;
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2026, 9, 25), QTime(9, 0))}; // a Mid-Autumn day
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<BirthdayReminders> reminders;

    bool open(DbKind kind, benchmark::State &state)
    {
        dm = openBenchCustomer(kind, home.path(), prompter, clock, state);
        if (!dm)
            return false;
        dm->WriteSetting(QStringLiteral("srts"), QStringLiteral("1"));
        dm->WriteSetting(QStringLiteral("srjsfs"), QStringLiteral("3"));
        reminders = std::make_unique<BirthdayReminders>(*dm);
        fill();
        return true;
    }
    // Birth dates 1950..2005 in no order, a quarter stored as lunar dates (day 30 in some months),
    // a tenth of the contacts without a birthday; 100 folders.
    void fill()
    {
        AccountDatabase &db = dm->db();
        std::mt19937 rng(19850815);
        db.inTransaction([&] {
            QVariantList folders;
            for (int f = 0; f < 100; ++f)
                folders << QStringLiteral("%1").arg(f + 10, 2, 10, QLatin1Char('0'))
                        << QStringLiteral("客户组%1").arg(f) << QStringLiteral("0") << f
                        << QStringLiteral("客户组%1").arg(f);
            db.insertRows(QStringLiteral("insert into 类别表(编码,名称,父级,次序,全名) values "), 5, folders);
            QVariantList values;
            for (int i = 0; i < Contacts; ++i) {
                QVariant birthday;
                QString lunar = QStringLiteral("0");
                if (rng() % 10 != 0) {
                    const int y = 1950 + int(rng() % 56), m = 1 + int(rng() % 12);
                    if (rng() % 4 == 0) {
                        lunar = QStringLiteral("1");
                        birthday = QStringLiteral("%1-%2-%3")
                                       .arg(y)
                                       .arg(m, 2, 10, QLatin1Char('0'))
                                       .arg(1 + int(rng() % 30), 2, 10, QLatin1Char('0'));
                    } else {
                        const QDate d(y, m, 1 + int(rng() % QDate(y, m, 1).daysInMonth()));
                        birthday = d.toString(QStringLiteral("yyyy-MM-dd"));
                    }
                }
                values << QStringLiteral("%1").arg(int(rng() % 100) + 10, 2, 10, QLatin1Char('0'))
                       << QStringLiteral("13%1").arg(quint32(rng() % 1000000000u), 9, 10, QLatin1Char('0'))
                       << QStringLiteral("客户%1").arg(i) << birthday << lunar;
                if (values.size() >= 5 * 500) {
                    db.insertRows(QStringLiteral("insert into 用户表(类别,手机,姓名,生日,是农历) values "), 5,
                                  values);
                    values.clear();
                }
            }
            if (!values.isEmpty())
                db.insertRows(QStringLiteral("insert into 用户表(类别,手机,姓名,生日,是农历) values "), 5,
                              values);
        });
        if (dm->db().dialect().isServer())
            dm->db().ExecSql(QStringLiteral("ANALYZE 用户表"));
    }
};

// From the request until the list is complete; the longest gap between two turns of the event loop.
void BM_BirthdayList(benchmark::State &state, DbKind kind)
{
    Client c;
    if (!c.open(kind, state))
        return;
    double longestMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTurn;
        QTimer meter;
        meter.setTimerType(Qt::PreciseTimer);
        double longest = 0;
        QObject::connect(&meter, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTurn.nsecsElapsed() / 1e6);
            sinceTurn.restart();
        });
        sinceTurn.start();
        meter.start(1);
        c.reminders->BuildBirthdayList();
        longest = std::max(longest, sinceTurn.nsecsElapsed() / 1e6);
        if (!waitUntil([&] { return !c.reminders->building(); }, 60000, 1)) {
            state.SkipWithError("the list was not built in time");
            break;
        }
        longest = std::max(longest, sinceTurn.nsecsElapsed() / 1e6);
        longestMs = std::max(longestMs, longest);
    }
    state.counters["birthdays"] = double(c.reminders->rows().size());
    state.counters["longest_stall_ms"] = longestMs;
}
BENCHMARK_CAPTURE(BM_BirthdayList, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BirthdayList, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The plain way: one query, every row matched in one loop, the window forgotten.
void BM_PlainBirthdaySearch(benchmark::State &state, DbKind kind)
{
    Client c;
    if (!c.open(kind, state))
        return;
    size_t found = 0;
    for (auto _ : state) {
        const ReminderDay today = ReminderDay::of(c.clock.now().date());
        QSqlQuery q = c.dm->db().newQuery();
        q.setForwardOnly(true);
        q.exec(QStringLiteral("select 姓名,类别,手机,生日,是农历 from v_user where not (生日 is null)"));
        std::vector<BirthdayRow> rows;
        while (q.next())
            if (birthdayIsToday(StoredBirthday::parse(q.value(3), q.value(4)), 3, today))
                rows.push_back(
                    {q.value(2).toString(), q.value(1).toString(), q.value(0).toString(), {}, true});
        found = rows.size();
    }
    state.counters["birthdays"] = double(found);
}
BENCHMARK_CAPTURE(BM_PlainBirthdaySearch, sqlite, DbKind::Sqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainBirthdaySearch, postgres, DbKind::Postgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv);
}
