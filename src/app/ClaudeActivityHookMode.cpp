#include "app/KavelinEntry.h"

// Not part of this build yet.
int KavelinEntry::runClaudeActivityHook()
{
    return 0;
}
