// Figures for the recipient list: importing 100,000 numbers from .txt and .xlsx (the .txt import
// beside a plain program doing the same work), reloading 100,000 from the table, and what lists of
// 1,000,000 add to the process.
#include "BenchMain.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "sending/NumberImport.h"
#include "sending/NumberRules.h"
#include "sending/SendList.h"
#include "store/dm.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unordered_set>
#include <xlsxwriter.h>

namespace {

QTemporaryDir *g_home;

// The rounds of events a long job lets run, and the longest time the window went without one.
struct EventRounds {
    int count = 0;
    qint64 longestNs = 0;
    QElapsedTimer since;
    void start()
    {
        count = 0;
        longestNs = 0;
        since.start();
    }
    void run()
    {
        ++count;
        QCoreApplication::processEvents();
        mark();
    }
    void mark()
    {
        longestNs = std::max(longestNs, since.nsecsElapsed());
        since.restart();
    }
    double longestMs() const { return double(longestNs) / 1e6; }
};

struct Env {
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2008, 5, 4), QTime(12, 0))};
    TDataM dm{prompter, clock};
    SendList list{dm};
    EventRounds events;
    Env()
    {
        dm.db().OpenAccountDatabase(QStringLiteral("1"));
        list.processEvents = [this] { events.run(); };
    }
};

Env *g_env;
Env &env()
{
    return *g_env;
}

QString number(int i)
{
    return QString::number(13800000000LL + qint64(i) * 37 % 100000000);
}

QString txtFile()
{
    const QString path = g_home->filePath(QStringLiteral("100k.txt"));
    if (!QFile::exists(path)) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("手机号码\r\n");
        for (int i = 0; i < 100000; ++i)
            f.write(number(i).toLatin1() + "\r\n");
    }
    return path;
}

// A customer's list as people keep one: numbers of every prefix in no order, about one line in fifty
// a number seen before, about one in a hundred not a number at all.
QString customerFile(int distinct)
{
    const QString path = g_home->filePath(QStringLiteral("customers%1.txt").arg(distinct));
    if (QFile::exists(path))
        return path;
    static const int prefixes[] = {130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 147, 150, 151, 152,
                                   153, 155, 156, 157, 158, 159, 180, 182, 183, 185, 186, 187, 188, 189};
    const int nPrefixes = int(std::size(prefixes));
    std::vector<qint64> numbers(static_cast<size_t>(distinct));
    for (int i = 0; i < distinct; ++i)
        numbers[size_t(i)] = prefixes[i % nPrefixes] * 100000000LL + qint64(i / nPrefixes) * 7919 % 100000000;
    std::mt19937 rng(20080504);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    static const char *const bad[] = {"1381234567", "138-1234-5678", "张三", "+8613812345678",
                                      "02012345678901"};
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray chunk;
    for (int i = 0; i < distinct; ++i) {
        chunk += QByteArray::number(numbers[size_t(i)]) + "\r\n";
        if (i % 50 == 49)
            chunk += QByteArray::number(numbers[rng() % size_t(i)]) + "\r\n";
        if (i % 100 == 99)
            chunk += QByteArray(bad[(i / 100) % std::size(bad)]) + "\r\n";
        if (chunk.size() > (1 << 16)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
    return path;
}

QString xlsxFile()
{
    const QString path = g_home->filePath(QStringLiteral("100k.xlsx"));
    if (!QFile::exists(path)) {
        lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, "Sheet1");
        worksheet_write_string(ws, 0, 0, "手机", nullptr);
        worksheet_write_string(ws, 0, 1, "姓名", nullptr);
        for (int i = 0; i < 100000; ++i) {
            worksheet_write_number(ws, lxw_row_t(i + 1), 0, number(i).toDouble(), nullptr);
            worksheet_write_string(ws, lxw_row_t(i + 1), 1, "张三", nullptr);
        }
        workbook_close(wb);
    }
    return path;
}

void fillTable(int n)
{
    Env &e = env();
    e.list.ClearSendList();
    e.dm.db().inTransaction([&] {
        QSqlQuery q = e.dm.db().newQuery();
        q.prepare(QStringLiteral("insert into 发送缓存表 (号码) values (?)"));
        for (int i = 0; i < n; ++i) {
            q.addBindValue(number(i));
            q.exec();
        }
    });
}

long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

long rssKb()
{
    return statusKb("VmRSS:");
}

// The import as the dialog drives it: open, read the table, import its first field with progress.
NumberImport::Counts importAsTheDialogDoes(Env &e, const QString &path, bool firstRowIsNumber)
{
    e.events.start();
    NumberImport imp(e.list);
    imp.keepReading = [&] {
        e.events.run();
        return true;
    };
    imp.open(path, firstRowIsNumber);
    imp.selectTable(0);
    std::atomic<bool> cancel{false};
    int lastProgress = 0;
    const NumberImport::Counts c = imp.run(
        0, [&](int done, int) { lastProgress = done; }, cancel);
    e.events.mark();
    return c;
}

void importFile(benchmark::State &state, const QString &path, bool firstRowIsNumber,
                double *seconds = nullptr)
{
    Env &e = env();
    NumberImport::Counts c;
    int rounds = 0;
    double total = 0, longestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.list.ClearSendList();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        c = importAsTheDialogDoes(e, path, firstRowIsNumber);
        total += double(t.nsecsElapsed()) / 1e9;
        rounds = e.events.count;
        longestGap = std::max(longestGap, e.events.longestMs());
    }
    if (seconds)
        *seconds = total / double(state.iterations());
    state.counters["imported"] = c.done;
    state.counters["errors"] = c.errors;
    state.counters["event_rounds"] = rounds;
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["in_list"] = e.list.numbers().count();
}

// What a plain program takes for the same file: read the lines, check each with the import's rule,
// leave out numbers already in the table or seen before, insert the rest in one transaction.
struct PlainCounts {
    int rows = 0, errors = 0, inserted = 0; // lines, lines failing the check, numbers inserted
};

bool plainNumber(std::string &v)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!v.empty() && blank(v.back()))
        v.pop_back();
    size_t start = 0;
    while (start < v.size() && blank(v[start]))
        ++start;
    v.erase(0, start);
    const auto digits = [](const std::string &s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (v.size() < 3 || !digits(v))
        return false;
    const int first = std::stoi(v.substr(0, 3));
    if (v[0] != '0' && !IsMobilePrefix(first))
        v.insert(v.begin(), '0');
    if (IsMobilePrefix(first))
        return v.size() == 11;
    if (v.size() < 10 || v.size() > 13)
        return false;
    if (v.size() == 12 && IsMobilePrefix(std::stoi(v.substr(1, 3))))
        v.erase(0, 1);
    return true;
}

PlainCounts plainImport(const QString &database, const QString &path)
{
    PlainCounts c;
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(database).constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    std::unordered_set<std::string> seen;
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "select 号码 from 发送缓存表", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
        if (const unsigned char *n = sqlite3_column_text(select, 0))
            seen.insert(reinterpret_cast<const char *>(n));
    sqlite3_finalize(select);

    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "insert into 发送缓存表 (号码) values (?)", -1, &insert, nullptr);
    std::FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string v(buf);
        if (!v.empty() && v.back() == '\n')
            v.pop_back();
        ++c.rows;
        if (!plainNumber(v)) {
            ++c.errors;
            continue;
        }
        if (!seen.insert(v).second)
            continue;
        sqlite3_bind_text(insert, 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        ++c.inserted;
    }
    std::fclose(f);
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return c;
}

double g_plainSeconds = 0;

void BM_PlainImportTxt100k(benchmark::State &state)
{
    Env &e = env();
    const QString path = customerFile(100000);
    PlainCounts c;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.list.ClearSendList();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        c = plainImport(e.dm.db().DatabasePath(), path);
        total += double(t.nsecsElapsed()) / 1e9;
    }
    g_plainSeconds = total / double(state.iterations());
    state.counters["lines"] = c.rows;
    state.counters["errors"] = c.errors;
    state.counters["inserted"] = c.inserted;
    e.list.ClearSendList();
}

// The plain program on the 1,000,000-number list, for the time of the import beside its peak.
void BM_PlainImportTxt1M(benchmark::State &state)
{
    Env &e = env();
    const QString path = customerFile(1000000);
    PlainCounts c;
    for (auto _ : state) {
        state.PauseTiming();
        e.list.ClearSendList();
        state.ResumeTiming();
        c = plainImport(e.dm.db().DatabasePath(), path);
    }
    state.counters["lines"] = c.rows;
    state.counters["inserted"] = c.inserted;
    e.list.ClearSendList();
}

// The same file through the import; vs_plain is its time over the plain program's just before.
void BM_ImportTxt100k(benchmark::State &state)
{
    double seconds = 0;
    importFile(state, customerFile(100000), true, &seconds);
    if (g_plainSeconds > 0)
        state.counters["vs_plain"] = seconds / g_plainSeconds;
}

// The former file: ascending numbers under a header row.
void BM_ImportAscendingTxt100k(benchmark::State &state)
{
    importFile(state, txtFile(), false);
}
void BM_ImportXlsx100k(benchmark::State &state)
{
    importFile(state, xlsxFile(), false);
}

void BM_FastImportTxt100k(benchmark::State &state)
{
    Env &e = env();
    for (auto _ : state) {
        state.PauseTiming();
        e.list.ClearSendList();
        e.prompter.answer(Prompter::Answer::Yes);
        state.ResumeTiming();
        e.list.FastImport([] { return txtFile(); });
    }
    state.counters["in_list"] = e.list.numbers().count();
}

void BM_ReloadSendList100k(benchmark::State &state)
{
    fillTable(100000);
    Env &e = env();
    for (auto _ : state)
        e.list.ReloadSendList();
    state.counters["in_list"] = e.list.numbers().count();
}

void BM_AddOneTypedNumberTo1M(benchmark::State &state)
{
    Env &e = env();
    RecipientNumbers &m = e.list.mirror();
    m.clear();
    for (int i = 0; i < 1000000; ++i)
        m.addPending(QString::number(13000000000LL + qint64(i) * 7));
    m.commitPending();
    qint64 i = 0;
    for (auto _ : state) {
        const QString n = QString::number(13000000001LL + (i++ % 100000) * 7);
        m.add(n);
        state.PauseTiming();
        m.remove(n);
        state.ResumeTiming();
    }
    m.clear();
}

void BM_MemoryOf1MList(benchmark::State &state)
{
    fillTable(1000000); // the mirror is empty now, the table full
    Env &e = env();
    double added = 0, mirror = 0, stringList = 0;
    for (auto _ : state) {
        const long before = rssKb();
        e.list.ReloadSendList();
        added = double(rssKb() - before) / 1024.0;
        mirror = double(e.list.numbers().memoryBytes()) / (1024.0 * 1024.0);
        // For comparison: the same numbers as a list of strings.
        const long beforeList = rssKb();
        QStringList strings = e.list.numbers().toStringList();
        stringList = double(rssKb() - beforeList) / 1024.0;
    }
    state.counters["rss_added_MB"] = added;
    state.counters["mirror_MB"] = mirror;
    state.counters["qstringlist_MB"] = stringList;
    state.counters["in_list"] = e.list.numbers().count();
}

// The peak a 1,000,000-number import adds to a fresh process, measured in a child process started
// just for it, so no memory freed by the cases before can hide part of the peak.
constexpr char kPeakChild[] = "--import-peak-of";

int importPeakChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("VELARO_HOME", QFile::encodeName(home.path()));
    Env e;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const long before = rssKb();
    // Lets the peak start from here; without it the peak so far is the process's start-up.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const NumberImport::Counts c = importAsTheDialogDoes(e, path, true);
    std::printf("%ld %ld %d %d %d %d %d %.1f\n", before, statusKb("VmHWM:"), int(reset), c.done, c.errors,
                e.list.numbers().count(), e.events.count, e.events.longestMs());
    return 0;
}

void BM_PeakOfImportTxt1M(benchmark::State &state)
{
    const QString path = customerFile(1000000);
    QList<QByteArray> fields;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPeakChild), path});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            state.SkipWithError("the import process failed");
            return;
        }
        fields = child.readAllStandardOutput().trimmed().split(' ');
    }
    if (fields.size() < 8) {
        state.SkipWithError("the import process printed no figures");
        return;
    }
    state.counters["peak_added_MB"] = double(fields[1].toLong() - fields[0].toLong()) / 1024.0;
    state.counters["peak_reset"] = fields[2].toInt();
    state.counters["imported"] = fields[3].toInt();
    state.counters["errors"] = fields[4].toInt();
    state.counters["in_list"] = fields[5].toInt();
    state.counters["event_rounds"] = fields[6].toInt();
    state.counters["longest_gap_ms"] = fields[7].toDouble();
}

} // namespace

BENCHMARK(BM_PlainImportTxt100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportTxt100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportAscendingTxt100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportXlsx100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FastImportTxt100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReloadSendList100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AddOneTypedNumberTo1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainImportTxt1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PeakOfImportTxt1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Last, so the others do not carry its table.
BENCHMARK(BM_MemoryOf1MList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kPeakChild) == 0)
        return importPeakChild(argc, argv);
    return benchMain(argc, argv, [](const std::function<void()> &run) {
        QTemporaryDir home;
        g_home = &home;
        qputenv("VELARO_HOME", QFile::encodeName(home.path()));
        Env e;
        g_env = &e;
        run();
        g_env = nullptr;
    });
}
