#pragma once

#include "platform/Date.h"
#include "quota/ClaudeConnection.h"
#include "quota/ClaudeUsageError.h"
#include "quota/CodexProbe.h"
#include "quota/QuotaParser.h"
#include "quota/QuotaTypes.h"
#include "quota/ResetNewsState.h"
#include "reset_news/ResetNewsError.h"
#include "reset_news/ResetNewsReader.h"
#include "store/QuotaActivitySink.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Everything the store reaches outside itself: the clock, the probes, the
// website and the activity store. The application takes its services from the
// application module, which adds the website to `standard()`; tests swap
// single members for fakes.
struct KavelinStoreServices final
{
    using CodexOutcome = std::variant<CodexAccountSnapshot, ProbeError>;
    using ClaudeOutcome = std::variant<ProviderState, ClaudeUsageError>;
    using NewsOutcome = std::variant<ResetNewsState, ResetNewsError>;
    using NewsCallback = std::function<void(NewsOutcome)>;

    Clock clock;

    // Blocking reads, run on the thread pool, never on the main thread.
    std::function<CodexOutcome()> readCodex;
    std::function<ClaudeOutcome()> readClaudeUsage;
    // Nothing when the login state cannot be told.
    std::function<std::optional<bool>()> isClaudeLoggedIn;
    // Runs the bridge installer script; nothing on success, else the notice.
    std::function<std::optional<QString>(const QString &scriptPath)> runBridgeInstaller;

    // One website fetch; `done` is called exactly once, on the main thread.
    // Without one the reset news is never fetched.
    std::function<void(NewsCallback done)> fetchNews;

    // Made first during construction; may return null while there is no activity store.
    std::function<std::unique_ptr<QuotaActivitySink>()> makeActivity;

    // Shipped scripts; empty when missing.
    std::function<QString()> installerScriptPath;
    std::function<QString()> loginScriptPath;
    ClaudeConnection::ScriptLauncher openScript;

    std::chrono::milliseconds fullRefreshInterval = std::chrono::seconds(60);
    std::chrono::milliseconds claudeInterval = std::chrono::seconds(2);
    std::chrono::milliseconds newsInterval = std::chrono::seconds(60);

    // The real tools, with no website and no activity store.
    static KavelinStoreServices standard();
    // One fetch through a website client (the shared one, or a test's own).
    static void fetchNewsFrom(ResetNewsReader &reader, NewsCallback done);
};
