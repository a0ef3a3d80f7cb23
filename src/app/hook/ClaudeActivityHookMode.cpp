#include "app/hook/KavelinEntry.h"

#include "activity/hook/ClaudeActivityHook.h"

// Claude Code waits for this process on every hook event: whatever happens,
// nothing is printed and the status is 0.
int KavelinEntry::runClaudeActivityHook()
{
    ClaudeActivityHook::runFromStandardInput();
    return 0;
}
