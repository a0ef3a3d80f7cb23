/*
 * Four command-line modes that add or remove hook and telemetry settings under the home directory
 * through their installers, then print one line. Each passes through finish: an installer error is
 * printed and gives status 1; otherwise the change is recorded in settings, the success text is
 * printed and the status is 0.
 */
#include "activity/ClaudeActivityHookInstaller.h"
#include "activity/ClaudeActivitySettings.h"
#include "activity/ClaudeTelemetryInstaller.h"
#include "activity/hook/ClaudeTelemetryPort.h"
#include "cli/CommandLineModes.h"
#include "platform/Paths.h"

namespace {

// An installer's error is printed as it is, and the user defaults stay untouched.
int finish(const std::optional<QString> &error, const QString &success, void (*record)())
{
    if (error) {
        CommandLineModes::printLine(error->toUtf8());
        return 1;
    }
    // The settings record runs only after a successful install or removal, and before the success
    // line is printed.
    record();
    CommandLineModes::printLine(success.toUtf8());
    return 0;
}

} // namespace

int CommandLineModes::runUninstallClaudeActivityHooks()
{
    return finish(ClaudeActivityHookInstaller::uninstall(Paths::homeDirectory()),
                  QStringLiteral("Claude 任务活动采集已解除"), &ClaudeActivitySettings::hooksRemoved);
}

int CommandLineModes::runInstallClaudeActivityHooks()
{
    return finish(ClaudeActivityHookInstaller::installIfNeeded(Paths::executablePath(), Paths::homeDirectory()),
                  QStringLiteral("Claude 任务活动采集已启用；请重新开启本地 Code 会话"),
                  &ClaudeActivitySettings::hooksInstalled);
}

int CommandLineModes::runInstallClaudeTelemetry()
{
    // The endpoint shown in the success text comes from the same configured port that is handed to
    // the installer.
    return finish(ClaudeTelemetryInstaller::install(Paths::homeDirectory(), ClaudeTelemetryPort::configured()),
                  QStringLiteral("Claude token 遥测已启用：请重新开启 Claude Code 会话。Kavelin 只在本机 ")
                      + ClaudeTelemetryInstaller::endpoint(ClaudeTelemetryPort::configured())
                      + QStringLiteral(" 接收 token 计数。"),
                  &ClaudeActivitySettings::telemetryInstalled);
}

int CommandLineModes::runUninstallClaudeTelemetry()
{
    return finish(ClaudeTelemetryInstaller::uninstall(Paths::homeDirectory()),
                  QStringLiteral("Claude token 遥测已解除；之后新开的 Claude Code 会话不再导出事件"),
                  &ClaudeActivitySettings::telemetryRemoved);
}
