#pragma once

#include "app/KavelinEntry.h"

#include <QByteArray>

// One function per role of the process; each returns the exit status.
// Each mode lives in its own file so that it pulls in only what it needs.
namespace CommandLineModes {
int runClaudeActivityHook();
int runExitLog(int argc, char **argv);
int runActivityMode(KavelinEntry::Mode mode, int argc, char **argv);
int runClaudeProbe(int argc, char **argv);
int runCodexProbe(int argc, char **argv);

// Loads the application module beside the executable and calls the named
// entry point `int symbol(int argc, char **argv)` in it.
int runInModule(const char *symbol, int argc, char **argv);

// Writes `text` and one line feed to standard output, unbuffered by Qt.
void printLine(const QByteArray &text);
} // namespace CommandLineModes
