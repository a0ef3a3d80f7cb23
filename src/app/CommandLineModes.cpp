/*
 * Dispatches the one-shot command-line modes: the mode is derived again from argv through
 * KavelinEntry::modeFor and handed to its function, whose exit status is returned.
 */
#include "app/CommandLineModes.h"

#include <cstdio>

int CommandLineModes::run(int argc, char **argv)
{
    // The views span exactly argc entries of argv and are only read for the mode choice.
    const KavelinEntry::Mode mode = KavelinEntry::modeFor(std::vector<std::string_view>(argv, argv + argc));
    switch (mode) {
    case KavelinEntry::Mode::ExitLog:
        return runExitLog(argc, argv);
    case KavelinEntry::Mode::UninstallClaudeActivityHooks:
    case KavelinEntry::Mode::InstallClaudeActivityHooks:
    case KavelinEntry::Mode::InstallClaudeTelemetry:
    case KavelinEntry::Mode::UninstallClaudeTelemetry:
        return runActivityMode(mode, argc, argv);
    case KavelinEntry::Mode::ActivityProbe:
        return runActivityProbe(argc, argv);
    case KavelinEntry::Mode::ClaudeProbe:
        return runClaudeProbe(argc, argv);
    case KavelinEntry::Mode::CodexProbe:
        return runCodexProbe(argc, argv);
    // These modes are run elsewhere by the entry; reaching this switch with them falls through to
    // status 1.
    case KavelinEntry::Mode::ClaudeActivityHook:
    case KavelinEntry::Mode::ActivityStatus:
    case KavelinEntry::Mode::Application:
        break;
    }
    // The entry sends no other mode here.
    return 1;
}

void CommandLineModes::printLine(const QByteArray &text)
{
    // Written with an explicit length, so bytes after an embedded NUL are kept, and flushed at
    // once so the line is out before the mode returns its status.
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
