#pragma once
#include <QString>

// The drag payload that carries a folder code from the contact book's tree to the number list.
inline QString folderCodeMimeType()
{
    return QStringLiteral("application/x-velaro-folder-code");
}
