#include "cli/CliConsole.h"
#include "cli/DataCommands.h"
#include "common/VelaroError.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactImport.h"
#include "store/dm.h"
#include <QCommandLineParser>

namespace cli {

int contactsImportCommand(DataCommandContext &ctx)
{
    const QCommandLineParser &p = ctx.options;
    const QString path = ctx.args.value(2);
    // Fields the file has and the book lacks: created or left out as the option says; unanswered,
    // the question cancels the import.
    if (p.isSet(QStringLiteral("new-fields")))
        ctx.prompter.rules.push_back({QStringLiteral("要在用户资料中创建以下用户定义的列吗"),
                                      p.value(QStringLiteral("new-fields")) == QLatin1String("create")
                                          ? Prompter::Answer::Yes
                                          : Prompter::Answer::No});
    ContactFolders folders(ctx.dm);
    ContactFields fields(ctx.dm);
    ContactImport importer(ctx.dm, folders, fields);
    try {
        importer.load(path);
    } catch (const VelaroError &e) {
        err() << e.text() << Qt::endl;
        return 1;
    }
    if (p.isSet(QStringLiteral("folder")))
        importer.setFolderOverride(p.value(QStringLiteral("folder")));
    out() << "读入 " << importer.table().rows.size() << " 条：" << path << Qt::endl;

    const bool skip = p.isSet(QStringLiteral("skip-invalid"));
    const ContactImport::CheckResult check = importer.CheckImportData(skip);
    if (!check.passed) {
        if (!check.errors.isEmpty()) {
            err() << "存在错误数据：" << path << Qt::endl;
            for (const QString &line : check.errors)
                err() << line << Qt::endl;
            err() << "没有导入任何数据（用 --skip-invalid 跳过错误数据，只导入其余的）。" << Qt::endl;
        }
        return 1;
    }
    if (check.skipped > 0)
        out() << "跳过错误数据 " << check.skipped << " 条，见 " << check.badRowsFile << " 和 "
              << check.errorLinesFile << Qt::endl;

    const ContactImport::ImportResult result = importer.importRows();
    if (result.outcome == ContactImport::ImportResult::Abandoned)
        err() << "导入已取消：文件有名片夹没有的列，请用 --new-fields create 或 --new-fields skip 指定。"
              << Qt::endl;
    return result.outcome == ContactImport::ImportResult::Imported ? 0 : 1;
}

} // namespace cli
