// The activity store over the real probes in a temporary home: a Claude Code
// session written by the built `kavelin` in hook mode under a process named
// "claude", and a Codex thread whose writer lock the test holds. The store's
// diagnostics show both running with their rates, and a brand icon turns.
#include "ActivityTestFiles.h"
#include "CodexRolloutLines.h"

#include "activity/LocalActivityProbes.h"
#include "activity/ProviderActivityStore.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "platform/Settings.h"
#include "platform/hook/PrivateFile.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

using namespace CodexRolloutLines;

namespace {

using TestSupport::processEventsUntil;

const std::string codexThread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

std::string localDayFolder(double at)
{
    const auto seconds = static_cast<time_t>(at);
    tm parts {};
    ::localtime_r(&seconds, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

int running(const QJsonObject &snapshot, const char *provider)
{
    return snapshot[provider].toObject()["runningTaskCount"].toInt();
}

TEST(ActivityEndToEndTest, RealHookSessionAndCodexThreadTurnTheIcons)
{
    TestSupport::TemporaryHome home;
    const std::string homePath = home.path().toStdString();
    Settings::open()->setValue(QStringLiteral("claudeActivityEnabled"), true);

    // Claude Code: a shell named "claude" runs the hook and then stays alive, as the session's owner.
    TemporaryFolder tools;
    const std::string launcher = tools.file("claude");
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sh"), launcher);
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    writeFile(tools.file("event.json"),
              "{\"hook_event_name\":\"UserPromptSubmit\",\"session_id\":\"end-to-end\",\"cwd\":\"/work\"}");
    QProcess claude;
    claude.setProgram(QString::fromStdString(launcher));
    claude.setArguments({QStringLiteral("-c"), QStringLiteral("\"$1\" --claude-activity-hook < \"$2\"; echo done; cat"),
                         QStringLiteral("claude"), TestSupport::kavelinBinary(),
                         QString::fromStdString(tools.file("event.json"))});
    claude.start();
    ASSERT_TRUE(processEventsUntil([&] { return claude.canReadLine(); }));
    ASSERT_EQ(claude.readLine(), "done\n");

    // Codex: a held writer lock and a rollout in today's folder with a started task.
    const double now = wallClock();
    const std::string codex = homePath + "/.codex";
    std::filesystem::create_directories(codex + "/thread-writer-locks");
    const std::string day = codex + "/sessions/" + localDayFolder(now);
    std::filesystem::create_directories(day);
    PrivateFile::Descriptor lock(
        ::open((codex + "/thread-writer-locks/" + codexThread + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    const std::string rollout = day + "/rollout-2025-03-07T10-15-30-" + codexThread + ".jsonl";
    writeFile(rollout, started(now - 5) + tokenCount(now - 4, 1000, 0, 100));

    ProviderActivityWorker::Services workerServices;
    workerServices.probes = std::make_unique<LocalActivityProbes>(homePath);
    ProviderActivityStore::Services services;
    services.worker = std::make_unique<ProviderActivityWorker>(std::move(workerServices));
    ProviderActivityStore store(std::move(services));

    QWidget root;
    auto *codexIcon = new ProviderBrandIcon(ProviderBrand::codex, &root);
    codexIcon->resize(18, 18);
    ProviderBrandIcon::setActivitySource(&root, &store);
    root.show();

    store.start();
    ASSERT_TRUE(processEventsUntil([&] {
        const QJsonObject snapshot = store.diagnosticSnapshot();
        return running(snapshot, "codex") == 1 && running(snapshot, "claude") == 1;
    })) << QJsonDocument(store.diagnosticSnapshot()).toJson().toStdString();

    // New tokens in the rollout: the watch on it brings a read with a rate.
    appendFile(rollout, tokenCount(wallClock(), 1000, 0, 2100));
    ASSERT_TRUE(processEventsUntil([&] { return store.codex().tokensPerSecond.has_value(); }));
    const QJsonObject codexState = store.diagnosticSnapshot()["codex"].toObject();
    EXPECT_GT(codexState["tokensPerSecond"].toDouble(), 0.0);
    EXPECT_FALSE(codexState["rotationDuration"].isNull());

    // Claude runs without a token rate; a quota rise fills in its rate.
    ProviderState quota;
    quota.name = QStringLiteral("Claude");
    QuotaWindow window;
    window.id = QStringLiteral("five_hour");
    window.resetsAt = Date(now + 3600);
    window.durationSeconds = 18000;
    window.usedPercent = 40;
    quota.windows = {window};
    quota.updatedAt = Date(now - 60);
    store.observeClaudeQuota(quota, Date(now - 60));
    quota.windows[0].usedPercent = 42;
    quota.updatedAt = Date(now);
    store.observeClaudeQuota(quota, Date(now));
    const QJsonObject claudeState = store.diagnosticSnapshot()["claude"].toObject();
    EXPECT_EQ(claudeState["runningTaskCount"].toInt(), 1);
    EXPECT_DOUBLE_EQ(claudeState["quotaPercentPerMinute"].toDouble(), 2.0);
    EXPECT_TRUE(store.diagnosticSnapshot()["claudeQuotaExpiryTimerScheduled"].toBool());

    // The icon turns at the store's period.
    ASSERT_TRUE(processEventsUntil([&] {
        return codexIcon->layerView() && codexIcon->layerView()->diagnosticSnapshot()["hasRotationAnimation"].toBool()
            && codexIcon->layerView()->diagnosticSnapshot()["requestedDuration"].toDouble()
            == *store.codex().rotationDuration();
    }));
    EXPECT_EQ(codexIcon->toolTip(), QString::fromStdString(store.codex().helpText()));

    store.stop();
    claude.closeWriteChannel();
    claude.waitForFinished(10000);
}

} // namespace
