#include "platform/BackgroundTask.h"

#include "support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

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
    gone.reset();
    release.set_value();
    ASSERT_TRUE(BackgroundTask::waitForAll(std::chrono::seconds(30)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
}
