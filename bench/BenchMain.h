#pragma once
#include <functional>

// The main of every benchmark executable: the benchmarks run inside a Qt application.
// around, when given, wraps the run (it calls its argument) in a set-up all the cases share.
int benchMain(int argc, char **argv,
              const std::function<void(const std::function<void()> &run)> &around = {});
