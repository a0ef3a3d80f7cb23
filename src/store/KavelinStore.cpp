/*
 * Implements the store that holds the two provider states and the reset news the interface shows,
 * and the timers that refresh them. The constructor reads saved settings, builds a usage history
 * sharing the store's clock, and then either fills fixed demo data and stops there, or connects
 * clock and wake events, starts activity tracking, reads once and starts the timers. Each setter
 * compares before assigning and emits its change signal only on a real change. stop cancels work
 * and deletes the timers; the local clock sinks are held as guarded QObject pointers and reached
 * through their sink interface.
 */
#include "store/KavelinStore.h"

#include "history/UsageHistoryStore.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SystemEvents.h"
#include "reset_news/ResetNewsWebsite.h"

#include <QJsonValue>

namespace {

// Placeholder states shown until the first reading replaces them; each has a name and a message
// but no windows.
ProviderState initialCodex()
{
    ProviderState state;
    state.name = QStringLiteral("Codex");
    state.message = QStringLiteral("正在读取额度…");
    return state;
}

ProviderState initialClaude()
{
    ProviderState state;
    state.name = QStringLiteral("Claude · 实时");
    state.message = QStringLiteral("正在通过官方 Claude Code 查询额度");
    return state;
}

// The page link is set from the start, and the non-blank message keeps any reference hidden until
// a real state arrives.
ResetNewsState initialResetNews()
{
    ResetNewsState state;
    state.sourceURL = ResetNewsWebsite::pageURL();
    state.message = QStringLiteral("正在读取公共重置信息…");
    return state;
}

// Durations are in seconds: 18000 is five hours and 604800 one week.
QuotaWindow demoWindow(const QString &id, const QString &name, double used, Date resetsAt, double duration)
{
    QuotaWindow window;
    window.id = id;
    window.name = name;
    window.usedPercent = used;
    window.resetsAt = resetsAt;
    window.durationSeconds = duration;
    return window;
}

// Reset offsets are seconds from now: 7560 puts the first reset 2 hours 6 minutes ahead.
ProviderState demoProvider(const QString &name, double fiveUsed, double fiveResetIn, double weekUsed,
                           double weekResetIn, Date now)
{
    ProviderState state;
    state.name = name;
    state.windows = {
        demoWindow(QStringLiteral("five"), QStringLiteral("5小时额度"), fiveUsed, now.addingSeconds(fiveResetIn),
                   18000),
        demoWindow(QStringLiteral("week"), QStringLiteral("每周额度"), weekUsed, now.addingSeconds(weekResetIn),
                   604800),
    };
    state.updatedAt = now;
    return state;
}

// The news has no equality of its own (users compare the reference); the
// store needs one to publish only real changes.
bool sameNews(const ResetNewsState &a, const ResetNewsState &b)
{
    // Every field is compared, the reference through its defaulted ==; a field added to
    // ResetNewsState must be added here or its changes are never published.
    return a.headline == b.headline && a.detail == b.detail && a.sourceURL == b.sourceURL && a.updatedAt == b.updatedAt
        && a.isLoading == b.isLoading && a.message == b.message && a.expiresAt == b.expiresAt
        && a.sourceIsStale == b.sourceIsStale && a.reference == b.reference;
}

} // namespace

KavelinStore::KavelinStore(bool demo, KavelinStoreServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_activity(m_services.makeActivity ? m_services.makeActivity() : nullptr), m_codex(initialCodex()),
      m_claude(initialClaude()), m_resetNews(initialResetNews()), m_demo(demo)
{
    // A null clock is replaced before the history copies it below.
    if (!m_services.clock)
        m_services.clock = &Date::now;
    {
        // The scope closes the settings object once the two values are read.
        const std::unique_ptr<QSettings> settings = Settings::open();
        m_compact = Settings::value(*settings, SettingsKeys::compact);
        m_claudeUsesStatusLine = Settings::value(*settings, SettingsKeys::claudeUsesStatusLine);
    }
    UsageHistoryStore::Options history;
    history.demo = m_demo;
    // One clock for the whole store: the history's tick reads the one its readings carry.
    history.clock = m_services.clock;
    m_history = std::make_unique<UsageHistoryStore>(std::move(history));
    // Demo mode connects no events and starts no activity, reads or timers, so its data never
    // changes afterwards.
    if (m_demo) {
        fillDemoData();
        return;
    }
    // Direct, and made before the application's own wake observer, so that the
    // refresh it forces on wake already sees the schedules pulled back.
    SystemEvents &events = SystemEvents::instance();
    connect(&events, &SystemEvents::systemClockChanged, this, &KavelinStore::pullSchedulesBack);
    connect(&events, &SystemEvents::didWake, this, &KavelinStore::pullSchedulesBack);
    // m_activity is null when the services give no factory.
    if (m_activity)
        m_activity->start();
    // The first reads run now; the timers started last tick only one interval later.
    readClaude();
    refreshNow(false);
    startTimers();
}

KavelinStore::~KavelinStore() = default;

QString KavelinStore::dataDirectory()
{
    return Paths::dataDirectory(Paths::homeDirectory());
}

void KavelinStore::fillDemoData()
{
    const Date now = this->now();
    setCodex(demoProvider(QStringLiteral("Codex · 演示"), 32, 7560, 61, 208800, now));
    setClaude(demoProvider(QStringLiteral("Claude Code · 演示"), 48, 11820, 23, 396000, now));
    ResetNewsState news;
    news.headline = QStringLiteral("演示：公共重置信息");
    news.detail = QStringLiteral("公共消息与账户额度分别展示");
    news.sourceURL = ResetNewsWebsite::pageURL();
    news.updatedAt = now;
    setResetNews(news);
    m_history->updateLive(ProviderBrand::codex, m_codex, now);
    m_history->updateLive(ProviderBrand::claude, m_claude, now);
    m_history->updateResetNews(m_resetNews, now);
}

void KavelinStore::startTimers()
{
    // Each tick is a queued main-thread event, so it never runs inside another operation.
    const auto makeTimer = [this](const char *name, std::chrono::milliseconds interval, auto tick) {
        // Parented to the store, so timers go with it; stop deletes them earlier.
        auto *timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(name));
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(interval);
        connect(timer, &QTimer::timeout, this, tick);
        timer->start();
        return timer;
    };
    m_codexTimer = makeTimer("codexTimer", m_services.fullRefreshInterval, [this] { refreshNow(false); });
    // The flag is read at each tick, so a change to it takes effect on the next one.
    m_claudeTimer = makeTimer("claudeTimer", m_services.claudeInterval, [this] {
        if (m_claudeUsesStatusLine)
            readClaude();
        else
            refreshClaude(false);
    });
    m_newsTimer = makeTimer("newsTimer", m_services.newsInterval, [this] { refreshNews(); });
}

void KavelinStore::pullSchedulesBack()
{
    // Instants in wall-clock time: after the clock was set back they would lie
    // as far ahead as it went back, and nothing would start until then.
    const Date now = this->now();
    // Both the Claude schedule and the next news fetch are pulled back to the current instant.
    m_claudeSchedule.clockChanged(now);
    m_nextNewsFetch.pullBack(now);
}

void KavelinStore::stop()
{
    m_stopped = true;
    m_cancellation->cancel();
    if (m_activity)
        m_activity->stop();
    m_history->stop();
    // Pointers are nulled after deletion, and deleting null does nothing, so a second stop leaves
    // the timers alone.
    for (QTimer **timer : {&m_codexTimer, &m_claudeTimer, &m_newsTimer}) {
        delete *timer;
        *timer = nullptr;
    }
}

QJsonObject KavelinStore::claudeRefreshDiagnosticSnapshot() const
{
    // Times are given as seconds since 1970; lastError is JSON null when there is none.
    return QJsonObject {
        {QStringLiteral("inFlight"), m_claude.isLoading},
        {QStringLiteral("isRateLimited"), m_claudeSchedule.isThrottled()},
        {QStringLiteral("nextFetchAt"), m_claudeSchedule.nextFetch().secondsSince1970()},
        {QStringLiteral("lastFetchStartedAt"), m_claudeSchedule.lastStarted().secondsSince1970()},
        {QStringLiteral("retryDelaySeconds"), m_claudeSchedule.retryDelay()},
        {QStringLiteral("lastError"),
         m_lastClaudeUsageError ? QJsonValue(m_lastClaudeUsageError->name()) : QJsonValue(QJsonValue::Null)},
    };
}

void KavelinStore::setCompact(bool compact)
{
    setFlag(m_compact, compact, &KavelinStore::compactChanged);
}

void KavelinStore::setQuotaClockEnabled(bool enabled)
{
    setFlag(m_quotaClockEnabled, enabled, &KavelinStore::quotaClockEnabledChanged);
    // Turning a clock off also stops and restarts its sink; turning it on only sets the flag.
    if (!enabled)
        stopClock(m_quotaLocalClock);
}

void KavelinStore::setEdgeClockEnabled(bool enabled)
{
    setFlag(m_edgeClockEnabled, enabled, &KavelinStore::edgeClockEnabledChanged);
    if (!enabled)
        stopClock(m_edgeLocalClock);
}

void KavelinStore::setQuotaLocalClock(QuotaClockSink *clock)
{
    // Held as QObject so the QPointer notices when the sink is destroyed; a sink that is not a
    // QObject fails the assertion in debug builds and is stored as null otherwise.
    m_quotaLocalClock = dynamic_cast<QObject *>(clock);
    Q_ASSERT(!clock || m_quotaLocalClock);
}

void KavelinStore::setEdgeLocalClock(QuotaClockSink *clock)
{
    m_edgeLocalClock = dynamic_cast<QObject *>(clock);
    Q_ASSERT(!clock || m_edgeLocalClock);
}

void KavelinStore::stopClock(QPointer<QObject> &clock)
{
    // Null when the sink was never set or has been destroyed, and then nothing happens.
    auto *sink = dynamic_cast<QuotaClockSink *>(clock.data());
    if (!sink)
        return;
    sink->setStoppedInput();
    sink->restart();
}

void KavelinStore::setCodex(ProviderState state)
{
    // Compared before moving, so an equal state emits nothing.
    if (m_codex == state)
        return;
    m_codex = std::move(state);
    emit codexChanged();
}

void KavelinStore::setClaude(ProviderState state)
{
    if (m_claude == state)
        return;
    m_claude = std::move(state);
    emit claudeChanged();
}

void KavelinStore::setResetNews(ResetNewsState state)
{
    if (sameNews(m_resetNews, state))
        return;
    m_resetNews = std::move(state);
    emit resetNewsChanged();
}

void KavelinStore::setFlag(bool &field, bool value, void (KavelinStore::*changed)())
{
    if (field == value)
        return;
    field = value;
    // The signal is called through the member pointer passed by each setter.
    emit(this->*changed)();
}

void KavelinStore::setSetupMessage(std::optional<QString> message)
{
    // The counter grows on every call, even when the message is unchanged and no signal follows.
    ++m_setupNotices;
    if (m_setupMessage == message)
        return;
    m_setupMessage = std::move(message);
    emit setupMessageChanged();
}
