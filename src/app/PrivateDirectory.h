#pragma once

#include <QString>

// Creates a folder and any missing parents, each new one with permissions
// 0700; an existing folder keeps its permissions. Gives 0 on success or the
// errno of the failure (ENOTDIR when something other than a folder is in the way).
namespace PrivateDirectory {
int create(const QString &path);
} // namespace PrivateDirectory
