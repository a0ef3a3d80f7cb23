#include "app/CommandLineModes.h"

// Modes whose subsystems are not part of this build yet. Each moves to a file
// of its own when its subsystem lands.

int CommandLineModes::runClaudeActivityHook()
{
    return 0;
}

int CommandLineModes::runExitLog(int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含退出日志。"));
    return 1;
}

int CommandLineModes::runActivityMode(KavelinEntry::Mode, int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含任务活动采集。"));
    return 1;
}

int CommandLineModes::runClaudeProbe(int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含 Claude 额度读取。"));
    return 1;
}

int CommandLineModes::runCodexProbe(int, char **)
{
    printLine(QByteArrayLiteral("此版本尚未包含 Codex 额度读取。"));
    return 1;
}
