#include "BenchMain.h"
#include <QCoreApplication>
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
