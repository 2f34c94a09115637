// Every day from 1901-01-01 to 2050-01-01 (54,787 days) to lunar and each result back, by the
// program's conversions, beside ICU's Chinese calendar doing the same and beside a plain walk
// that steps a lunar date along day by day.
#include "BenchMain.h"
#include "calendar/LunarCalendar.h"
#include "calendar/LunarTables.h"
#include "calendar/TransDate.h"
#include <benchmark/benchmark.h>
#include <memory>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace {

const QDate First(1901, 1, 1);
const QDate Last(2050, 1, 1);

void setDays(benchmark::State &state, qint64 days, qint64 wrong)
{
    state.counters["days"] = double(days);
    state.counters["wrong"] = double(wrong);
}

// The plain conversions: lunar, then back (a day of a leap month comes back in the regular month,
// as the plain conversion always means it).
void BM_ProgramBothWays(benchmark::State &state)
{
    qint64 days = 0, wrong = 0;
    for (auto _ : state) {
        days = wrong = 0;
        for (QDate d = First; d <= Last; d = d.addDays(1)) {
            const LunarYmd l = GregorianToLunar(d);
            const QDate back = LunarToGregorian(l.year, l.month, l.day);
            benchmark::DoNotOptimize(back);
            ++days;
            if (back.daysTo(d) < 0 || back.daysTo(d) > 30)
                ++wrong;
        }
    }
    setDays(state, days, wrong);
}

// The date component both ways, leap months included: one component takes each day, a second
// takes its lunar date.
void BM_ComponentBothWays(benchmark::State &state)
{
    qint64 days = 0, wrong = 0;
    for (auto _ : state) {
        days = wrong = 0;
        TTransDate there(First), back(Last);
        for (QDate d = First; d <= Last; d = d.addDays(1)) {
            there.setDate(d);
            back.setLunarDate(there.lunarDate());
            ++days;
            if (back.date() != d)
                ++wrong;
        }
    }
    setDays(state, days, wrong);
}

void BM_IcuBothWays(benchmark::State &state)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone("UTC"), icu::Locale("zh@calendar=chinese"), status));
    const qint64 epoch = QDate(1970, 1, 1).daysTo(First);
    qint64 days = 0, wrong = 0;
    for (auto _ : state) {
        days = wrong = 0;
        for (qint64 n = 0; First.addDays(n) <= Last; ++n) {
            const UDate at = UDate((epoch + n) * 86400000.0 + 43200000.0);
            cal->setTime(at, status);
            const int year = cal->get(UCAL_EXTENDED_YEAR, status), month = cal->get(UCAL_MONTH, status);
            const int leap = cal->get(UCAL_IS_LEAP_MONTH, status), day = cal->get(UCAL_DATE, status);
            cal->clear();
            cal->set(UCAL_EXTENDED_YEAR, year);
            cal->set(UCAL_MONTH, month);
            cal->set(UCAL_IS_LEAP_MONTH, leap);
            cal->set(UCAL_DATE, day);
            cal->set(UCAL_HOUR_OF_DAY, 12);
            const UDate back = cal->getTime(status);
            ++days;
            if (back != at)
                ++wrong;
        }
    }
    if (U_FAILURE(status))
        state.SkipWithError("ICU failed");
    setDays(state, days, wrong);
}

// The least any conversion can cost: a lunar date stepped one day at a time over the same
// tables, and each day's way back by the running year totals.
void BM_PlainDayWalk(benchmark::State &state)
{
    const LunarYearTable &t = LunarYearTable::component();
    qint64 days = 0, wrong = 0;
    for (auto _ : state) {
        days = wrong = 0;
        int year = 1900, month = 11, day = 11;
        bool leap = false;
        const QDate lunarNewYear1900(1900, 1, 31);
        for (QDate d = First; d <= Last; d = d.addDays(1)) {
            // Back: days from lunar 1900-01-01.
            qint64 n = t.daysBeforeYear(year) + day - 1;
            for (int m = 1; m < month; ++m) {
                const LunarMonthDays md = t.monthDays(year, m);
                n += md.days + md.leapDays;
            }
            if (leap)
                n += t.monthDays(year, month).days;
            ++days;
            if (lunarNewYear1900.addDays(n) != d)
                ++wrong;
            // Forward one day.
            const LunarMonthDays md = t.monthDays(year, month);
            if (++day > (leap ? md.leapDays : md.days)) {
                day = 1;
                if (!leap && md.leapDays > 0) {
                    leap = true;
                } else {
                    leap = false;
                    if (++month > 12) {
                        month = 1;
                        ++year;
                    }
                }
            }
        }
    }
    setDays(state, days, wrong);
}

BENCHMARK(BM_ProgramBothWays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentBothWays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuBothWays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDayWalk)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv);
}
