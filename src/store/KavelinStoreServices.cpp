/*
 * Builds the store's default services: the system clock, the Codex, Claude usage, login and
 * installer probes, the script paths and the terminal launcher. Each probe gets the store's
 * cancellation, so stop() can end its child process. fetchNews and makeActivity stay empty here.
 * fetchNewsFrom turns a reset-news reader's result into the store's news callback.
 */
#include "store/KavelinStoreServices.h"

#include "quota/ClaudeAuthProbe.h"
#include "quota/ClaudeUsageProbe.h"

#include <QCoreApplication>

namespace {

// The tools' own deadline for one quota read.
constexpr double probeTimeoutSeconds = 20.0;

} // namespace

void KavelinStoreServices::fetchNewsFrom(ResetNewsReader &reader, NewsCallback done)
{
    reader.read(QCoreApplication::instance(), [done = std::move(done)](const ResetNewsReadResult &result) {
        // Every branch calls `done` once, as the header promises.
        if (const auto *state = std::get_if<ResetNewsState>(&result))
            done(*state);
        else if (const auto *error = std::get_if<ResetNewsError>(&result))
            done(*error);
        else
            done(ResetNewsError::unavailable()); // not reachable at all: the same as unavailable
    });
}

KavelinStoreServices KavelinStoreServices::standard()
{
    KavelinStoreServices services;
    services.clock = &Date::now;
    services.readCodex = [](const Cancellation &cancellation) -> CodexOutcome {
        // The raw probe output is parsed inside the read, so parsing also runs off the main
        // thread.
        return QuotaParser::codexSnapshot(CodexProbe::read(probeTimeoutSeconds, &cancellation));
    };
    services.readClaudeUsage = [](const Cancellation &cancellation) -> ClaudeOutcome {
        return ClaudeUsageProbe::read(probeTimeoutSeconds, &cancellation);
    };
    services.isClaudeLoggedIn = [](const Cancellation &cancellation) {
        // The login check has its own 10-second deadline, half the quota reads' 20 seconds.
        return ClaudeAuthProbe::isLoggedIn(std::chrono::seconds(10), &cancellation);
    };
    services.runBridgeInstaller = [](const QString &script, const Cancellation &cancellation) {
        ClaudeConnection::InstallerOptions options;
        // The pointer stays valid for the whole installer run, because the store's task holds the
        // shared cancellation.
        options.cancellation = &cancellation;
        return ClaudeConnection::runInstaller(script, options);
    };
    services.installerScriptPath = &ClaudeConnection::installerScriptPath;
    services.loginScriptPath = &ClaudeConnection::loginScriptPath;
    services.openScript = &ClaudeConnection::openInTerminal;
    return services;
}
