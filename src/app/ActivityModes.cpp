#include "app/CommandLineModes.h"

// Not part of this build yet.
int CommandLineModes::runActivityMode(KavelinEntry::Mode, int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含任务活动采集。"));
    return 1;
}
