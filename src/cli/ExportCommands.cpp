#include "cli/CliConsole.h"
#include "cli/DataCommands.h"

namespace cli {

int contactsExportCommand(DataCommandContext &)
{
    err() << "contacts export 尚不可用。" << Qt::endl;
    return 1;
}

int historyExportCommand(DataCommandContext &)
{
    err() << "history export 尚不可用。" << Qt::endl;
    return 1;
}

} // namespace cli
