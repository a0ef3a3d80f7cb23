/*
 * Keeps one published activity state per provider, made by merging the worker's local reading with
 * a quota-inferred rate whose lease still runs. Worker results reach the main thread through
 * queued calls tagged with a generation number. Start, stop, sleep, wake and clock changes raise
 * that number, so older results are dropped. Quota readings feed a QuotaInference per brand, and a
 * single-shot timer per brand ends the estimate's lease when it expires. Every change goes through
 * publish, which emits activityChanged only for a brand whose state differs from the last one
 * published.
 */
#include "activity/ProviderActivityStore.h"

#include "platform/SystemEvents.h"

#include <QJsonValue>
#include <cmath>

namespace {

constexpr ProviderBrand codexBrand = ProviderBrand::codex;
constexpr ProviderBrand claudeBrand = ProviderBrand::claude;

// An absent value becomes JSON null, so diagnostics can tell "none" apart from zero.
QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalDate(const std::optional<Date> &value)
{
    return value ? QJsonValue(value->secondsSince1970()) : QJsonValue(QJsonValue::Null);
}

// Null when there is no estimate; otherwise the rate, with its sample and expiry times as seconds
// since 1970.
QJsonValue estimateDictionary(const std::optional<QuotaActivityEstimate> &estimate)
{
    if (!estimate)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject {
        {QStringLiteral("percentPerMinute"), estimate->percentPerMinute},
        {QStringLiteral("sampledFrom"), estimate->sampledFrom.secondsSince1970()},
        {QStringLiteral("expiresAt"), estimate->expiresAt.secondsSince1970()},
    };
}

// A default state carrying only the note. publish shows it in place of any local or inferred
// Claude activity.
ProviderActivityState disabledClaude()
{
    ProviderActivityState state;
    state.statusNote = ProviderActivityStore::disabledNote;
    return state;
}

// Errors listed as transient keep the Claude inference, and only an expired estimate is dropped.
// Every other error wipes the inference in observeClaudeQuotaFailure.
bool isTransient(ClaudeUsageError error)
{
    switch (error.value()) {
    case ClaudeUsageError::timedOut:
    case ClaudeUsageError::unavailable:
    case ClaudeUsageError::rateLimited:
    case ClaudeUsageError::unconfirmed:
    case ClaudeUsageError::serviceRejected:
    case ClaudeUsageError::endpointUnavailable:
        return true;
    case ClaudeUsageError::executableMissing:
    case ClaudeUsageError::invalidResponse:
    case ClaudeUsageError::signedOut:
    case ClaudeUsageError::noSubscriptionLimits:
        break;
    }
    return false;
}

} // namespace

ProviderActivityStore::ProviderActivityStore(Services services) : m_services(std::move(services))
{
    // One precise single-shot timer per brand, stored at the brand's index. The lambda captures
    // the brand, so expiryFired knows whose lease ended.
    for (ProviderBrand brand : allProviderBrands) {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, this, [this, brand] { expiryFired(brand); });
        m_expiry[providerBrandIndex(brand)] = std::move(timer);
    }
}

ProviderActivityStore::~ProviderActivityStore()
{
    // The worker's thread ends first, so no result can arrive for a store
    // being destroyed (results already queued go with the object).
    m_services.worker.reset();
    // Connections made in start are undone here as well, for a store destroyed without stop.
    for (const QMetaObject::Connection &connection : m_notifications)
        QObject::disconnect(connection);
}

Date ProviderActivityStore::now() const
{
    // An injected clock, when given, replaces the system time for every publish and lease check.
    return m_services.clock ? m_services.clock() : Date::now();
}

bool ProviderActivityStore::claudeDisabled() const
{
    // Settings are read on every call, so a change takes effect at the next publish.
    const ActivityCollectionSettings settings
        = m_services.settings ? m_services.settings() : ActivityCollectionSettings::read();
    return settings.claudeActivityDisabled;
}

ProviderBrandActivity ProviderActivityStore::activity(ProviderBrand brand) const
{
    const ProviderActivityState &current = state(brand);
    return {current.rotationDuration(), QString::fromStdString(current.helpText())};
}

void ProviderActivityStore::start()
{
    // A second start does nothing. The generation bump makes any result queued before this start
    // stale.
    if (m_started)
        return;
    m_started = true;
    ++m_generation;
    resumeWorker();

    // Queued, so that the work runs after the notice has been handed out.
    SystemEvents &events = SystemEvents::instance();
    m_notifications.push_back(QObject::connect(
        &events, &SystemEvents::systemClockChanged, this, [this] { clockChanged(); }, Qt::QueuedConnection));
    m_notifications.push_back(QObject::connect(
        &events, &SystemEvents::willSleep, this, [this] { sleep(); }, Qt::QueuedConnection));
    m_notifications.push_back(QObject::connect(
        &events, &SystemEvents::didWake, this, [this] { wake(); }, Qt::QueuedConnection));
}

void ProviderActivityStore::resumeWorker()
{
    if (!m_services.worker)
        return;
    // The generation is captured now, so deliver can tell this run's results from an earlier
    // run's.
    const int generation = m_generation;
    // The store outlives its worker's thread (see the destructor).
    m_services.worker->start([this, generation](const ProviderActivityPair &pair) {
        // The callback runs on the worker's thread. The pair is captured by value into a queued
        // call, so deliver runs on the store's thread.
        QMetaObject::invokeMethod(
            this, [this, generation, pair] { deliver(generation, pair); }, Qt::QueuedConnection);
    });
}

void ProviderActivityStore::deliver(int generation, const ProviderActivityPair &pair)
{
    // A result from before a start, stop, sleep, wake or clock change is stale.
    if (!m_started || m_sleeping || generation != m_generation)
        return;
    observeLocalActivity(pair);
}

void ProviderActivityStore::observeLocalActivity(const ProviderActivityPair &pair)
{
    // Each result replaces both local states wholesale.
    m_local[providerBrandIndex(codexBrand)] = pair.codex;
    m_local[providerBrandIndex(claudeBrand)] = pair.claude;
    // When observeLocal returns true, the brand's expiry timer is stopped. No lease end fires
    // until the next rescheduleExpiry.
    if (m_inference[providerBrandIndex(claudeBrand)].observeLocal(pair.claude))
        cancelExpiry(claudeBrand);
    if (m_inference[providerBrandIndex(codexBrand)].observeLocal(pair.codex))
        cancelExpiry(codexBrand);
    publish(now());
}

ProviderActivityState ProviderActivityStore::merged(ProviderBrand brand, Date now) const
{
    const ProviderActivityState &local = m_local[providerBrandIndex(brand)];
    const QuotaInference &inference = m_inference[providerBrandIndex(brand)];
    const std::optional<QuotaActivityEstimate> &estimate = inference.estimate();
    // The estimate is merged only while its lease runs and only if it was sampled after the last
    // recorded interruption; with none recorded, distantPast lets any sample pass. Example:
    // sampled at 10:00 and interrupted at 10:02 means only the local state is published.
    if (estimate && estimate->expiresAt > now
        && estimate->sampledFrom > inference.lastInterruptionAt().value_or(Date::distantPast()))
        return local.mergingQuotaEstimate(estimate->percentPerMinute, estimate->sampledFrom.secondsSince1970());
    return local;
}

void ProviderActivityStore::publish(Date now)
{
    ProviderActivityState claudeOutput;
    // While Claude collection is disabled, every publish clears its inference and shows the note,
    // whatever the worker reported.
    if (claudeDisabled()) {
        m_inference[providerBrandIndex(claudeBrand)].reset();
        cancelExpiry(claudeBrand);
        claudeOutput = disabledClaude();
    } else {
        claudeOutput = merged(claudeBrand, now);
    }
    const ProviderActivityState codexOutput = merged(codexBrand, now);

    // Pointers avoid copying the states. Codex is handled first, so its signal goes out first.
    const std::pair<ProviderBrand, const ProviderActivityState *> outputs[]
        = {{codexBrand, &codexOutput}, {claudeBrand, &claudeOutput}};
    for (const auto &[brand, output] : outputs) {
        ProviderActivityState &published = m_published[providerBrandIndex(brand)];
        // An unchanged state is neither assigned nor signalled.
        if (published == *output)
            continue;
        published = *output;
        emit activityChanged(brand);
    }
}

void ProviderActivityStore::observeCodexQuota(const ProviderState &codex, Date at)
{
    // Readings while stopped or asleep are ignored, because those states have just cleared the
    // inference and no timer may be armed then.
    if (!m_started || m_sleeping)
        return;
    // Only when observe reports a change is the timer re-armed for the new estimate and the state
    // published.
    if (m_inference[providerBrandIndex(codexBrand)].observe(codex, m_local[providerBrandIndex(codexBrand)], at)) {
        rescheduleExpiry(codexBrand, at);
        publish(at);
    }
}

void ProviderActivityStore::observeClaudeQuota(const ProviderState &claude, Date at)
{
    if (!m_started || m_sleeping)
        return;
    // With Claude disabled, a reading clears the inference instead of feeding it.
    if (claudeDisabled()) {
        resetClaudeQuota();
        return;
    }
    if (m_inference[providerBrandIndex(claudeBrand)].observe(claude, m_local[providerBrandIndex(claudeBrand)], at)) {
        rescheduleExpiry(claudeBrand, at);
        publish(at);
    }
}

// Ends the lease of an estimate whose expiry is at or before `at`, as its timer would have. An
// estimate still running survives the failed reading.
void ProviderActivityStore::dropExpiredEstimate(ProviderBrand brand, Date at)
{
    QuotaInference &inference = m_inference[providerBrandIndex(brand)];
    const std::optional<QuotaActivityEstimate> estimate = inference.estimate();
    if (estimate && estimate->expiresAt <= at) {
        inference.endLease(estimate->expiresAt);
        cancelExpiry(brand);
    }
}

void ProviderActivityStore::observeCodexQuotaFailure(Date at)
{
    dropExpiredEstimate(codexBrand, at);
    publish(at);
}

void ProviderActivityStore::observeClaudeQuotaFailure(ClaudeUsageError error, Date at)
{
    // Transient failures keep a live estimate.
    if (isTransient(error)) {
        dropExpiredEstimate(claudeBrand, at);
        publish(at);
        return;
    }
    // Any other failure drops the Claude estimate at once and stops its timer.
    m_inference[providerBrandIndex(claudeBrand)].reset();
    cancelExpiry(claudeBrand);
    publish(now());
}

void ProviderActivityStore::resetClaudeQuota()
{
    m_inference[providerBrandIndex(claudeBrand)].reset();
    cancelExpiry(claudeBrand);
    publish(now());
}

// Both inferences are cleared, but publish runs once, inside resetClaudeQuota.
void ProviderActivityStore::resetQuotaInference()
{
    m_inference[providerBrandIndex(codexBrand)].reset();
    cancelExpiry(codexBrand);
    resetClaudeQuota();
}

void ProviderActivityStore::cancelExpiry(ProviderBrand brand)
{
    m_expiry[providerBrandIndex(brand)]->stop();
}

void ProviderActivityStore::rescheduleExpiry(ProviderBrand brand, Date now)
{
    // The old timer is stopped first, so a replaced estimate cannot end early; with no estimate,
    // none stays armed.
    cancelExpiry(brand);
    const std::optional<QuotaActivityEstimate> &estimate = m_inference[providerBrandIndex(brand)].estimate();
    if (!estimate)
        return;
    // Example: an expiry 90.2 s ahead gives 90200 ms. An expiry already past becomes 0.01 s, that
    // is 10 ms, so the timer still fires and ends the lease. The 24-hour cap of 86,400,000 ms fits
    // in an int.
    const double delay = std::max(estimate->expiresAt.timeIntervalSince(now), 0.01);
    // An estimate lives at most five minutes, but a clock far off must not overflow the timer.
    const double milliseconds = std::min(std::ceil(delay * 1000.0), 24.0 * 3600.0 * 1000.0);
    // The timer ends the lease it was armed for, not whatever estimate exists when it fires.
    m_expiryLease[providerBrandIndex(brand)] = estimate->expiresAt;
    m_expiry[providerBrandIndex(brand)]->start(static_cast<int>(milliseconds));
}

void ProviderActivityStore::expiryFired(ProviderBrand brand)
{
    // The single-shot timer is no longer active, so it counts as forgotten.
    if (m_inference[providerBrandIndex(brand)].endLease(m_expiryLease[providerBrandIndex(brand)]))
        publish(now());
}

// m_local is cleared before resetQuotaInference, so its publish shows empty activity while asleep.
void ProviderActivityStore::sleep()
{
    if (!m_started)
        return;
    m_sleeping = true;
    // The bump drops any result already queued before sleep.
    ++m_generation;
    if (m_services.worker)
        m_services.worker->stop();
    m_local = {};
    resetQuotaInference();
}

void ProviderActivityStore::wake()
{
    if (!m_started)
        return;
    // The worker restarts under a new generation from the empty state sleep left behind.
    m_sleeping = false;
    ++m_generation;
    resumeWorker();
}

void ProviderActivityStore::clockChanged()
{
    if (!m_started || m_sleeping)
        return;
    // Local state and inferences are cleared, and the worker restarts under a new generation, so
    // nothing read before the change is merged.
    m_local = {};
    resetQuotaInference();
    ++m_generation;
    resumeWorker();
}

void ProviderActivityStore::stop()
{
    // Stop checks no state, so calling it twice or before start is harmless.
    m_started = false;
    m_sleeping = false;
    ++m_generation;
    if (m_services.worker)
        m_services.worker->stop();
    // The connections are dropped and the list emptied, so a later start connects once more
    // without duplicates.
    for (const QMetaObject::Connection &connection : m_notifications)
        QObject::disconnect(connection);
    m_notifications.clear();
    // Clearing before resetQuotaInference makes its publish show empty activity.
    m_local = {};
    resetQuotaInference();
}

QJsonObject ProviderActivityStore::stateDictionary(const ProviderActivityState &state)
{
    // rotationDuration is derived from the state rather than stored. Optional values become null
    // when absent.
    return QJsonObject {
        {QStringLiteral("runningTaskCount"), state.runningTaskCount},
        {QStringLiteral("tokensPerSecond"), optionalNumber(state.tokensPerSecond)},
        {QStringLiteral("quotaPercentPerMinute"), optionalNumber(state.quotaPercentPerMinute)},
        {QStringLiteral("rotationDuration"), optionalNumber(state.rotationDuration())},
        {QStringLiteral("isInferredFromQuota"), state.isInferredFromQuota},
        {QStringLiteral("isPaused"), state.isPaused},
        {QStringLiteral("lastTaskEventAt"), optionalNumber(state.lastTaskEventAt)},
    };
}

QJsonObject ProviderActivityStore::diagnosticSnapshot() const
{
    // Settings are read afresh here, matching what the next publish would see.
    const ActivityCollectionSettings settings
        = m_services.settings ? m_services.settings() : ActivityCollectionSettings::read();
    const QuotaInference &claudeInference = m_inference[providerBrandIndex(claudeBrand)];
    const QuotaInference &codexInference = m_inference[providerBrandIndex(codexBrand)];
    QJsonObject snapshot;
    snapshot.insert(QStringLiteral("started"), m_started);
    snapshot.insert(QStringLiteral("sleeping"), m_sleeping);
    snapshot.insert(QStringLiteral("claudeActivityDisabled"), settings.claudeActivityDisabled);
    snapshot.insert(QStringLiteral("claudeActivityHooksEnabled"), settings.claudeActivityEnabled);
    snapshot.insert(QStringLiteral("codex"), stateDictionary(codex()));
    snapshot.insert(QStringLiteral("claude"), stateDictionary(claude()));
    snapshot.insert(QStringLiteral("codexLocal"), stateDictionary(m_local[providerBrandIndex(codexBrand)]));
    snapshot.insert(QStringLiteral("claudeLocal"), stateDictionary(m_local[providerBrandIndex(claudeBrand)]));
    snapshot.insert(QStringLiteral("claudeQuotaEstimate"), estimateDictionary(claudeInference.estimate()));
    snapshot.insert(QStringLiteral("codexQuotaEstimate"), estimateDictionary(codexInference.estimate()));
    snapshot.insert(QStringLiteral("claudeQuotaExpiryTimerScheduled"), expiryScheduled(claudeBrand));
    snapshot.insert(QStringLiteral("codexQuotaExpiryTimerScheduled"), expiryScheduled(codexBrand));
    snapshot.insert(QStringLiteral("claudeTelemetryEnabled"), settings.claudeTelemetryEnabled);
    // Null when no telemetry diagnostics function was given.
    snapshot.insert(QStringLiteral("claudeTelemetry"),
                    m_services.telemetryDiagnostics ? QJsonValue(m_services.telemetryDiagnostics(now()))
                                                    : QJsonValue(QJsonValue::Null));
    // Times of the last quota readings, null when there were none.
    snapshot.insert(QStringLiteral("lastClaudeQuotaAt"), optionalDate(claudeInference.lastQuotaAt()));
    snapshot.insert(QStringLiteral("lastCodexQuotaAt"), optionalDate(codexInference.lastQuotaAt()));
    return snapshot;
}
