#include "activity/CodexActivityProbe.h"
#include "activity/hook/ClaudeActivityProbe.h"
#include "cli/CommandLineModes.h"
#include "platform/Date.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

const char *const noHomeNotice
    = "HOME 环境变量为空或未设置，找不到 Codex 和 Claude Code 的本地文件，运行中的任务按 0 计。\n";

} // namespace

// One cold read of both local sources: fresh probes, so running tasks but
// never token deltas.
int CommandLineModes::runActivityProbe(int, char **)
{
    const double now = Date::now().secondsSince1970();
    const std::string home = QFile::encodeName(Paths::homeDirectory()).toStdString();
    // The probe still answers, but its zeros must not read as a look that found nothing.
    if (home.empty())
        std::fputs(noHomeNotice, stderr);

    CodexActivityProbe codex(home);
    const ProviderActivityReading codexReading = codex.read(now);

    // While Claude activity is switched off, no Claude Code file is read.
    ProviderActivityReading claudeReading;
    if (!Settings::read(SettingsKeys::claudeActivityDisabled)) {
        ClaudeActivityProbe claude(home);
        claudeReading = claude.read(now);
    }

    const QJsonObject report {
        {QStringLiteral("source"), QStringLiteral("local-task-events")},
        {QStringLiteral("codexRunningTasks"), static_cast<qint64>(codexReading.runningSessionIDs.size())},
        {QStringLiteral("claudeRunningTasks"), static_cast<qint64>(claudeReading.runningSessionIDs.size())},
    };
    printLine(QJsonDocument(report).toJson(QJsonDocument::Compact));
    return 0;
}
