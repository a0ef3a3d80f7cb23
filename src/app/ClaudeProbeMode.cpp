#include "app/CommandLineModes.h"

// Not part of this build yet.
int CommandLineModes::runClaudeProbe(int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含 Claude 额度读取。"));
    return 1;
}
