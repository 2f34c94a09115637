#pragma once
#include <QString>
#include <optional>

// "major.minor" (the database version) or "major.minor.patch.build", from the project version.
QString GetProgramVersion(bool full);
// "4.1" -> 41; nullopt when the digits do not form a number.
std::optional<int> versionNumber(const QString &version);
