#pragma once
// The command line's data commands: they log in like a send, then work on the account's stored data
// only (contacts import/export, history export) with the same core code and checks as the window.
#include "contacts/ContactExport.h"
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class QCommandLineParser;
class TDataM;

namespace cli {

class ConsolePrompter;

struct DataCommandContext {
    TDataM &dm;
    ConsolePrompter &prompter;
    // The positional arguments as given, e.g. {"contacts", "import", "FILE"}.
    QStringList args;
    const QCommandLineParser &options;
};

// True for the commands handled here ("contacts …", "history …").
bool isDataCommand(const QStringList &args);
// Checks the command's shape and options before anything logs in; an empty text when they fit,
// else the message to print (exit code 2).
QString checkDataCommand(const QStringList &args, const QCommandLineParser &options);
// Runs the command after the login; the exit code (0 done, 1 failed).
int runDataCommand(DataCommandContext &ctx);

int contactsImportCommand(DataCommandContext &ctx);
int contactsExportCommand(DataCommandContext &ctx);
// What contacts export writes to that path: the format its extension names, or one .vcf per contact
// folder into an existing folder; none for an extension it cannot write.
std::optional<ContactExport::Target> exportTarget(const QString &path);
// Why contacts export cannot write that file (its extension), or an empty text.
QString exportExtensionProblem(const QString &path);
// history export's --from and --to as days, when both are valid and in order.
std::optional<std::pair<QDate, QDate>> historyRange(const QCommandLineParser &options);
int historyExportCommand(DataCommandContext &ctx);

} // namespace cli
