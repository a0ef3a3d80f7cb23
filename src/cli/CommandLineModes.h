#pragma once

#include <QByteArray>

// The one-shot modes, run from the command-line module once the entry has
// chosen one and applied the process settings. One function per mode; each
// returns the exit status.
namespace CommandLineModes {

int runExitLog(int argc, char **argv);
int runUninstallClaudeActivityHooks();
int runInstallClaudeActivityHooks();
int runInstallClaudeTelemetry();
int runUninstallClaudeTelemetry();
int runActivityProbe(int argc, char **argv);
int runClaudeProbe(int argc, char **argv);
int runCodexProbe(int argc, char **argv);

// Writes `text` and one line feed to standard output, unbuffered by Qt.
void printLine(const QByteArray &text);

} // namespace CommandLineModes
