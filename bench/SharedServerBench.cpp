// velaro-cli as a team runs it: each operator in a home folder of their own, every home pointing
// at one customer database on a PostgreSQL server, all sending at once through one gateway;
// beside one operator sending the whole list alone, on the server and on the desktop file.
#include "BenchMain.h"
#include "BenchServer.h"
#include "BenchSim.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "store/dm.h"
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int Numbers = 100000;
const QString Customer = QStringLiteral("10001");

struct Operator {
    QTemporaryDir home;
    QProcess proc;
    QString out, err;

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(home.filePath(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    void start(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELARO_HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("VELARO_PASSWORD"), QStringLiteral("demo123"));
        proc.setProcessEnvironment(env);
        proc.start(QStringLiteral(VELARO_CLI), args);
    }
    // The run time the program prints at the end of a run, in seconds; 0 when it printed none.
    double reportedRunSeconds() const
    {
        static const QRegularExpression used(QStringLiteral("用时:([0-9.]+)"));
        const QRegularExpressionMatch m = used.match(out);
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    }
};

// Counts in the customer's database as the first operator's home sees it.
struct Counts {
    qint64 history = 0, reports = 0, queued = 0;
};
Counts countRows(const Operator &op)
{
    qputenv("VELARO_HOME", QFile::encodeName(op.home.path()));
    ScriptedPrompter prompter;
    SystemClock clock;
    TDataM dm(prompter, clock);
    dm.db().OpenAccountDatabase(Customer);
    auto count = [&](const char *table) {
        return dm.db()
            .scalar(QStringLiteral("select count(*) from ") + QString::fromUtf8(table))
            .toLongLong();
    };
    return {count("历史表"), count("状态报告表"), count("要发缓存表")};
}

// Makes the customer's tables before the operators start, as the first operator to log in would;
// two first logins at once are not what is measured here.
void createTables(const Operator &op)
{
    qputenv("VELARO_HOME", QFile::encodeName(op.home.path()));
    ScriptedPrompter prompter;
    SystemClock clock;
    TDataM dm(prompter, clock);
    dm.db().OpenAccountDatabase(Customer);
    dm.schema().UpgradeDatabase();
}

// The customer list split among the operators, each running velaro-cli with its share; reports
// arrive 500 ms after each Submit, 2% of them failures. Timed from the start of the processes
// until the last one exits. Reports that come after an operator's program ended wait at the
// gateway for the next login: reports_stored_at_exit says how many were stored by then.
void BM_CliCampaign(benchmark::State &state, DbKind kind)
{
    const int clients = int(state.range(0));
    Sim::Config cfg = campaignSimConfig(500);
    cfg.reportFailShare = 0.02;
    cfg.seed = 7;
    SimGateway gw(cfg);
    const QStringList numbers = customerList(Numbers);
    std::vector<std::unique_ptr<Operator>> ops;
    for (int i = 0; i < clients; ++i) {
        auto op = std::make_unique<Operator>();
        op->write(
            QStringLiteral("provider.ini"),
            QStringLiteral("[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\n").arg(gw.port).toUtf8());
        const qsizetype from = qsizetype(Numbers) * i / clients, to = qsizetype(Numbers) * (i + 1) / clients;
        op->write(QStringLiteral("numbers.txt"),
                  numbers.mid(from, to - from).join(QLatin1Char('\n')).toUtf8());
        if (kind == DbKind::Postgres && !useServerDatabase(op->home.path(), Customer, state, i == 0))
            return;
        ops.push_back(std::move(op));
    }
    if (kind == DbKind::Postgres) {
        createTables(*ops.front());
        resetServerStatements(Customer);
    }
    const QStringList args = {QStringLiteral("-u"),      QStringLiteral("demo"),
                              QStringLiteral("-s"),      QStringLiteral("服务器1"),
                              QStringLiteral("--proxy"), QStringLiteral("none"),
                              QStringLiteral("-t"),      QStringLiteral("端到端性能测试"),
                              QStringLiteral("--yes"),   QStringLiteral("--relogin"),
                              QStringLiteral("0"),       QStringLiteral("--timeout"),
                              QStringLiteral("900"),     QStringLiteral("-n")};
    for (auto _ : state) {
        for (auto &op : ops)
            op->start(args + QStringList{op->home.filePath(QStringLiteral("numbers.txt"))});
        waitUntil(
            [&] {
                for (const auto &op : ops)
                    if (op->proc.state() != QProcess::NotRunning)
                        return false;
                return true;
            },
            1000000, 20);
    }
    double runSeconds = 0;
    for (auto &op : ops) {
        op->out = QString::fromUtf8(op->proc.readAllStandardOutput());
        op->err = QString::fromUtf8(op->proc.readAllStandardError());
        runSeconds = std::max(runSeconds, op->reportedRunSeconds());
        if (op->proc.error() != QProcess::UnknownError || op->proc.exitCode() != 0) {
            const QString why = op->proc.error() == QProcess::UnknownError
                                    ? QStringLiteral("exit %1").arg(op->proc.exitCode())
                                    : op->proc.errorString();
            state.SkipWithError(
                QStringLiteral("velaro-cli failed (%1): %2")
                    .arg(why, (op->err.trimmed().isEmpty() ? op->out : op->err).right(400).trimmed())
                    .toUtf8()
                    .constData());
            return;
        }
    }
    if (kind == DbKind::Postgres)
        printServerStatements(clients == 1 ? "BM_CliCampaign one client" : "BM_CliCampaign two clients",
                              Customer);
    const Counts rows = countRows(*ops.front());
    state.counters["numbers_per_s"] =
        benchmark::Counter(double(Numbers) * double(state.iterations()), benchmark::Counter::kIsRate);
    // The longest run time an operator's program printed: from the send to the last answer.
    state.counters["longest_run_s"] = runSeconds;
    state.counters["gateway_numbers"] = double(gw.stat("numbersAccepted"));
    state.counters["history_rows"] = double(rows.history);
    state.counters["left_queued"] = double(rows.queued);
    state.counters["reports_stored_at_exit"] = double(rows.reports);
}
BENCHMARK_CAPTURE(BM_CliCampaign, sqlite, DbKind::Sqlite)
    ->ArgName("clients")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CliCampaign, postgres, DbKind::Postgres)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv);
}
