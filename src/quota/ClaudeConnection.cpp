#include "quota/ClaudeConnection.h"

#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Claude Code's settings may be large (hooks, permissions) but never this large.
constexpr qsizetype settingsSizeCap = 4 * 1024 * 1024;
constexpr qsizetype installStateSizeCap = 64 * 1024;
// Only the start of the installer's standard error names the cause.
constexpr qsizetype errorTextBytes = 4096;

const QString unfinishedMessage = QStringLiteral("连接未完成 · 请查看安装说明");

// How a terminal ended, shared by the call that started it and the thread that reaps it.
struct TerminalWatch final
{
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
    // The call returned "opened" before the end came: a failure now goes to `lateFailure`.
    bool countedAsOpened = false;
    ClaudeConnection::LateFailure lateFailure;
};

bool endedWell(int waitStatus)
{
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

bool containsAny(const QString &text, std::initializer_list<const char *> phrases)
{
    for (const char *phrase : phrases) {
        if (text.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

} // namespace

QString ClaudeConnection::installerMissingMessage()
{
    return QStringLiteral("请从构建好的 Kavelin.app 启动");
}

QString ClaudeConnection::connectedMessage()
{
    return QStringLiteral("终端额度采集已启用 · 使用已有 Claude Code 会话，正常回复后显示");
}

QString ClaudeConnection::loginOpenedMessage()
{
    return QStringLiteral("请在打开的登录页面完成授权，然后正常使用 Claude Code");
}

QString ClaudeConnection::loginScriptMissingMessage()
{
    return QStringLiteral("请在终端运行 claude auth login --claudeai");
}

QString ClaudeConnection::installerScriptPath()
{
    return Paths::resourcePath(QStringLiteral("claude_bridge"), QStringLiteral("py"));
}

QString ClaudeConnection::loginScriptPath()
{
    return Paths::resourcePath(QStringLiteral("Claude Login"), QStringLiteral("command"));
}

bool ClaudeConnection::isBridgeConnected(const QString &homeDirectory)
{
    if (homeDirectory.isEmpty())
        return false;
    const QDir home(homeDirectory);
    const std::optional<QJsonObject> record = SafeFile::readJsonObject(
        home.filePath(QStringLiteral(".claude/kavelin/install-state.json")), installStateSizeCap);
    // Claude Code's settings are often a link into a dotfiles folder: follow it.
    const std::optional<QJsonObject> settings = SafeFile::readJsonObject(
        home.filePath(QStringLiteral(".claude/settings.json")), settingsSizeCap, SafeFile::LastLink::follow);
    if (!record || !settings)
        return false;
    const QJsonValue installed = record->value(QStringLiteral("installedCommand"));
    const QJsonValue statusLine = settings->value(QStringLiteral("statusLine"));
    if (!installed.isString() || !statusLine.isObject())
        return false;
    const QJsonValue command = statusLine.toObject().value(QStringLiteral("command"));
    if (!command.isString() || command.toString() != installed.toString())
        return false;
    return QFileInfo(home.filePath(QStringLiteral(".claude/kavelin/bridge.py"))).isFile();
}

ProviderState ClaudeConnection::freshClaudeState(bool usesStatusLine)
{
    ProviderState state;
    if (usesStatusLine) {
        state.name = QStringLiteral("Claude Code");
        state.message = QStringLiteral("等待 Claude Code 状态栏返回额度");
    } else {
        state.name = QStringLiteral("Claude · 实时");
        state.message = QStringLiteral("正在通过官方 Claude Code 查询额度");
    }
    return state;
}

ClaudeConnection::LoginCheckEffect ClaudeConnection::loginCheckEffect(std::optional<bool> loggedIn,
                                                                      const ProviderState &claude, bool connected)
{
    LoginCheckEffect effect;
    if (!loggedIn)
        return effect;
    effect.needsLogin = !*loggedIn;
    if (*loggedIn) {
        if (!claude.windows.isEmpty())
            return effect;
        ProviderState updated = claude;
        updated.message = connected ? QStringLiteral("等待 Claude Code 正常回复后同步额度")
                                    : QStringLiteral("启用额度采集后，正常使用 Claude Code");
        effect.claude = updated;
        return effect;
    }
    ProviderState signedOut = claude;
    signedOut.windows.clear();
    signedOut.updatedAt.reset();
    signedOut.message = QStringLiteral("Claude Code 尚未登录 · 登录后正常回复即可同步");
    effect.claude = signedOut;
    effect.resetActivity = true;
    effect.clearLastSnapshot = true;
    return effect;
}

QStringList ClaudeConnection::interpreterCandidates(const std::optional<QByteArray> &pathValue)
{
    QStringList candidates = {QStringLiteral("/opt/anaconda3/bin/python"), QStringLiteral("/opt/homebrew/bin/python3"),
                              QStringLiteral("/usr/local/bin/python3")};
    if (pathValue) {
        // Entries are used as they stand: no trimming, expansion or de-duplication.
        const QString path = QFile::decodeName(*pathValue);
        for (const QString &entry : path.split(u':', Qt::SkipEmptyParts))
            candidates.append(entry + QStringLiteral("/python3"));
    }
    candidates.append(QStringLiteral("/usr/bin/python3"));
    return candidates;
}

std::optional<QString> ClaudeConnection::findInterpreter(const QStringList &candidates,
                                                         const std::function<bool(const QString &)> &isExecutable)
{
    for (const QString &candidate : candidates) {
        if (isExecutable(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString ClaudeConnection::installerErrorText(const QByteArray &standardError)
{
    const QString text = QString::fromUtf8(standardError.left(errorTextBytes));
    if (containsAny(text, {"Permission denied", "Operation not permitted"}))
        return QStringLiteral("无法写入 Claude 设置 · 请检查目录权限");
    if (containsAny(text, {"not a supported command"}))
        return QStringLiteral("现有 Claude 状态栏格式不支持自动连接");
    if (containsAny(text, {"Expecting", "Expected a JSON", "Invalid"}))
        return QStringLiteral("Claude 设置格式有误 · 请修复 settings.json 后重试");
    return unfinishedMessage;
}

std::optional<QString> ClaudeConnection::runInstaller(const QString &scriptPath, const InstallerOptions &options)
{
    const QStringList candidates = options.interpreterCandidates.value_or(interpreterCandidates(
        qEnvironmentVariableIsSet("PATH") ? std::optional<QByteArray>(qgetenv("PATH")) : std::nullopt));
    const std::optional<QString> interpreter = findInterpreter(candidates);
    if (!interpreter)
        return QStringLiteral("未找到连接工具所需的 Python");

    ChildProcess child;
    ChildProcess::Options launch;
    launch.executable = *interpreter;
    launch.arguments = {scriptPath, QStringLiteral("install")};
    // The installer reads nothing: a null standard input keeps it from
    // waiting on a terminal the application may have been started from.
    launch.standardInput = ChildProcess::Channel::NullDevice;
    launch.standardOutput = ChildProcess::Channel::NullDevice;
    launch.standardError = ChildProcess::Channel::Pipe;
    launch.cancellation = options.cancellation;
    if (!child.start(launch))
        return QStringLiteral("连接工具无法启动 · 请查看安装说明");

    // Read standard error to its end, keeping only the part that names the cause.
    const ChildProcess::Deadline deadline = ChildProcess::SteadyClock::now() + options.deadline;
    QByteArray standardError;
    while (child.isOpen(ChildProcess::Stream::StandardError)) {
        if (ChildProcess::SteadyClock::now() >= deadline || child.isCancelled()) {
            child.stop();
            return unfinishedMessage;
        }
        const ChildProcess::ReadResult read
            = child.read(ChildProcess::Stream::StandardError, 4096, ChildProcess::pollIntervalMs);
        if (read.status == ChildProcess::ReadStatus::Data && standardError.size() < errorTextBytes)
            standardError.append(read.bytes.left(errorTextBytes - standardError.size()));
        else if (read.status == ChildProcess::ReadStatus::Failed)
            child.closeStream(ChildProcess::Stream::StandardError);
    }
    while (child.isRunning()) {
        if (ChildProcess::SteadyClock::now() >= deadline || child.isCancelled()) {
            child.stop();
            return unfinishedMessage;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child.exitCode() == std::optional<int>(0))
        return std::nullopt;
    return installerErrorText(standardError);
}

QString ClaudeConnection::connectResultMessage(const std::optional<QString> &installerError)
{
    return installerError.value_or(connectedMessage());
}

bool ClaudeConnection::runInTerminal(const QString &scriptPath, std::chrono::milliseconds grace,
                                     LateFailure lateFailure)
{
    // Arguments go straight to the program, so the script's path (which holds a
    // space) is never parsed by a shell on our side.
    QByteArray program("x-terminal-emulator");
    QByteArray option("-e");
    QByteArray script = QFile::encodeName(scriptPath);
    char *arguments[] = {program.data(), option.data(), script.data(), nullptr};

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    // A session of its own: a Ctrl+C in the terminal the program was started
    // from must not end the login.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, program.constData(), nullptr, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return false;

    // The terminal stays as long as the login takes, so it is never waited on
    // here: a thread of its own reaps it whenever it ends (no zombie is left)
    // and tells how it ended: to this call within the grace, to `lateFailure`
    // after it.
    auto watch = std::make_shared<TerminalWatch>();
    watch->lateFailure = std::move(lateFailure);
    try {
        std::thread([pid, watch] {
            int waitStatus = 0;
            while (::waitpid(pid, &waitStatus, 0) < 0) {
                if (errno != EINTR) {
                    waitStatus = 0; // reaped elsewhere: nothing tells it failed
                    break;
                }
            }
            LateFailure report;
            {
                std::lock_guard lock(watch->mutex);
                watch->status = waitStatus;
                if (watch->countedAsOpened && !endedWell(waitStatus))
                    report = std::move(watch->lateFailure);
            }
            watch->ended.notify_all();
            if (report)
                report();
        }).detach();
    } catch (const std::system_error &) {
        return true; // it started; only its end goes unseen
    }
    std::unique_lock lock(watch->mutex);
    if (!watch->ended.wait_for(lock, grace, [&watch] { return watch->status.has_value(); })) {
        watch->countedAsOpened = true;
        return true;
    }
    return endedWell(*watch->status);
}

bool ClaudeConnection::openInTerminal(const QString &scriptPath, LateFailure lateFailure)
{
    return runInTerminal(scriptPath, terminalGrace, std::move(lateFailure));
}

QString ClaudeConnection::openLoginScript(const QString &scriptPath, const ScriptLauncher &launch)
{
    // With nothing to open the script in, the user signs in by hand: a notice
    // about a login page would send them looking for a window that never came.
    if (scriptPath.isEmpty() || !launch(scriptPath))
        return loginScriptMissingMessage();
    return loginOpenedMessage();
}
