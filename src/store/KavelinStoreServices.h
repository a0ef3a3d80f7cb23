#pragma once

#include "platform/Cancellation.h"
#include "platform/Date.h"
#include "quota/ClaudeConnection.h"
#include "quota/ClaudeUsageError.h"
#include "quota/CodexProbe.h"
#include "quota/QuotaParser.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsError.h"
#include "reset_news/ResetNewsReader.h"
#include "reset_news/ResetNewsState.h"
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

    // Blocking reads, each run on a thread of its own, never on the main
    // thread. Once the store stops, the switch they are given is cancelled:
    // a child process still running is then ended at once.
    std::function<CodexOutcome(const Cancellation &)> readCodex;
    std::function<ClaudeOutcome(const Cancellation &)> readClaudeUsage;
    // Nothing when the login state cannot be told.
    std::function<std::optional<bool>(const Cancellation &)> isClaudeLoggedIn;
    // Runs the bridge installer script; nothing on success, else the notice.
    std::function<std::optional<QString>(const QString &scriptPath, const Cancellation &)> runBridgeInstaller;

    // One website fetch; `done` is called exactly once, on the main thread.
    // Without one the reset news is never fetched.
    std::function<void(NewsCallback done)> fetchNews;

    // Made first during construction; may return null while there is no activity store.
    std::function<std::unique_ptr<QuotaActivitySink>()> makeActivity;

    // Shipped scripts; empty when missing.
    std::function<QString()> installerScriptPath;
    std::function<QString()> loginScriptPath;
    // Run on a thread of its own: it may wait a moment for a terminal to fail.
    // A terminal that fails later is told to the late-failure callback, from any thread.
    ClaudeConnection::TerminalLauncher openScript;

    std::chrono::milliseconds fullRefreshInterval = std::chrono::seconds(60);
    std::chrono::milliseconds claudeInterval = std::chrono::seconds(2);
    std::chrono::milliseconds newsInterval = std::chrono::seconds(60);

    // The real tools, with no website and no activity store.
    static KavelinStoreServices standard();
    // One fetch through a website client (the shared one, or a test's own).
    static void fetchNewsFrom(ResetNewsReader &reader, NewsCallback done);
};
