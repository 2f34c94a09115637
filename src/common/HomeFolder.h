#pragma once
#include <QString>

// The folder that stands in for "beside the program": Ver.ini, DBConfig.ini, settings,
// customer folders, sms_template.dat, rcyy.mdb, skins/ and log/ live here.
namespace HomeFolder {
// $VELARO_HOME when set, else $XDG_DATA_HOME/velaro (~/.local/share/velaro).
QString path();
// path() with a trailing separator, so path() + "x" names a file in it.
QString prefix();
// Creates the folder when missing and leaves it 0700 either way; from then on every file and folder
// the program creates is private to the user whatever the umask. Raises VelaroError with a clear
// text on failure.
void ensure();
// Full path of a file in the home folder.
QString file(const QString &name);
// Creates a folder with its missing parents; the folder itself ends up 0700. False on failure.
bool makePrivateDir(const QString &path);
// Sets a file the program wrote to 0600.
void makePrivateFile(const QString &path);
} // namespace HomeFolder
