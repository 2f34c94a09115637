#include "cli/CliConsole.h"
#include "cli/DataCommands.h"
#include "common/VelaroError.h"
#include "contacts/ContactExport.h"
#include "inbox/History.h"
#include "inbox/Inbox.h"
#include "store/dm.h"
#include <QCommandLineParser>
#include <QDate>
#include <QDir>
#include <QFileInfo>

namespace cli {

int contactsExportCommand(DataCommandContext &ctx)
{
    const QString path = ctx.args.at(2);
    const std::optional<ContactExport::Target> target = exportTarget(path);
    if (!target) {
        err() << exportExtensionProblem(path) << Qt::endl;
        return 1;
    }
    try {
        ContactExport exporter(ctx.dm.db());
        const qint64 written = exporter.save(path, *target).value_or(0);
        out() << QStringLiteral("导出完毕：%1 条名片，%2 个文件，保存在 %3。")
                     .arg(written)
                     .arg(exporter.files().size())
                     .arg(QDir::toNativeSeparators(path))
              << Qt::endl;
        return 0;
    } catch (const VelaroError &e) {
        err() << QStringLiteral("有错误发生，请稍后再试! ") << e.text() << Qt::endl;
        return 1;
    }
}

int historyExportCommand(DataCommandContext &ctx)
{
    const QString path = ctx.args.at(2);
    // Checked before the login (checkDataCommand).
    const auto [from, to] = *historyRange(ctx.options);
    try {
        Inbox inbox(ctx.dm);
        History history(ctx.dm, inbox);
        const qint64 written =
            history.saveSent(History::Criteria{from, to, {}, {}, {}}, path, TableWriter::Format::Csv);
        out() << QStringLiteral("导出完毕：%1 至 %2 的发送记录 %3 条，保存在 %4。")
                     .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))
                     .arg(written)
                     .arg(QDir::toNativeSeparators(path))
              << Qt::endl;
        return 0;
    } catch (const VelaroError &e) {
        err() << QStringLiteral("有错误发生，请稍后再试! ") << e.text() << Qt::endl;
        return 1;
    }
}

std::optional<ContactExport::Target> exportTarget(const QString &path)
{
    if (QFileInfo(path).isDir())
        return ContactExport::Target{ContactExport::Kind::VCardPerFolder, TableWriter::Format::Csv};
    return ContactExport::targetForPath(path);
}

QString exportExtensionProblem(const QString &path)
{
    if (exportTarget(path))
        return {};
    return QStringLiteral("不支持的文件类型：%1（contacts export 可写 .xlsx、.xls、.csv、.txt、.vcf 文件，"
                          "或把 .vcf 文件按名片夹写入一个已有的文件夹）。")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace cli
