#pragma once
#include "common/VelaroError.h"
#include <QString>
#include <exception>

// Writes an error that a caller chose not to pass on to the log (category "velaro.errors").
void logDroppedError(const QString &text);

// Runs a step whose failure must not stop the caller (closing, best-effort session steps).
// Nothing is dropped silently: the error is logged.
template <typename F> void swallow(F &&step)
{
    try {
        step();
    } catch (const VelaroError &e) {
        logDroppedError(e.text());
    } catch (const std::exception &e) {
        logDroppedError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        logDroppedError(QStringLiteral("unknown error"));
    }
}
