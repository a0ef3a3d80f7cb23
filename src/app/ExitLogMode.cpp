#include "app/CommandLineModes.h"

// Not part of this build yet.
int CommandLineModes::runExitLog(int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含退出日志。"));
    return 1;
}
