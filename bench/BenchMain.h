#pragma once
#include <benchmark/benchmark.h>
#include <functional>

using BenchAround = std::function<void(const std::function<void()> &run)>;

// The benchmarks run inside an application of type App; around, when given, wraps the run (it
// calls its argument) in a set-up all the cases share.
template <typename App> int runBenchmarksIn(int argc, char **argv, const BenchAround &around)
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto run = [] { benchmark::RunSpecifiedBenchmarks(); };
    if (around)
        around(run);
    else
        run();
    benchmark::Shutdown();
    return 0;
}

// The main of every benchmark executable without widgets: a core Qt application.
int benchMain(int argc, char **argv, const BenchAround &around = {});

// Handles events until cond holds or timeoutMs pass; sleeps on the event loop meanwhile (a
// spinning wait would take the CPU from the threads being measured) and looks at cond every
// pollMs. True when cond holds.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs, int pollMs = 10);
