#include "history/UsageHistoryStore.h"
#include "platform/BackgroundTask.h"
#include "store/KavelinStore.h"

#include <QLocale>

namespace {

// A refill stays worth mentioning for a day.
constexpr double recoveryNoticeSeconds = 86400.0;

QString recoveryNotice(Date recoveredAt)
{
    const std::optional<QDateTime> dateTime = recoveredAt.toDateTime();
    const QString time
        = dateTime ? QLocale().toString(dateTime->toLocalTime().time(), QLocale::ShortFormat) : QString();
    return QStringLiteral("已观察到额度回补 · ") + time;
}

} // namespace

void KavelinStore::refreshNow(bool force)
{
    if (m_demo || m_stopped)
        return;
    readClaude();
    checkClaudeConnection();
    if (!m_claudeUsesStatusLine)
        refreshClaude(force);
    refreshNews();
    // Codex reads run one at a time; there is no back-off, the next tick retries.
    if (m_codex.isLoading)
        return;
    ProviderState loading = m_codex;
    loading.isLoading = true;
    setCodex(std::move(loading));

    auto read = m_services.readCodex;
    BackgroundTask::run(
        this,
        [read, cancellation = m_cancellation]() -> KavelinStoreServices::CodexOutcome {
            try {
                return read(*cancellation);
            } catch (const ProbeError &error) {
                return error;
            } catch (...) {
                return ProbeError(ProbeError::serviceUnavailable);
            }
        },
        [this](KavelinStoreServices::CodexOutcome outcome) { applyCodexOutcome(std::move(outcome)); });
}

void KavelinStore::applyCodexOutcome(KavelinStoreServices::CodexOutcome outcome)
{
    // Stopping ended the read: what it says is about the ending, not the account.
    if (m_stopped)
        return;
    if (auto *error = std::get_if<ProbeError>(&outcome)) {
        ProviderState failed = m_codex;
        failed.isLoading = false;
        failed.message = error->message();
        setCodex(std::move(failed));
        if (m_activity)
            m_activity->observeCodexQuotaFailure(now());
        return;
    }
    applyCodexSnapshot(std::get<CodexAccountSnapshot>(outcome));
}

void KavelinStore::applyCodexSnapshot(const CodexAccountSnapshot &snapshot)
{
    const Date now = this->now();
    QuotaCycleTracker::Result tracked = m_codexCycleTracker.update(snapshot.windows, now);
    if (tracked.recovered)
        m_lastRecoveryAt = now;
    // The reading is published once, with its own status line: never with the
    // text of the read that was under way.
    ProviderState updated = m_codex;
    updated.isLoading = false;
    updated.windows = std::move(tracked.windows);
    updated.resetCreditCount = snapshot.resetCreditCount;
    updated.updatedAt = now;
    if (snapshot.windows.isEmpty())
        updated.message = QStringLiteral("账户未返回订阅额度 · 请确认使用 ChatGPT 登录");
    else if (m_lastRecoveryAt && now.timeIntervalSince(*m_lastRecoveryAt) < recoveryNoticeSeconds)
        updated.message = recoveryNotice(*m_lastRecoveryAt);
    else
        updated.message.reset();
    setCodex(std::move(updated));
    // The history records first; the activity store's rate inference reads after it.
    m_history->observe(ProviderBrand::codex, m_codex, now);
    if (m_activity)
        m_activity->observeCodexQuota(m_codex, now);
}
