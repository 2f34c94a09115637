#include "common/ProgramVersion.h"
#include "velaro_version.h"

QString GetProgramVersion(bool full)
{
    if (full)
        return QStringLiteral("%1.%2.%3.%4")
            .arg(VELARO_VERSION_MAJOR)
            .arg(VELARO_VERSION_MINOR)
            .arg(VELARO_VERSION_PATCH)
            .arg(VELARO_VERSION_TWEAK);
    return QStringLiteral("%1.%2").arg(VELARO_VERSION_MAJOR).arg(VELARO_VERSION_MINOR);
}

std::optional<int> versionNumber(const QString &version)
{
    QString digits = version;
    digits.remove(QLatin1Char('.'));
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return digits.toInt();
}
