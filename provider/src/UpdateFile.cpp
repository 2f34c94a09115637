// The update file and the package it points to, and the admin request that changes or breaks them.
#include "Simulator.h"
#include "WebReplies.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace Sim {

namespace {
constexpr qint64 MaxPackageBytes = qint64(256) << 20;
} // namespace

bool UpdateSeed::merge(const QJsonObject &o, const QString &baseDir, QString *error)
{
    auto text = [&](const char16_t *key, QString &to) {
        if (o.contains(QStringView(key)))
            to = o.value(QStringView(key)).toString();
    };
    text(u"version", version);
    text(u"date", date);
    text(u"url", url);
    text(u"message", message);
    text(u"sha256", sha256);
    method = o.value(u"method").toInt(method);
    if (o.contains(u"packageFile")) {
        const QString f = o.value(u"packageFile").toString();
        packageFile = f.isEmpty() ? QString() : QDir(baseDir).absoluteFilePath(QDir::fromNativeSeparators(f));
    }
    if (o.contains(u"packageSize")) {
        const qint64 size = o.value(u"packageSize").toInteger(-1);
        if (size < 0 || size > MaxPackageBytes) {
            *error = QStringLiteral("packageSize must be 0 to %1").arg(MaxPackageBytes);
            return false;
        }
        packageSize = size;
    }
    missing = o.value(u"missing").toBool(missing);
    corrupt = o.value(u"corrupt").toBool(corrupt);
    if (o.contains(u"rawInfo"))
        rawInfo = o.value(u"rawInfo").toString().toUtf8();
    truncateAt = o.value(u"truncateAt").toInteger(truncateAt);
    stallAt = o.value(u"stallAt").toInteger(stallAt);
    return true;
}

QJsonObject UpdateSeed::toJson() const
{
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("date"), date},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("sha256"), sha256},
                       {QStringLiteral("packageFile"), packageFile},
                       {QStringLiteral("packageSize"), packageSize},
                       {QStringLiteral("missing"), missing},
                       {QStringLiteral("rawInfo"), QString::fromUtf8(rawInfo)},
                       {QStringLiteral("corrupt"), corrupt},
                       {QStringLiteral("truncateAt"), truncateAt},
                       {QStringLiteral("stallAt"), stallAt}};
}

QByteArray Simulator::updatePackage()
{
    const UpdateSeed &u = m_config.update;
    const QString key = u.packageFile.isEmpty() ? QString::number(u.packageSize) : u.packageFile;
    if (key == m_packageKey)
        return m_package;
    m_packageKey = key;
    m_package.clear();
    if (!u.packageFile.isEmpty()) {
        QFile f(u.packageFile);
        if (f.open(QIODevice::ReadOnly))
            m_package = f.read(MaxPackageBytes);
    } else {
        // Bytes that look like no text, the same on every run.
        m_package.resize(u.packageSize);
        quint32 x = 2463534242u;
        for (qint64 i = 0; i < u.packageSize; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            m_package[i] = char(x & 0xFF);
        }
    }
    return m_package;
}

QString Simulator::updatePackageSha256()
{
    return QString::fromLatin1(QCryptographicHash::hash(updatePackage(), QCryptographicHash::Sha256).toHex());
}

QString Simulator::updatePackagePath() const
{
    return QUrl(m_config.update.url).path(QUrl::FullyDecoded);
}

HttpServer::Response Simulator::updateFileReply()
{
    const UpdateSeed &u = m_config.update;
    if (u.missing)
        return {404, "text/plain", "not found\n"};
    if (!u.rawInfo.isEmpty())
        return {200, "text/plain", u.rawInfo};
    QString message = u.message;
    message.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    const QString sha = u.sha256.isEmpty() ? updatePackageSha256() : u.sha256;
    return gbkText(QStringLiteral("[Update]\r\nversion=%1\r\ndate=%2\r\nurl=%3\r\nurl0=%3\r\nmessage=%4\r\n"
                                  "method=%5\r\nsha256=%6\r\n")
                       .arg(u.version, u.date, u.url, message)
                       .arg(u.method)
                       .arg(sha),
                   "text/plain; charset=gb2312");
}

HttpServer::Response Simulator::updatePackageReply()
{
    const UpdateSeed &u = m_config.update;
    HttpServer::Response r{200, "application/octet-stream", updatePackage()};
    if (u.corrupt && !r.body.isEmpty())
        r.body[r.body.size() / 2] = char(r.body.at(r.body.size() / 2) ^ 0x5A);
    r.truncateAt = u.truncateAt;
    r.stallAt = u.stallAt;
    return r;
}

bool Simulator::setUpdate(const QJsonObject &changes, QString *error)
{
    UpdateSeed u = m_config.update;
    if (!u.merge(changes, QDir::currentPath(), error))
        return false;
    m_config.update = u;
    return true;
}

} // namespace Sim
