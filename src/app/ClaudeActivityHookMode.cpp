#include "app/CommandLineModes.h"

// Not part of this build yet.
int CommandLineModes::runClaudeActivityHook()
{
    return 0;
}
