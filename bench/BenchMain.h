#pragma once
#include <functional>

// The main of every benchmark executable: the benchmarks run inside a Qt application.
// around, when given, wraps the run (it calls its argument) in a set-up all the cases share.
int benchMain(int argc, char **argv,
              const std::function<void(const std::function<void()> &run)> &around = {});

// Handles events until cond holds or timeoutMs pass; sleeps on the event loop meanwhile (a
// spinning wait would take the CPU from the threads being measured) and looks at cond every
// pollMs. True when cond holds.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs, int pollMs = 10);
