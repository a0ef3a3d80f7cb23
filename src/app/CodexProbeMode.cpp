#include "app/CommandLineModes.h"

// Not part of this build yet.
int CommandLineModes::runCodexProbe(int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含 Codex 额度读取。"));
    return 1;
}
