#pragma once
#include <QApplication>
#include <benchmark/benchmark.h>
#include <functional>

// The main of a benchmark executable that shows widgets: benchMain with a widget application,
// on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
inline int benchWidgetsMain(int argc, char **argv,
                            const std::function<void(const std::function<void()> &run)> &around = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto run = [] { benchmark::RunSpecifiedBenchmarks(); };
    if (around)
        around(run);
    else
        run();
    benchmark::Shutdown();
    return 0;
}
