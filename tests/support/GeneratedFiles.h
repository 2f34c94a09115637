#pragma once
#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// The folder of the files a fixture script of the source tree writes with real writers (openpyxl,
// xlwt …); the script runs once per test process, into a folder of its own.
inline QString generatedFiles(const QString &script, int timeoutMs)
{
    static QHash<QString, std::shared_ptr<QTemporaryDir>> made;
    std::shared_ptr<QTemporaryDir> &dir = made[script];
    if (!dir) {
        dir = std::make_shared<QTemporaryDir>();
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(VELARO_SOURCE_DIR "/") + script, dir->path()});
        EXPECT_TRUE(p.waitForFinished(timeoutMs));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    return dir->path();
}
