/*
 * Supplies the fakes that every KavelinStore test builds on. StoreFixture owns shared state: a
 * clock value, a call log, scripted reads, a website queue and a list of terminals. services()
 * copies those pointers into the lambdas of a KavelinStoreServices, so the store and the test work
 * on the same objects. ScriptedRead stands in for each blocking probe: it counts calls, replays
 * scripted outcomes and can be held so a test can look at the store while a read is in flight.
 * FakeWebsite keeps each news callback until the test answers it. FakeActivity appends one log
 * line per sink call.
 */
#pragma once

// Fakes and helpers shared by the KavelinStore tests: a settable clock,
// scripted probes that can be held mid-read, a website that answers when the
// test says so, and an activity store that logs each call.

#include "history/UsageHistoryStore.h"
#include "platform/BackgroundTask.h"
#include "store/KavelinStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace StoreTesting {

using Services = KavelinStoreServices;

// A blocking read that returns scripted outcomes in order (the last one
// repeats) and can be held until the test releases it.
template<typename Outcome> class ScriptedRead final
{
public:
    // The fallback is returned on every call while no outcomes are scripted.
    explicit ScriptedRead(Outcome fallback) : m_fallback(std::move(fallback)) { }

    // The call is counted and announced before the wait, so calls() already reports a read that is
    // still held. Waiting on m_changed releases the mutex, which lets release() and script() run
    // from the test thread meanwhile.
    Outcome operator()()
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
        if (m_outcomes.empty())
            return m_fallback;
        // m_next stops at the last index, so the final outcome repeats: with three outcomes the
        // indexes run 0, 1, 2, 2, 2.
        const size_t index = m_next < m_outcomes.size() ? m_next++ : m_outcomes.size() - 1;
        return m_outcomes[index];
    }

    // Replaces any earlier script and restarts at its first outcome; an empty list brings back the
    // fallback.
    void script(std::initializer_list<Outcome> outcomes)
    {
        std::lock_guard lock(m_mutex);
        m_outcomes.assign(outcomes.begin(), outcomes.end());
        m_next = 0;
    }
    // Reads that reach the wait after this call block until release(); a read already past the
    // wait is not affected.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    // Wakes every waiting read, which then rechecks m_held; the fixture's destructor calls this so
    // no read stays blocked at teardown.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Mutable so the const calls() can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
    size_t m_next = 0;
    Outcome m_fallback;
    int m_calls = 0;
    bool m_held = false;
};

// The website: each fetch waits until the test answers it.
struct FakeWebsite final
{
    // Callbacks in the order the fetches arrived; answer() always completes the oldest one.
    std::vector<Services::NewsCallback> pending;
    int fetches = 0;

    // When nothing is pending, ASSERT_FALSE fails the test and returns from this helper. The
    // callback is removed from the queue before it runs, so a fetch it starts is queued and stays
    // unanswered.
    void answer(Services::NewsOutcome outcome)
    {
        ASSERT_FALSE(pending.empty());
        auto done = pending.front();
        pending.erase(pending.begin());
        done(std::move(outcome));
    }
};

// Logs every call as one line; `onObserve` lets a test look at the world at that moment.
class FakeActivity final : public QuotaActivitySink
{
public:
    // `witness`, when set, is asked at each quota observation and its answer logged.
    FakeActivity(std::shared_ptr<QStringList> log, std::shared_ptr<std::function<QString()>> witness)
        : m_log(std::move(log)), m_witness(std::move(witness))
    {
    }

    void start() override { m_log->append(QStringLiteral("activity.start")); }
    void stop() override { m_log->append(QStringLiteral("activity.stop")); }
    void observeCodexQuota(const ProviderState &, Date) override
    {
        m_log->append(QStringLiteral("activity.codex") + witness());
    }
    void observeCodexQuotaFailure(Date) override { m_log->append(QStringLiteral("activity.codexFailure")); }
    void observeClaudeQuota(const ProviderState &, Date) override
    {
        m_log->append(QStringLiteral("activity.claude") + witness());
    }
    void observeClaudeQuotaFailure(ClaudeUsageError error, Date) override
    {
        m_log->append(QStringLiteral("activity.claudeFailure ") + error.name());
    }
    void resetClaudeQuota() override { m_log->append(QStringLiteral("activity.resetClaude")); }

private:
    // Adds a space and the witness's answer only when both the pointer and the function it holds
    // are set. The fixture's default witness is an empty std::function, so lines stay bare, such
    // as activity.claude, until a test assigns one.
    QString witness() const { return m_witness && *m_witness ? QStringLiteral(" ") + (*m_witness)() : QString(); }

    std::shared_ptr<QStringList> m_log;
    std::shared_ptr<std::function<QString()>> m_witness;
};

// Starting value of the fake clock; the helpers below and the tests place every time relative to
// it.
inline constexpr double startTime = 1'800'000'000.0;

// The id doubles as the name, and the duration defaults to 18000 seconds, which is five hours.
inline QuotaWindow window(const QString &id, double used, Date resetsAt, double duration = 18000)
{
    QuotaWindow w;
    w.id = id;
    w.name = id;
    w.usedPercent = used;
    w.resetsAt = resetsAt;
    w.durationSeconds = duration;
    return w;
}

inline CodexAccountSnapshot codexSnapshot(double used, Date resetsAt)
{
    CodexAccountSnapshot snapshot;
    snapshot.windows = {window(QStringLiteral("codex.primary"), used, resetsAt)};
    snapshot.resetCreditCount = 2;
    return snapshot;
}

// updatedAt stays at startTime whatever the clock reads when the reading is used.
inline ProviderState claudeReading(double used, Date resetsAt)
{
    ProviderState state;
    state.name = QStringLiteral("Claude Code");
    state.windows = {window(QStringLiteral("five_hour"), used, resetsAt)};
    state.updatedAt = Date(startTime);
    return state;
}

// Everything a store test needs, with a temporary home and settings folder.
class StoreFixture : public ::testing::Test
{
protected:
    // By default every probe succeeds. Codex reports 10% and Claude 20%, both resetting 9000
    // seconds after startTime; the login check answers true and the installer returns no message.
    StoreFixture()
        : time(std::make_shared<double>(startTime)), log(std::make_shared<QStringList>()),
          codex(std::make_shared<ScriptedRead<Services::CodexOutcome>>(codexSnapshot(10, Date(startTime + 9000)))),
          claudeRead(
              std::make_shared<ScriptedRead<Services::ClaudeOutcome>>(claudeReading(20, Date(startTime + 9000)))),
          auth(std::make_shared<ScriptedRead<std::optional<bool>>>(std::optional<bool>(true))),
          installer(std::make_shared<ScriptedRead<std::optional<QString>>>(std::optional<QString>())),
          website(std::make_shared<FakeWebsite>())
    {
    }

    // The store is destroyed first so it starts no new reads. The held reads are released next;
    // otherwise waitForAll would sit out its 20-second limit on a read waiting for release. Queued
    // calls are delivered last.
    ~StoreFixture() override
    {
        store.reset();
        codex->release();
        claudeRead->release();
        auth->release();
        installer->release();
        BackgroundTask::waitForAll(std::chrono::seconds(20));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // Most lambdas capture copies of the shared pointers. The two script-path lambdas capture
    // this, so a test can clear installerScript or loginScript after the store exists, and the
    // store sees the change at its next call.
    Services services()
    {
        Services s;
        // The clock reads *time at each call, so advance() moves the store's time as well.
        s.clock = [time = time] { return Date(*time); };
        s.readCodex = [codex = codex](const Cancellation &) { return (*codex)(); };
        s.readClaudeUsage = [claude = claudeRead](const Cancellation &) { return (*claude)(); };
        s.isClaudeLoggedIn = [auth = auth](const Cancellation &) { return (*auth)(); };
        s.runBridgeInstaller
            = [installer = installer](const QString &, const Cancellation &) { return (*installer)(); };
        s.fetchNews = [website = website](Services::NewsCallback done) {
            ++website->fetches;
            website->pending.push_back(std::move(done));
        };
        s.makeActivity = [log = log, witness = witness] { return std::make_unique<FakeActivity>(log, witness); };
        s.installerScriptPath = [this] { return installerScript; };
        s.loginScriptPath = [this] { return loginScript; };
        // Runs on a thread of its own: the log and the terminals are the main thread's.
        s.openScript
            = [log = log, terminals = terminals](const QString &path, ClaudeConnection::LateFailure lateFailure) {
                  // The work is posted to the application object, so the append runs on the main
                  // thread only when events are processed. true is returned before the log line
                  // exists, which is why tests call settle() before checking it.
                  QMetaObject::invokeMethod(
                      QCoreApplication::instance(),
                      [log, terminals, path, lateFailure] {
                          terminals->append(lateFailure);
                          log->append(QStringLiteral("open ") + path);
                      },
                      Qt::QueuedConnection);
                  return true;
              };
        // The tests drive every refresh themselves.
        s.fullRefreshInterval = s.claudeInterval = s.newsInterval = std::chrono::hours(1);
        return s;
    }

    // The new store is constructed before the assignment destroys the previous one, if there is
    // one.
    KavelinStore &makeStore(bool demo = false)
    {
        store = std::make_unique<KavelinStore>(demo, services());
        return *store;
    }

    // Whether the history store's live values already hold `state`'s windows.
    bool historyHolds(ProviderBrand provider, const ProviderState &state) const
    {
        // Requires that a store has been made.
        const auto &live = store->history().liveWindows();
        return live.contains(provider) && live.value(provider) == state.windows;
    }

    void advance(double seconds) { *time += seconds; }
    Date now() const { return Date(*time); }

    // Lets every finished background read land on the main thread.
    void settle()
    {
        BackgroundTask::waitForAll(std::chrono::seconds(20));
        QThreadPool::globalInstance()->waitForDone(20000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Declared first, so it is built before every other member and destroyed after all of them,
    // store included.
    TestSupport::TemporaryHome home;
    std::shared_ptr<double> time;
    std::shared_ptr<QStringList> log;
    // Empty by default, so FakeActivity logs no witness text.
    std::shared_ptr<std::function<QString()>> witness = std::make_shared<std::function<QString()>>();
    std::shared_ptr<ScriptedRead<Services::CodexOutcome>> codex;
    std::shared_ptr<ScriptedRead<Services::ClaudeOutcome>> claudeRead;
    std::shared_ptr<ScriptedRead<std::optional<bool>>> auth;
    std::shared_ptr<ScriptedRead<std::optional<QString>>> installer;
    std::shared_ptr<FakeWebsite> website;
    // The late-failure callback of each terminal opened, in order.
    std::shared_ptr<QList<ClaudeConnection::LateFailure>> terminals
        = std::make_shared<QList<ClaudeConnection::LateFailure>>();
    QString installerScript = QStringLiteral("/opt/kavelin/claude_bridge.py");
    QString loginScript = QStringLiteral("/opt/kavelin/Claude Login.command");
    std::unique_ptr<KavelinStore> store;
};

} // namespace StoreTesting
