#include "history/UsageHistoryStore.h"
#include "platform/BackgroundTask.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "quota/ClaudeConnection.h"
#include "quota/ClaudeStatusLine.h"
#include "store/KavelinStore.h"

void KavelinStore::readClaude()
{
    // While Claude Code is signed out the bridge has nothing new to say.
    if (!m_claudeUsesStatusLine || m_claudeNeedsLogin)
        return;
    ClaudeStatusLine::SnapshotReading reading
        = ClaudeStatusLine::readSnapshot(dataDirectory(), m_claude, m_lastClaudeData);
    setClaude(reading.claude);
    if (reading.resetActivity && m_activity)
        m_activity->resetClaudeQuota();
    if (reading.observe) {
        if (m_activity)
            m_activity->observeClaudeQuota(m_claude, now());
        m_history->observe(ProviderBrand::claude, m_claude, now());
    }
    if (reading.appliedBytes)
        m_lastClaudeData = std::move(reading.appliedBytes);
}

QString KavelinStore::statusLineDiagnosticMessage() const
{
    return ClaudeStatusLine::readDiagnosticMessage(dataDirectory());
}

void KavelinStore::useClaudeStatusLine(bool enabled)
{
    if (m_demo || m_claudeUsesStatusLine == enabled)
        return;
    setFlag(m_claudeUsesStatusLine, enabled, &KavelinStore::claudeUsesStatusLineChanged);
    if (m_activity)
        m_activity->resetClaudeQuota();
    // A query still running belongs to the old mode: its answer is dropped.
    ++m_claudeFetchGeneration;
    Settings::write(SettingsKeys::claudeUsesStatusLine, enabled);
    setClaude(ClaudeConnection::freshClaudeState(enabled));
    m_lastClaudeData.reset();
    setFlag(m_claudeNeedsLogin, false, &KavelinStore::claudeNeedsLoginChanged);
    setSetupMessage(std::nullopt);
    m_claudeSchedule.readingModeChanged();
    refreshNow(true);
}

void KavelinStore::checkClaudeConnection()
{
    if (m_stopped)
        return;
    setFlag(m_claudeConnected, ClaudeConnection::isBridgeConnected(Paths::homeDirectory()),
            &KavelinStore::claudeConnectedChanged);
    if (!m_claudeUsesStatusLine || m_isCheckingClaudeAuth)
        return;
    m_isCheckingClaudeAuth = true;
    auto probe = m_services.isClaudeLoggedIn;
    BackgroundTask::run(
        this,
        [probe, cancellation = m_cancellation]() -> std::optional<bool> {
            try {
                return probe(*cancellation);
            } catch (...) {
                return std::nullopt;
            }
        },
        [this](std::optional<bool> loggedIn) { applyLoginAnswer(loggedIn); });
}

void KavelinStore::applyLoginAnswer(std::optional<bool> loggedIn)
{
    m_isCheckingClaudeAuth = false;
    if (m_stopped)
        return;
    const ClaudeConnection::LoginCheckEffect effect
        = ClaudeConnection::loginCheckEffect(loggedIn, m_claude, m_claudeConnected);
    if (!effect.needsLogin)
        return;
    setFlag(m_claudeNeedsLogin, *effect.needsLogin, &KavelinStore::claudeNeedsLoginChanged);
    if (effect.claude)
        setClaude(*effect.claude);
    if (effect.resetActivity && m_activity)
        m_activity->resetClaudeQuota();
    if (effect.clearLastSnapshot)
        m_lastClaudeData.reset();
}

void KavelinStore::connectClaude()
{
    if (m_demo || m_stopped || m_isConnectingClaude)
        return;
    const QString script = m_services.installerScriptPath();
    if (script.isEmpty()) {
        setSetupMessage(ClaudeConnection::installerMissingMessage());
        return;
    }
    setFlag(m_isConnectingClaude, true, &KavelinStore::isConnectingClaudeChanged);
    auto install = m_services.runBridgeInstaller;
    BackgroundTask::run(
        this,
        [install, script, cancellation = m_cancellation]() -> std::optional<QString> {
            try {
                return install(script, *cancellation);
            } catch (...) {
                return QStringLiteral("连接未完成 · 请查看安装说明");
            }
        },
        [this](std::optional<QString> error) { applyInstallerResult(error); });
}

void KavelinStore::applyInstallerResult(const std::optional<QString> &error)
{
    setFlag(m_isConnectingClaude, false, &KavelinStore::isConnectingClaudeChanged);
    if (m_stopped)
        return;
    setSetupMessage(ClaudeConnection::connectResultMessage(error));
    if (!error)
        setFlag(m_claudeConnected, true, &KavelinStore::claudeConnectedChanged);
    readClaude();
    checkClaudeConnection();
}

void KavelinStore::loginClaude()
{
    // Whether this login's notice is still the one shown, and whether its
    // terminal failed before the notice came (the two reach the main thread
    // from different threads).
    struct LoginNotice
    {
        std::optional<quint64> shown;
        bool failedLate = false;
    };
    auto login = std::make_shared<LoginNotice>();
    // A terminal counted as opened may still fail: it had nothing to show the
    // login page on. The way by hand then replaces the promise of a login
    // page, unless a later connect, login or mode switch has said its own.
    ClaudeConnection::LateFailure lateFailure = m_handBack.bind([this, login] {
        if (m_stopped)
            return;
        if (!login->shown)
            login->failedLate = true;
        else if (*login->shown == m_setupNotices)
            setSetupMessage(ClaudeConnection::loginScriptMissingMessage());
    });
    // A terminal that fails (no display, say) is given a moment to end, so the
    // notice is chosen off the main thread.
    BackgroundTask::run(
        this,
        [script = m_services.loginScriptPath(), launch = m_services.openScript, lateFailure] {
            return ClaudeConnection::openLoginScript(script,
                                                     [&](const QString &path) { return launch(path, lateFailure); });
        },
        [this, login](const QString &message) {
            if (m_stopped)
                return;
            setSetupMessage(login->failedLate ? ClaudeConnection::loginScriptMissingMessage() : message);
            login->shown = m_setupNotices;
        });
}
