#pragma once
#include <QString>

namespace Skins {
// Gives the whole application the look of a skin file; an empty or unreadable file gives the
// default look. Links take the colour the file names in a "link-color: #rrggbb" comment.
void apply(const QString &file);
} // namespace Skins
