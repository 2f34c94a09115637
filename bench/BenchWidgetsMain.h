#pragma once
#include "BenchMain.h"
#include <QApplication>

// The main of a benchmark executable that shows widgets, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
inline int benchWidgetsMain(int argc, char **argv, const BenchAround &around = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return runBenchmarksIn<QApplication>(argc, argv, around);
}
