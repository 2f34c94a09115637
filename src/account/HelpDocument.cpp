#include "account/HelpDocument.h"
#include "common/HomeFolder.h"
#include "common/Prompter.h"
#include <QFile>
#include <QSaveFile>

namespace {
const char *const ShippedGuide = ":/data/help/manual.html";
}

QString HelpDocument::path(const QString &productName)
{
    // The name comes from Ver.ini: it must not lead out of the home folder.
    QString name = productName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return HomeFolder::file(name + QStringLiteral("使用说明.html"));
}

QString HelpDocument::install(const QString &productName)
{
    QFile shipped(QString::fromLatin1(ShippedGuide));
    if (!shipped.open(QIODevice::ReadOnly))
        return {};
    const QByteArray guide = shipped.readAll();
    const QString target = path(productName);
    {
        // A copy that is already in place stays untouched (the desktop may hold it open).
        QFile existing(target);
        if (existing.size() == guide.size() && existing.open(QIODevice::ReadOnly) &&
            existing.readAll() == guide)
            return target;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(guide) != guide.size() || !out.commit())
        return {};
    HomeFolder::makePrivateFile(target);
    return target;
}

bool HelpDocument::open(Prompter &prompter, const QString &productName) const
{
    const QString target = install(productName);
    if (target.isEmpty() || !m_opener || !m_opener(target)) {
        prompter.information(QStringLiteral("打开文档失败"));
        return false;
    }
    return true;
}
