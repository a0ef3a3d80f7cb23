#pragma once

#include <QString>

// Where the program's files live. Reading a path never creates anything.
namespace Paths {
// The user's home directory as the platform reports it (HOME); empty when
// HOME is unset or empty. Then there is no home: nothing under one is read
// or written, as the hook mode does, rather than taking "/" for it.
QString homeDirectory();
// "Kavelin" in the user's data folder: $XDG_DATA_HOME when it is an absolute
// path, else ".local/share" under the home directory; empty without either.
QString defaultDataDirectory(const QString &homeDirectory);
// KAVELIN_DATA_DIR when set and not empty, else the default data directory (so empty without a home).
QString dataDirectory(const QString &homeDirectory);
// The resolved path of the running executable.
QString executablePath();
// The folder of the scripts shipped with the program: "../share/kavelin"
// beside the executable when installed, else the source tree's resources/.
QString resourceDirectory();
// A shipped resource by name and type, e.g. ("claude_bridge", "py"); empty when missing.
QString resourcePath(const QString &name, const QString &type);
} // namespace Paths
