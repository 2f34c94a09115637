// Figures for the contact book at 100,000 contacts in 1,000 folders up to five levels deep: the tree
// with its counts, the first rows of the list of every folder, moving a folder with 50,000 contacts
// below it, a folder's 100,000 numbers into the send list, and what the list of every contact adds
// to the process. Each beside a plain program doing the same work on the same file.
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "contacts/ContactBook.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactListModel.h"
#include "contacts/ContactRecords.h"
#include "contacts/ui/ContactsPage.h"
#include "sending/SendList.h"
#include "store/dm.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <map>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

struct Book {
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2008, 5, 4), QTime(12, 0))};
    TDataM dm{prompter, clock};
    ContactFolders folders{dm};
    ContactBook book{dm};
    ContactRecords records{dm};
    ContactFields fields{dm};
    SendList list{dm};
    std::unique_ptr<ContactsPage> page;
    QString path;
    QString bigTop; // the top folder with half the contacts below it

    explicit Book(const QString &customer) { dm.db().OpenAccountDatabase(customer); }
};

Book *g_book;
Book *g_flat; // one folder with all 100,000 contacts

// 1,000 folders: 20 top-level ones, each new folder under a random folder of depth < 5 that has
// room; 100,000 contacts filed as a customer's book grows (random folders, half of them under the
// first top-level folder), with names and numbers in no order.
void fillBook(Book &b)
{
    AccountDatabase &db = b.dm.db();
    std::mt19937 rng(20080504);
    std::vector<QString> codes;
    std::map<QString, int> children;
    QVariantList folders;
    auto add = [&](const QString &code) {
        codes.push_back(code);
        const QString parent = code.size() == 2 ? QStringLiteral("0") : code.left(code.size() - 2);
        ++children[parent];
        folders << code << QStringLiteral("夹%1").arg(code) << parent << 1
                << QStringLiteral("夹%1").arg(code);
    };
    for (int i = 5; i < 25; ++i)
        add(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    while (codes.size() < 1000) {
        const QString &p = codes[rng() % codes.size()];
        if (p.size() >= 10 || children[p] >= 30)
            continue;
        add(p + QStringLiteral("%1").arg(children[p] + 1, 2, 10, QLatin1Char('0')));
    }
    b.bigTop = codes.front();
    std::vector<QString> underBig, others;
    for (const QString &c : codes)
        (c.startsWith(b.bigTop) ? underBig : others).push_back(c);
    QVariantList contacts;
    for (int i = 0; i < 100000; ++i) {
        const auto &pool = i % 2 == 0 ? underBig : others;
        const QString folder = pool[rng() % pool.size()];
        contacts << folder << QString::number(13000000000LL + qint64(rng() % 999999999))
                 << QStringLiteral("客户%1").arg(rng() % 1000000) << QStringLiteral("备注");
    }
    db.inTransaction([&] {
        db.insertRows(QStringLiteral("insert into 类别表(编码,名称,父级,次序,全名) values "), 5, folders);
        db.insertRows(QStringLiteral("insert into 用户表(类别,手机,姓名,备注) values "), 4, contacts);
    });
    b.path = db.DatabasePath();
}

void fillFlat(Book &b)
{
    AccountDatabase &db = b.dm.db();
    std::mt19937 rng(7);
    QVariantList contacts;
    for (int i = 0; i < 100000; ++i)
        contacts << QStringLiteral("05") << QString::number(13000000000LL + qint64(rng() % 999999999))
                 << QStringLiteral("客户%1").arg(i);
    db.inTransaction([&] {
        db.ExecSql(QStringLiteral(
            "insert into 类别表(编码,名称,父级,次序,全名) values('05','大客户','0',1,'大客户')"));
        db.insertRows(QStringLiteral("insert into 用户表(类别,手机,姓名) values "), 3, contacts);
    });
    b.path = db.DatabasePath();
}

sqlite3 *plainOpen(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// The plain program's tree: direct counts, the folders, each folder's total, in memory.
size_t plainTree(sqlite3 *db)
{
    std::map<std::string, long long> direct;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "select 类别,count(*) from 用户表 group by 类别", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        direct[reinterpret_cast<const char *>(sqlite3_column_text(s, 0))] = sqlite3_column_int64(s, 1);
    sqlite3_finalize(s);
    std::vector<std::pair<std::string, std::string>> folders;
    sqlite3_prepare_v2(db, "select 编码,名称,父级,数量 from 类别表 order by 编码", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        folders.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                             reinterpret_cast<const char *>(sqlite3_column_text(s, 1)));
    sqlite3_finalize(s);
    std::map<std::string, long long> total;
    for (const auto &[code, n] : direct)
        for (size_t len = code.size(); len >= 2; len -= 2)
            total[code.substr(0, len)] += n;
    return folders.size() + total.size();
}

void BM_TreeLoadWithCounts(benchmark::State &state)
{
    Book &b = *g_book;
    for (auto _ : state) {
        // A change to one contact, then the reload every change ends with.
        state.PauseTiming();
        b.dm.db().ExecSql(
            QStringLiteral("update 用户表 set 类别='06' where 编号=(select min(编号) from 用户表 "
                           "where 类别<>'06')"));
        state.ResumeTiming();
        b.page->ReloadTree();
    }
    state.counters["folders"] = double(b.book.LoadFolders(false).size());
}

void BM_PlainTreeLoad(benchmark::State &state)
{
    sqlite3 *db = plainOpen(g_book->path);
    size_t n = 0;
    for (auto _ : state)
        n = plainTree(db);
    sqlite3_close(db);
    state.counters["entries"] = double(n);
}

// "显示所有类别全部名片", then the rows a window shows.
void BM_ListAllFirstRows(benchmark::State &state)
{
    Book &b = *g_book;
    for (auto _ : state) {
        b.page->showAllFolders();
        for (int r = 0; r < 40; ++r)
            benchmark::DoNotOptimize(b.page->contacts->textAt(r, 1));
    }
    state.counters["rows"] = b.page->contacts->rowCount();
}

// The plain way: every row of the view read into memory.
void BM_PlainListAll(benchmark::State &state)
{
    sqlite3 *db = plainOpen(g_book->path);
    size_t n = 0;
    double heldMb = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        std::vector<std::string> rows;
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "select 手机,姓名,备注,加入时间,生日,类别,到期时间,编号 from v_user", -1, &s,
                           nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < 8; ++c)
                if (const unsigned char *t = sqlite3_column_text(s, c))
                    rows.emplace_back(reinterpret_cast<const char *>(t));
        sqlite3_finalize(s);
        n = rows.size();
        heldMb = double(mallinfo2().uordblks - before) / 1048576.0;
    }
    sqlite3_close(db);
    state.counters["texts"] = double(n);
    state.counters["held_mb"] = heldMb;
}

// "查找名片" in every folder by a fragment of a name, then by a fragment of a number, and the rows
// a window shows.
void BM_SearchFragment(benchmark::State &state)
{
    Book &b = *g_book;
    int found = 0;
    bool byName = true;
    for (auto _ : state) {
        ContactSearch s;
        s.allFolders = true;
        (byName ? s.name : s.number) = byName ? QStringLiteral("客户1234") : QStringLiteral("5678");
        byName = !byName;
        b.page->contacts->setCondition(
            ContactRecords::SearchCondition(s, QStringLiteral("05"), b.dm.db().dialect()));
        for (int r = 0; r < std::min(40, b.page->contacts->rowCount()); ++r)
            benchmark::DoNotOptimize(b.page->contacts->textAt(r, 1));
        found += b.page->contacts->rowCount();
    }
    state.counters["found_per_search"] = double(found) / double(state.iterations());
}

void BM_PlainSearchFragment(benchmark::State &state)
{
    sqlite3 *db = plainOpen(g_book->path);
    long long found = 0;
    bool byName = true;
    for (auto _ : state) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(
            db,
            byName ? "select 手机,姓名,备注,加入时间,生日,类别,到期时间,编号 from v_user where 姓名 like "
                     "'%客户1234%'"
                   : "select 手机,姓名,备注,加入时间,生日,类别,到期时间,编号 from v_user where 手机 like "
                     "'%5678%'",
            -1, &s, nullptr);
        byName = !byName;
        std::vector<std::string> rows;
        while (sqlite3_step(s) == SQLITE_ROW)
            rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        found += (long long)rows.size();
    }
    sqlite3_close(db);
    state.counters["found_per_search"] = double(found) / double(state.iterations());
}

// Dropping the big folder onto another top-level folder and back, each move a re-coding of the
// folder, the ~500 folders below it and 50,000 contacts.
void BM_MoveFolder50k(benchmark::State &state)
{
    Book &b = *g_book;
    QString code = b.bigTop;
    for (auto _ : state) {
        QString moved;
        if (code.size() == 2) {
            b.folders.MoveInto(code, QStringLiteral("24"));
            moved =
                QStringLiteral("24") + b.dm.db()
                                           .scalar(QStringLiteral("select max(substr(编码,3,2)) from 类别表 "
                                                                  "where 父级='24'"))
                                           .toString();
        } else {
            b.folders.MoveToTop(code);
            moved = b.dm.db()
                        .scalar(QStringLiteral("select max(编码) from 类别表 where length(编码)=2"))
                        .toString();
        }
        code = moved;
    }
    state.counters["contacts_below"] =
        b.dm.db()
            .scalarBound(QStringLiteral("select count(*) from 用户表 where 类别 like ?"), {code + "%"})
            .toDouble();
    if (code.size() != 2)
        b.folders.MoveToTop(code);
}

void BM_PlainMoveFolder50k(benchmark::State &state)
{
    sqlite3 *db = plainOpen(g_book->path);
    const std::string from = g_book->dm.db()
                                 .scalar(QStringLiteral("select max(编码) from 类别表 where length(编码)=2"))
                                 .toString()
                                 .toStdString();
    // The three re-coding statements of a move in one transaction, as a plain program writes them.
    auto recode = [db](const std::string &oldCode, const std::string &newCode) {
        const std::string len = std::to_string(oldCode.size());
        std::string sql = "begin;";
        for (const char *set : {"update 用户表 set 类别='%N'||substr(类别,%L+1) where 类别 like '%O%';",
                                "update 类别表 set 编码='%N'||substr(编码,%L+1) where 编码 like '%O%';",
                                "update 类别表 set 父级='%N'||substr(父级,%L+1) where 父级 like '%O%';"})
            sql += QString::fromUtf8(set)
                       .replace("%N", QString::fromStdString(newCode))
                       .replace("%L", QString::fromStdString(len))
                       .replace("%O", QString::fromStdString(oldCode))
                       .toStdString();
        sql += "commit;";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    };
    std::string a = from, b = "2499";
    for (auto _ : state) {
        recode(a, b);
        std::swap(a, b);
    }
    if (a != from)
        recode(a, from);
    sqlite3_close(db);
}

// "本类别所有号码加入接收号码列表" on a folder of 100,000 contacts, into an empty list.
void BM_FolderToSendList100k(benchmark::State &state)
{
    Book &b = *g_flat;
    for (auto _ : state) {
        state.PauseTiming();
        b.list.ClearSendList();
        state.ResumeTiming();
        b.list.AddFolderNumbers(QStringLiteral("05"));
    }
    state.counters["in_list"] = b.list.numbers().count();
}

void BM_PlainFolderToSendList100k(benchmark::State &state)
{
    sqlite3 *db = plainOpen(g_flat->path);
    long long n = 0;
    for (auto _ : state) {
        sqlite3_exec(db, "delete from 发送缓存表", nullptr, nullptr, nullptr);
        sqlite3_exec(
            db,
            "insert into 发送缓存表 (号码) select distinct 手机 from 用户表 where not (手机 in (select "
            "号码 from 发送缓存表 where 号码 is not null)) and 类别='05' and 手机<>''",
            nullptr, nullptr, nullptr);
        std::vector<std::string> numbers;
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "select 号码 from 发送缓存表", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            numbers.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        n = (long long)numbers.size();
    }
    sqlite3_close(db);
    state.counters["in_list"] = double(n);
}

// What the list of every contact holds when the user has scrolled through all of it.
void BM_MemoryOfListAll(benchmark::State &state)
{
    Book &b = *g_book;
    long added = 0;
    for (auto _ : state) {
        b.page->contacts->clear();
        // Heap in use rather than resident size: the book's filling has grown the heap already,
        // so what the list takes is reused memory and would not show in the resident size.
        const size_t before = mallinfo2().uordblks;
        b.page->showAllFolders();
        for (int r = 0; r < b.page->contacts->rowCount(); r += 20)
            benchmark::DoNotOptimize(b.page->contacts->textAt(r, 0));
        added = long((mallinfo2().uordblks - before) / 1024);
    }
    state.counters["added_mb"] = double(added) / 1024.0;
    state.counters["rows"] = b.page->contacts->rowCount();
}

// First, before any other list has grown the heap.
BENCHMARK(BM_MemoryOfListAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TreeLoadWithCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainTreeLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListAllFirstRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainListAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SearchFragment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_PlainSearchFragment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_MoveFolder50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_PlainMoveFolder50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_FolderToSendList100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainFolderToSendList100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir home;
    qputenv("VELARO_HOME", QFile::encodeName(home.path()));
    Book book(QStringLiteral("1"));
    fillBook(book);
    book.page = std::make_unique<ContactsPage>(book.dm, book.folders, book.book, book.records, book.fields);
    book.page->resize(1000, 600);
    book.page->show();
    book.page->ReloadTree();
    book.page->selectFolder(QStringLiteral("06"));
    Book flat(QStringLiteral("2"));
    fillFlat(flat);
    g_book = &book;
    g_flat = &flat;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_book = g_flat = nullptr;
    return 0;
}
