#pragma once

// Every role but the hook runs from a loadable module, so that `kavelin`
// itself links no Qt: the one-shot modes from "kavelin-cli.so" (QtCore only),
// the application and the diagnostics request from "kavelin-app.so".
namespace ModuleLoader {

enum class Module { CommandLine, Application };

// The module's file name, e.g. "kavelin-cli.so".
const char *fileName(Module module);

// Loads the module beside the executable (the build tree) or under
// lib/kavelin (an installation) and calls its entry point
// `int symbol(int argc, char **argv)`. 1 when the module or the entry point
// cannot be found, with the reason on standard error.
int run(Module module, const char *symbol, int argc, char **argv);

} // namespace ModuleLoader
