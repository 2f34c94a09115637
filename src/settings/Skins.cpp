#include "settings/Skins.h"
#include "common/HomeFolder.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {
// A style sheet is a few kilobytes; anything far larger is not one.
constexpr qint64 MaxSkinBytes = 1 << 20;
const QString Extension = QStringLiteral(".skn");
} // namespace

QString Skins::folder()
{
    return HomeFolder::file(QStringLiteral("skins"));
}

QStringList Skins::list(const QString &folder)
{
    QStringList names;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &fi : files) {
        const QString name = fi.fileName();
        const qsizetype at = name.toLower().indexOf(Extension);
        if (at > 0)
            names << name.left(at);
    }
    return names;
}

QString Skins::fileFor(const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty() || n.contains(QLatin1Char('/')) || n.contains(QLatin1Char('\\')))
        return QString();
    const QString exact = folder() + QLatin1Char('/') + n + Extension;
    if (QFileInfo::exists(exact))
        return exact;
    // A file listed from a name with a capital extension ("Dark.SKN").
    const QFileInfoList files = QDir(folder()).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &fi : files)
        if (fi.fileName().compare(n + Extension, Qt::CaseInsensitive) == 0 && fi.fileName().startsWith(n))
            return fi.absoluteFilePath();
    return QString();
}

QString Skins::styleSheet(const QString &file)
{
    QFile f(file);
    if (file.isEmpty() || f.size() > MaxSkinBytes || !f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.read(MaxSkinBytes + 1);
    if (bytes.size() > MaxSkinBytes || bytes.contains('\0'))
        return QString();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString() : text;
}

void Skins::installDefaults()
{
    const QFileInfoList shipped = QDir(QStringLiteral(":/data/skins")).entryInfoList(QDir::Files, QDir::Name);
    if (shipped.isEmpty())
        return;
    const QString target = folder();
    if (!HomeFolder::makePrivateDir(target))
        return;
    for (const QFileInfo &fi : shipped) {
        const QString path = target + QLatin1Char('/') + fi.fileName();
        if (QFileInfo::exists(path))
            continue;
        QFile in(fi.absoluteFilePath());
        QSaveFile out(path);
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(in.readAll()) >= 0 &&
            out.commit())
            HomeFolder::makePrivateFile(path);
    }
}
