#include "BenchMain.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

int benchMain(int argc, char **argv, const std::function<void(const std::function<void()> &run)> &around)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto run = [] { benchmark::RunSpecifiedBenchmarks(); };
    if (around)
        around(run);
    else
        run();
    benchmark::Shutdown();
    return 0;
}

bool waitUntil(const std::function<bool()> &cond, int timeoutMs, int pollMs)
{
    if (cond())
        return true;
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (cond() || deadline.hasExpired())
            loop.quit();
    });
    tick.start(pollMs);
    loop.exec();
    return cond();
}
