// The hook mode alone, linked from kavelin_base: what `kavelin` costs in hook
// mode once it carries no Qt.
#include "app/CommandLineModes.h"

#include <string_view>

int main(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--claude-activity-hook")
            return CommandLineModes::runClaudeActivityHook();
    }
    return 2;
}
