/*
 * Answers contacts import with a message on standard error and exit status 1.
 */
#include "cli/CliConsole.h"
#include "cli/DataCommands.h"

namespace cli {

int contactsImportCommand(DataCommandContext &)
{
    err() << "contacts import 尚不可用。" << Qt::endl;
    return 1;
}

} // namespace cli
