#include "common/HomeFolder.h"
#include "common/VelaroError.h"
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>

namespace HomeFolder {

QString path()
{
    const QByteArray env = qgetenv("VELARO_HOME");
    if (!env.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/velaro"));
}

QString prefix() { return path() + QLatin1Char('/'); }

QString file(const QString &name) { return prefix() + name; }

void ensure()
{
    // Customer data, settings with a password, logs and exports are the user's alone; a umask of
    // 022 would leave them readable to every account on the machine.
    ::umask(077);
    const QString p = path();
    QFileInfo fi(p);
    if (fi.isDir()) {
        if (!fi.isWritable())
            throw VelaroError(QStringLiteral("程序数据文件夹 %1 不可写，请检查它的权限。").arg(p));
        // A folder made by an earlier version or by hand may still be open to others.
        if (fi.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                QFile::WriteOther | QFile::ExeOther))
            ::chmod(QFile::encodeName(p).constData(), 0700);
        return;
    }
    if (fi.exists())
        throw VelaroError(QStringLiteral("无法创建程序数据文件夹 %1：同名文件已存在。").arg(p));
    if (!makePrivateDir(p))
        throw VelaroError(QStringLiteral("无法创建程序数据文件夹 %1，请检查上级文件夹的权限。").arg(p));
}

bool makePrivateDir(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return true;
}

void makePrivateFile(const QString &path)
{
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

} // namespace HomeFolder
