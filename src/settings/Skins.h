#pragma once
#include <QString>
#include <QStringList>

// Looks of the windows: Qt style sheets kept as skins/NAME.skn in the home folder.
namespace Skins {
// The skins folder of the home folder.
QString folder();
// The names offered for choice: every file whose lower-cased name contains ".skn", cut before
// that ".skn" with its letter case kept, in folder order.
QStringList list(const QString &folder = Skins::folder());
// The file of a skin name, or empty when the name is blank or the file is missing.
QString fileFor(const QString &name);
// The style sheet in a skin file; empty when the file cannot be read, is too large or is not text.
QString styleSheet(const QString &file);
// Copies the skins shipped with the program into the skins folder, each only when missing there.
void installDefaults();
} // namespace Skins
