/*
 * Checks that swallow runs a callable, catches any exception it throws, and reports it as a single
 * warning in the "velaro.errors" logging category. A user error, a standard exception and a thrown
 * non-exception value must each be logged once with their text or "unknown error". A callable that
 * throws nothing must log nothing.
 */
#include "common/Swallow.h"
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A Qt message handler is a plain function with no user data, so the capture list is reached
// through this pointer.
QStringList *g_logged = nullptr;

// Keeps only warnings of the error category and ignores all other output.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_logged && type == QtWarningMsg && context.category &&
        QByteArray(context.category) == "velaro.errors")
        g_logged->append(text);
}

// Collects the warnings of the error log while it exists.
struct LogCapture {
    QStringList lines;
    QtMessageHandler previous;
    // The previous handler is kept only to restore it, and messages are not passed on to it. Two
    // captures must not overlap.
    LogCapture()
    {
        g_logged = &lines;
        previous = qInstallMessageHandler(recordMessage);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        g_logged = nullptr;
    }
};

} // namespace

TEST(Swallow, LogsWhatItDropsAndNothingElse)
{
    const struct {
        const char *name;
        std::function<void()> step;
        QString logged; // empty: nothing may be logged
    } cases[] = {
        {"user error", [] { throw VelaroError(QStringLiteral("数据库未打开")); },
         QStringLiteral("数据库未打开")},
        {"library error", [] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
        {"anything else", [] { throw 42; }, QStringLiteral("unknown error")},
        {"no error", [] {}, QString()},
    };
    for (const auto &c : cases) {
        LogCapture log;
        bool returned = false;
        // returned is set only if swallow comes back normally, which shows the exception stopped
        // inside it.
        EXPECT_NO_THROW({
            swallow(c.step);
            returned = true;
        }) << c.name;
        EXPECT_TRUE(returned) << c.name;
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(log.lines.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(log.lines.size(), 1) << c.name;
            EXPECT_TRUE(log.lines[0].contains(c.logged)) << c.name << ": " << log.lines[0].toStdString();
        }
    }
}
