// Operators of one team: velaro-cli processes, each in its own home folder, logged in to the same
// account of the simulator and sharing the customer's database on the PostgreSQL test server.
#include "PgServer.h"
#include "SimulatorE2E.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

using namespace E2E;

namespace {

const QString kDatabase = QStringLiteral("VLRO_10001"); // the demo account's customer number

// Handles events until pred holds or the deadline passes; sleeps while nothing happens.
bool waitFor(const std::function<bool()> &pred, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(20);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One operator's machine: a home folder whose DBConfig.ini points the customer at the shared
// database, and the program run there as its own process.
class Operator {
public:
    Operator(const char *name, quint16 gatewayPort) : name(name)
    {
        EXPECT_TRUE(home.isValid());
        write("provider.ini", QStringLiteral("[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\n")
                                  .arg(gatewayPort)
                                  .toUtf8());
        write("DBConfig.ini", QStringLiteral("[10001]\nDBType=1\nDBSource=%1:%2\nDBuser=%3\nDBPassword=\n")
                                  .arg(PgServer::host())
                                  .arg(PgServer::instance()->port())
                                  .arg(PgServer::user())
                                  .toUtf8());
    }
    ~Operator()
    {
        if (proc && proc->state() != QProcess::NotRunning) {
            proc->kill();
            proc->waitForFinished();
        }
    }
    QString write(const QString &file, const QByteArray &bytes)
    {
        QFile f(home.filePath(file));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    void start(const QStringList &args)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("VELARO_HOME", home.path());
        e.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        e.insert("VELARO_PASSWORD", "demo123");
        out.clear();
        err.clear();
        proc = std::make_unique<QProcess>();
        proc->setProcessEnvironment(e);
        QObject::connect(proc.get(), &QProcess::readyReadStandardOutput,
                         [this] { out += QString::fromUtf8(proc->readAllStandardOutput()); });
        QObject::connect(proc.get(), &QProcess::readyReadStandardError,
                         [this] { err += QString::fromUtf8(proc->readAllStandardError()); });
        // A run that goes wrong ends itself well before the test's own deadlines.
        proc->start(VELARO_CLI, QStringList{"-u", "demo", "-s", "服务器1", "--timeout", "40"} + args);
        EXPECT_TRUE(proc->waitForStarted());
    }
    bool running() const { return proc && proc->state() != QProcess::NotRunning; }
    // The exit code, or nullopt when it was still running at the deadline (it is killed then).
    std::optional<int> finish(int ms = 50000)
    {
        if (!waitFor([&] { return !running(); }, ms)) {
            proc->kill();
            proc->waitForFinished();
            return std::nullopt;
        }
        out += QString::fromUtf8(proc->readAllStandardOutput());
        err += QString::fromUtf8(proc->readAllStandardError());
        return proc->exitStatus() == QProcess::NormalExit ? std::optional<int>(proc->exitCode())
                                                          : std::nullopt;
    }
    std::optional<int> run(const QStringList &args)
    {
        start(args);
        return finish();
    }
    void kill()
    {
        proc->kill(); // SIGKILL: no chance to tidy up
        proc->waitForFinished();
    }
    // The count of the last "已提交 n/m" line so far.
    int submitted() const
    {
        static const QRegularExpression line(QStringLiteral("已提交 (\\d+)/\\d+"));
        int n = 0;
        for (auto it = line.globalMatch(out); it.hasNext();)
            n = it.next().captured(1).toInt();
        return n;
    }
    std::string output() const
    {
        return "--- " + name + " stdout ---\n" + out.toStdString() + "--- " + name + " stderr ---\n" +
               err.toStdString();
    }

    std::string name;
    QTemporaryDir home;
    std::unique_ptr<QProcess> proc;
    QString out, err;
};

// One operator's campaign: the numbers of both carrier classes under its own prefixes.
struct Campaign {
    QStringList numbers;
    QString text;
    int parts;
    // Whether a part text is one of this campaign's: a part ends with a piece of the text (its
    // number label comes first).
    bool owns(const QString &part) const { return !part.isEmpty() && text.contains(part.right(12)); }
    QStringList args(Operator &op) const
    {
        return {"-n", op.write("numbers.txt", numbers.join('\n').toUtf8()), "-t", text, "--yes"};
    }
};

Campaign campaign(const char *class1Prefix, const char *class2Prefix, int perClass, QString text, int parts)
{
    Campaign c{{}, std::move(text), parts};
    for (const char *prefix : {class1Prefix, class2Prefix})
        for (int i = 0; i < perClass; ++i)
            c.numbers
                << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i * 7 + 1, 8, 10, QLatin1Char('0'));
    return c;
}

// Reads the shared database as the team's server holds it.
class SharedDatabase {
public:
    SharedDatabase()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "team-check");
        db.setHostName(PgServer::host());
        db.setPort(PgServer::instance()->port());
        db.setUserName(PgServer::user());
        db.setDatabaseName(kDatabase);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~SharedDatabase() { QSqlDatabase::removeDatabase("team-check"); }
    std::vector<QVariantList> rows(const QString &sql, int columns)
    {
        std::vector<QVariantList> out;
        QSqlQuery q(QSqlDatabase::database("team-check", false));
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < columns; ++i)
                row << q.value(i);
            out.push_back(row);
        }
        return out;
    }
    int count(const QString &table)
    {
        const auto r = rows("select count(*) from " + table, 1);
        return r.empty() ? -1 : r.front().value(0).toInt();
    }
};

// The gateway's form of a number: the class-two carriers' numbers go with "86" before them.
QString listed(const QString &number)
{
    return number.size() == 13 && number.startsWith(QLatin1String("86")) ? number.mid(2) : number;
}

} // namespace

TEST(MultiClientE2E, OperatorsSharingOneDatabaseSendEachNumberOnceAndLoseNone)
{
    VELARO_REQUIRE_PG_SERVER();
    struct Case {
        const char *name;
        bool killB; // B dies in the middle of its run; C continues it afterwards
    };
    // A's text takes two parts, B's one.
    const Campaign listA =
        campaign("138", "130", 1500,
                 QStringLiteral(
                     "本店周年庆，全场商品八折优惠，会员再享积分翻倍，活动时间为本周六至下周日，"
                     "地址在人民路八十八号，凭本短信到店还可领取精美礼品一份，数量有限，送完为止，欢迎光临，"
                     "详情请致电客服热线咨询，退订回复T"),
                 2);
    const Campaign listB = campaign("139", "131", 1500, QStringLiteral("会议改到明天上午九点"), 1);
    for (const Case &k : {Case{"both finish", false}, Case{"B killed, C continues its run", true}}) {
        SCOPED_TRACE(k.name);
        const int failuresBefore =
            testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        PgServer::instance()->recreateDatabase(kDatabase);
        Sim::Config cfg = config(freePort());
        cfg.keepSubmits = 5000; // every Submit stays listed
        Provider provider(cfg);
        // Answers come late enough that the runs overlap and B can be caught between batches.
        Sim::Faults slow;
        slow.delayMs.insert(Gateway::Cmd::Submit, 60);
        provider.call([&] { provider.sim()->setFaults(slow); });
        Operator a("A", provider.port()), b("B", provider.port()), c("C", provider.port());
        // The database is empty: A and B log in to it together, one makes the tables, the other
        // finds them made.
        a.start(listA.args(a));
        b.start(listB.args(b));
        if (k.killB) {
            // Some of B's batches answered, the next one in flight.
            ASSERT_TRUE(
                waitFor([&] { return b.submitted() >= 5 * Dispatch::BatchSize || !b.running(); }, 30000))
                << b.output();
            ASSERT_TRUE(b.running()) << "B ended before it could be killed\n" << b.output();
            ASSERT_TRUE(a.running()) << "A ended before B was killed\n" << a.output();
            b.kill();
        }
        EXPECT_EQ(a.finish(), 0);
        if (!k.killB) {
            EXPECT_EQ(b.finish(), 0);
        } else {
            EXPECT_EQ(c.run({"--resume", "continue"}), 0);
            EXPECT_TRUE(c.out.contains("上次未完成的发送已完成"));
        }
        // Each operator's own run is nobody else's question.
        for (const Operator *op : {&a, &b})
            EXPECT_FALSE((op->out + op->err).contains("上次发送过程未完成")) << op->name;

        // What the gateway accepted, per number and part text; and the reports it had acknowledged.
        QJsonArray submits;
        provider.call([&] { submits = provider.sim()->submitsJson("demo"); });
        std::map<QString, std::map<QString, int>> sent; // number -> part text -> how often
        std::set<std::pair<QString, QString>> acked;    // (MSID, source number of the report)
        for (const auto &s : submits) {
            const QJsonObject o = s.toObject();
            for (const auto &n : o["numbers"].toArray()) {
                const QString number = n.toObject()["number"].toString();
                ++sent[listed(number)][o["content"].toString()];
                if (n.toObject()["report"].toString() == "acked")
                    acked.insert({o["msgId"].toString(), number});
            }
        }

        SharedDatabase shared;
        // Each history row with its part text, as the history shows it.
        std::map<QString, std::vector<std::pair<QString, QString>>> history; // number -> (text, state)
        for (const auto &r : shared.rows("select h.号码, c.内容, h.状态 from 历史表 h left join 发送内容表 c "
                                         "on c.子号 = h.内容 and c.群发号 = h.群发编号",
                                         3))
            history[r[0].toString()].push_back({r[1].toString(), r[2].toString()});
        std::set<std::pair<QString, QString>> stored;
        for (const auto &r : shared.rows("select MSID, 源号码 from 状态报告表", 2))
            stored.insert({r[0].toString(), r[1].toString()});

        std::map<std::string, int> faults; // kind -> how many; the first few of each are shown
        auto fault = [&](const char *kind, const QString &number, const QString &detail = QString()) {
            if (++faults[kind] <= 3)
                ADD_FAILURE() << kind << ": " << number.toStdString() << " " << detail.toStdString();
        };
        int unsent = 0;
        for (const Campaign *list : {&listA, &listB}) {
            for (const QString &number : list->numbers) {
                const auto &texts = sent[number];
                std::set<QString> kept;
                for (const auto &[text, state] : history[number]) {
                    if (!kept.insert(text).second)
                        fault("two history rows for one part", number, text);
                    if (!list->owns(text))
                        fault("another campaign's text", number, text);
                    if (texts.count(text))
                        continue;
                    // Only the batch in flight when B died may have stayed short of the gateway.
                    ++unsent;
                    if (state != Dispatch::unconfirmedStatus())
                        fault("never reached the gateway, yet not unconfirmed", number, state);
                }
                if (kept.size() != size_t(list->parts))
                    fault("history rows not one per part", number, QString::number(kept.size()));
                for (const auto &[text, times] : texts) {
                    if (times > 1)
                        fault("reached the gateway more than once", number,
                              QStringLiteral("%1 times: ").arg(times) + text);
                    if (!kept.count(text))
                        fault("reached the gateway without a history row", number, text);
                }
            }
        }
        // Whichever operator's session a report reached, it is stored before the gateway hears
        // it was received.
        for (const auto &report : acked)
            if (!stored.count(report))
                fault("report acknowledged but not stored", report.second, report.first);
        for (const auto &[kind, n] : faults)
            ADD_FAILURE() << n << " times " << kind;
        EXPECT_LE(unsent, k.killB ? Dispatch::BatchSize : 0);
        EXPECT_GT(acked.size(), 0u);
        EXPECT_LE(shared.count("历史表 where 状态='未确认'"), k.killB ? Dispatch::BatchSize : 0);
        EXPECT_EQ(shared.count("要发缓存表"), 0);
        EXPECT_EQ(shared.count("临时缓存表"), 0);
        if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() >
            failuresBefore)
            std::cerr << a.output() << b.output() << c.output();
    }
}
