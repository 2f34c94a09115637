#include "BenchMain.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

int benchMain(int argc, char **argv, const BenchAround &around)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv, around);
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
