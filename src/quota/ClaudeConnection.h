#pragma once

#include "platform/ChildProcess.h"
#include "quota/QuotaTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class Cancellation;

// The Claude Code connection: whether the status-line bridge is installed,
// installing it, opening the login script, and what the store shows for each
// outcome. The store keeps the flags; everything else lives here.
namespace ClaudeConnection {

// Notices shown as the store's setup message or in the Claude card.
QString installerMissingMessage(); // "请从构建好的 Kavelin.app 启动"
QString connectedMessage(); // after a successful installation
QString loginOpenedMessage();
QString loginScriptMissingMessage();

// The shipped installer ("claude_bridge" "py") and login script ("Claude Login"
// "command"); empty when missing.
QString installerScriptPath();
QString loginScriptPath();

// --- Connection check (small file reads; main thread) ---------------------

// True only when ".claude/settings.json" and ".claude/kavelin/install-state.json"
// under `homeDirectory` are JSON objects, the settings' "statusLine" "command"
// is the very text recorded as "installedCommand", and ".claude/kavelin/bridge.py" exists.
bool isBridgeConnected(const QString &homeDirectory);

// --- Reading mode --------------------------------------------------------

// The Claude state right after a switch of reading mode.
ProviderState freshClaudeState(bool usesStatusLine);

// --- Login check ---------------------------------------------------------

// What a login answer (from ClaudeAuthProbe::isLoggedIn) changes in the store.
struct LoginCheckEffect final
{
    // Nothing: the answer could not be told and nothing changes.
    std::optional<bool> needsLogin;
    // The Claude state to publish, when it changes.
    std::optional<ProviderState> claude;
    // Signed out: call ProviderActivityStore::resetClaudeQuota and forget the
    // last snapshot bytes, so the next read parses the file again.
    bool resetActivity = false;
    bool clearLastSnapshot = false;
};
// `connected` is the store's claudeConnected at the moment the answer arrives.
LoginCheckEffect loginCheckEffect(std::optional<bool> loggedIn, const ProviderState &claude, bool connected);

// --- Installing the bridge (blocking; background thread) -----------------

// Where a Python interpreter is looked for, in order; `pathValue` is PATH
// (nothing when unset).
QStringList interpreterCandidates(const std::optional<QByteArray> &pathValue);
std::optional<QString> findInterpreter(const QStringList &candidates,
                                       const std::function<bool(const QString &)> &isExecutable
                                       = &ChildProcess::isExecutableFile);

// The notice for an installer that ended with a non-zero status, from its standard error.
QString installerErrorText(const QByteArray &standardError);

struct InstallerOptions final
{
    // Nothing: interpreterCandidates() of this process's PATH.
    std::optional<QStringList> interpreterCandidates;
    // Past it the installer is ended and reported as unfinished.
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
    // Cancelled (the application quits): the installer is ended and reported as unfinished.
    const Cancellation *cancellation = nullptr;
};

// Runs `scriptPath` with the first interpreter found and the argument
// "install"; nothing on success, else the notice to show. Blocks up to the
// deadline (plus a second to end the child): never call it on the main thread.
std::optional<QString> runInstaller(const QString &scriptPath, const InstallerOptions &options = {});

// The setup message once an installation has finished (nothing: success).
QString connectResultMessage(const std::optional<QString> &installerError);

// --- Login script ------------------------------------------------------------

// Opens a script in a terminal; false when it did not open. May block for a
// moment while the terminal starts.
using ScriptLauncher = std::function<bool(const QString &scriptPath)>;

// Called at most once, from the thread that reaps the terminal, when a
// terminal that was counted as opened ends with a failure after all.
using LateFailure = std::function<void()>;
// A ScriptLauncher that also tells of a failure that comes after it returned.
using TerminalLauncher = std::function<bool(const QString &scriptPath, LateFailure lateFailure)>;

// How long a terminal that cannot show anything (no display, say) is given to
// end with its failure.
inline constexpr std::chrono::milliseconds terminalGrace = std::chrono::seconds(2);

// "x-terminal-emulator -e <script>", in a session of its own. False when no
// terminal emulator starts or when it ends with a failure within `grace`; one
// still running then, or ending with status 0, counts as opened. One counted
// as opened that later ends with another status or by a signal calls
// `lateFailure`. A script is never handed to a file opener: that shows a
// shell script in a text editor. Blocks up to `grace`: never call it on the
// main thread.
bool runInTerminal(const QString &scriptPath, std::chrono::milliseconds grace, LateFailure lateFailure = {});
// runInTerminal() with terminalGrace.
bool openInTerminal(const QString &scriptPath, LateFailure lateFailure);

// Opens the login script when `scriptPath` is not empty and returns the setup
// message: how to sign in by hand when the script is missing or did not open.
// Blocks while `launch` does.
QString openLoginScript(const QString &scriptPath, const ScriptLauncher &launch);

} // namespace ClaudeConnection
