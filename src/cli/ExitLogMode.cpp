#include "cli/CommandLineModes.h"
#include "platform/ExitDiagnostics.h"

// Only reads the exit files: it creates nothing and always succeeds.
int CommandLineModes::runExitLog(int, char **)
{
    printLine(ExitDiagnostics::report().toUtf8());
    return 0;
}
