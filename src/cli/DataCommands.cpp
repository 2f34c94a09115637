/*
 * Recognises, checks and runs the contacts and history commands. checkDataCommand walks its rules
 * in a fixed order and returns the first problem's message, or an empty string when the command
 * may run. runDataCommand relies on that check, since anything that is not contacts import or
 * export falls through to history export. historyRange parses the period used by history export.
 */
#include "cli/DataCommands.h"
#include "cli/CliConsole.h"
#include <QCommandLineParser>
#include <QDate>

namespace cli {

namespace {

// Matches the first two words exactly; fewer than two words never match.
bool is(const QStringList &args, const char *a, const char *b)
{
    return args.size() >= 2 && args.at(0) == QLatin1String(a) && args.at(1) == QLatin1String(b);
}

} // namespace

bool isDataCommand(const QStringList &args)
{
    // Only the first word decides that the command belongs here; the second is checked by
    // checkDataCommand, so "contacts" alone gets the unknown-command message.
    return args.value(0) == QLatin1String("contacts") || args.value(0) == QLatin1String("history");
}

QString checkDataCommand(const QStringList &args, const QCommandLineParser &p)
{
    const bool contactsImport = is(args, "contacts", "import");
    const bool contactsExport = is(args, "contacts", "export");
    const bool historyExport = is(args, "history", "export");
    if (!contactsImport && !contactsExport && !historyExport)
        return QStringLiteral("未知的命令：%1（可用 contacts import FILE、contacts export FILE、history "
                              "export FILE --from YYYY-MM-DD --to YYYY-MM-DD）")
            .arg(args.join(QLatin1Char(' ')));
    // Exactly one argument must follow the two words: "contacts export a.csv" has three parts and
    // passes, while a blank file name fails.
    if (args.size() != 3 || args.at(2).trimmed().isEmpty())
        return QStringLiteral("%1 %2 需要一个文件名。").arg(args.at(0), args.at(1));
    // Options of the send command are refused by name, and the first one that is set is named in
    // the message.
    for (const char *sendOnly :
         {"numbers", "text", "text-file", "at", "unknown-contacts", "after-resume", "wait", "unread"})
        if (p.isSet(QLatin1String(sendOnly)))
            return QStringLiteral("--%1 不用于 %2 %3。").arg(QLatin1String(sendOnly), args.at(0), args.at(1));
    if (p.isSet(QStringLiteral("folder")) && !contactsImport)
        return QStringLiteral("--folder 只用于 contacts import。");
    if (p.isSet(QStringLiteral("folder")) && p.value(QStringLiteral("folder")).trimmed().isEmpty())
        return QStringLiteral("--folder 的名片夹名称是空的。");
    // exportExtensionProblem is empty for an acceptable file name; it is called a second time to
    // return its message.
    if (contactsExport && !exportExtensionProblem(args.at(2)).isEmpty())
        return exportExtensionProblem(args.at(2));
    if ((p.isSet(QStringLiteral("new-fields")) || p.isSet(QStringLiteral("skip-invalid"))) && !contactsImport)
        return QStringLiteral("--new-fields 和 --skip-invalid 只用于 contacts import。");
    if (p.isSet(QStringLiteral("new-fields")) &&
        p.value(QStringLiteral("new-fields")) != QLatin1String("create") &&
        p.value(QStringLiteral("new-fields")) != QLatin1String("skip"))
        return QStringLiteral("--new-fields 应为 create 或 skip。");
    const bool range = p.isSet(QStringLiteral("from")) || p.isSet(QStringLiteral("to"));
    if (range && !historyExport)
        return QStringLiteral("--from 和 --to 只用于 history export。");
    // historyRange fails for an invalid date or an inverted period; parsing again tells the two
    // apart, so when both dates are valid the remaining cause is from later than to.
    if (historyExport && !historyRange(p)) {
        const QDate from = QDate::fromString(p.value(QStringLiteral("from")), QStringLiteral("yyyy-MM-dd"));
        const QDate to = QDate::fromString(p.value(QStringLiteral("to")), QStringLiteral("yyyy-MM-dd"));
        if (!from.isValid() || !to.isValid())
            return QStringLiteral("history export 需要 --from 和 --to，格式为 YYYY-MM-DD。");
        return QStringLiteral("--from 晚于 --to。");
    }
    return {};
}

std::optional<std::pair<QDate, QDate>> historyRange(const QCommandLineParser &p)
{
    const QDate from = QDate::fromString(p.value(QStringLiteral("from")), QStringLiteral("yyyy-MM-dd"));
    const QDate to = QDate::fromString(p.value(QStringLiteral("to")), QStringLiteral("yyyy-MM-dd"));
    // Both dates must parse as yyyy-MM-dd; the same day for both is allowed and gives a one-day
    // period.
    if (!from.isValid() || !to.isValid() || from > to)
        return std::nullopt;
    return std::pair{from, to};
}

int runDataCommand(DataCommandContext &ctx)
{
    if (is(ctx.args, "contacts", "import"))
        return contactsImportCommand(ctx);
    if (is(ctx.args, "contacts", "export"))
        return contactsExportCommand(ctx);
    // There is no check for history export here, because callers run checkDataCommand first.
    return historyExportCommand(ctx);
}

} // namespace cli
