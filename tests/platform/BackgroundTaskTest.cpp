/*
 * Tests BackgroundTask. runOnPool runs work off the main thread and passes the result to a
 * callback on the main thread only while the owner QObject is still alive. Latest runs one piece
 * of work at a time and keeps only the newest of the requests made while one is running.
 * waitForAll waits for all outstanding work up to a timeout and reports whether it all finished.
 */
#include "platform/BackgroundTask.h"

#include "support/TestSupport.h"

#include <QList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

TEST(BackgroundTaskTest, PoolWorkHandsItsResultToTheMainThreadWhileItsOwnerLives)
{
    QObject owner;
    std::optional<int> result;
    Qt::HANDLE appliedOn = nullptr;
    BackgroundTask::runOnPool(
        &owner, [] { return 42; },
        [&](int value) {
            result = value;
            appliedOn = QThread::currentThreadId();
        },
        -1);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    // The callback runs on the thread that processes events here, the test's main thread.
    EXPECT_EQ(appliedOn, QThread::currentThreadId());

    // An owner gone before the result arrives never hears of it.
    auto gone = std::make_unique<QObject>();
    bool applied = false;
    std::promise<void> release;
    BackgroundTask::runOnPool(
        gone.get(),
        [held = release.get_future().share()] {
            held.wait();
            return 1;
        },
        [&](int) { applied = true; });
    // Held work counts for waitForAll like a thread of its own.
    EXPECT_FALSE(BackgroundTask::waitForAll(std::chrono::milliseconds(0)));
    // The owner is destroyed before the work can finish, so its result arrives with no owner.
    gone.reset();
    release.set_value();
    ASSERT_TRUE(BackgroundTask::waitForAll(std::chrono::seconds(30)));
    // Any delivery that had been queued would run here; `applied` staying false shows none reached
    // the callback.
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
}

TEST(BackgroundTaskTest, LatestRunsOnePieceAtATimeAndOnlyTheNewestOfThoseThatWaited)
{
    QObject owner;
    QList<int> applied;
    std::atomic<int> running {0};
    std::atomic<int> mostRunning {0};
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    BackgroundTask::Latest latest;
    const auto request = [&](int value, bool hold) {
        latest.run(
            &owner,
            [&, value, hold] {
                // Records the highest number of pieces running at once. compare_exchange_weak
                // reloads `seen` on failure, and the loop ends once `seen` is at least `now`.
                const int now = ++running;
                int seen = mostRunning.load();
                while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) { }
                if (hold)
                    held.wait();
                --running;
                return value;
            },
            [&](int result) { applied.append(result); });
    };

    request(1, true);
    // Requests while the first is held: each replaces the one before it.
    for (int value = 2; value <= 5; ++value) {
        request(value, false);
        // Waiting requests start no thread of their own, so only the held piece's thread is alive.
        EXPECT_EQ(BackgroundTask::Latest::threadsAlive(), 1);
    }
    release.set_value();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return applied.size() == 2; }));
    // Requests 2 to 4 were each replaced, so only 1 and then 5 apply. A maximum of 1 shows that
    // the pieces never overlapped.
    EXPECT_EQ(applied, (QList<int> {1, 5}));
    EXPECT_EQ(mostRunning.load(), 1);
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return BackgroundTask::Latest::threadsAlive() == 0; }));

    // Idle again, a request starts at once.
    request(6, false);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return applied.size() == 3; }));
    EXPECT_EQ(applied.last(), 6);
    ASSERT_TRUE(BackgroundTask::waitForAll(std::chrono::seconds(30)));
}

TEST(BackgroundTaskTest, LatestDropsWhatWaitsWhenItGoes)
{
    QObject owner;
    bool waitingRan = false;
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    std::optional<int> first;
    {
        BackgroundTask::Latest latest;
        latest.run(
            &owner,
            [held] {
                held.wait();
                return 1;
            },
            [&](int value) { first = value; });
        latest.run(
            &owner,
            [&waitingRan] {
                waitingRan = true;
                return 2;
            },
            [](int) {});
    }
    // Released only after `latest` is gone: the piece already running still finishes and applies,
    // because its owner lives.
    release.set_value();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return first.has_value(); }));
    ASSERT_TRUE(BackgroundTask::waitForAll(std::chrono::seconds(30)));
    // The piece that was waiting when `latest` was destroyed never started.
    EXPECT_FALSE(waitingRan);
}
