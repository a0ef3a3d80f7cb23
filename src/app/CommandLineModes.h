#pragma once

#include "app/KavelinEntry.h"

#include <QByteArray>

// The one-shot modes, run from the command-line module. One function per
// mode, each in its own file; each returns the exit status.
namespace CommandLineModes {

// Chooses the mode from the arguments again and runs it; the entry has
// already applied the process settings.
int run(int argc, char **argv);

int runExitLog(int argc, char **argv);
int runActivityMode(KavelinEntry::Mode mode, int argc, char **argv);
int runActivityProbe(int argc, char **argv);
int runClaudeProbe(int argc, char **argv);
int runCodexProbe(int argc, char **argv);

// Writes `text` and one line feed to standard output, unbuffered by Qt.
void printLine(const QByteArray &text);

} // namespace CommandLineModes
