// The worker on its own thread with real timers and file watches.
#include "ActivityTestFiles.h"

#include "activity/ProviderActivityWorker.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using TestSupport::processEventsUntil;

// Names one file to watch and reports a running Codex task while it holds "run".
struct FileProbes final : ProviderActivityProbes
{
    explicit FileProbes(std::string watched, std::atomic<int> &readCount) : file(std::move(watched)), reads(readCount)
    {
    }
    void clearMemory() override { }
    ProviderActivityReading readCodex(double) override
    {
        ++reads;
        ProviderActivityReading reading;
        reading.watchedFiles = {file};
        std::error_code error;
        if (std::filesystem::exists(file, error) && readFile(file) == "run")
            reading.runningSessionIDs = {"thread"};
        return reading;
    }
    ProviderActivityReading readClaude(double) override { return {}; }

    const std::string file;
    std::atomic<int> &reads;
};

class ProviderActivityWorkerTest : public ::testing::Test
{
protected:
    ProviderActivityWorkerTest()
    {
        writeFile(file, "idle");
        ProviderActivityWorker::Services services;
        services.probes = std::make_unique<FileProbes>(file, reads);
        services.settings = [] { return ActivityCollectionSettings {false, true, false}; };
        worker = std::make_unique<ProviderActivityWorker>(std::move(services));
    }

    int runningCount()
    {
        const std::lock_guard guard(lock);
        return pairs.empty() ? -1 : pairs.back().codex.runningTaskCount;
    }

    void start()
    {
        worker->start([this](const ProviderActivityPair &pair) {
            const std::lock_guard guard(lock);
            pairs.push_back(pair);
        });
    }

    TemporaryFolder folder;
    const std::string file = folder.file("watched");
    std::atomic<int> reads {0};
    std::mutex lock;
    std::vector<ProviderActivityPair> pairs;
    std::unique_ptr<ProviderActivityWorker> worker;
};

TEST_F(ProviderActivityWorkerTest, ChangesOfAWatchedFileAreRead)
{
    start();
    ASSERT_TRUE(processEventsUntil([&] { return runningCount() == 0; }));
    writeFile(file, "run");
    ASSERT_TRUE(processEventsUntil([&] { return runningCount() == 1; }));

    // Replaced the way tools write their files: the old file's watch goes,
    // the read that follows watches the new one.
    writeFile(file + ".new", "idle");
    std::filesystem::rename(file + ".new", file);
    ASSERT_TRUE(processEventsUntil([&] { return runningCount() == 0; }));
    // Well within the 15 s poll: only the renewed watch can see this in time.
    writeFile(file, "run");
    ASSERT_TRUE(processEventsUntil([&] { return runningCount() == 1; }, 10000));
}

// A Codex read that waits until it is interrupted, as one stuck in a query
// of Codex's database does.
struct StuckProbes final : ProviderActivityProbes
{
    void clearMemory() override { }
    ProviderActivityReading readCodex(double) override
    {
        ++reads;
        std::unique_lock guard(lock);
        woken.wait(guard, [this] { return interrupted; });
        interrupted = false;
        return {};
    }
    ProviderActivityReading readClaude(double) override { return {}; }
    void interrupt() override
    {
        {
            const std::lock_guard guard(lock);
            interrupted = true;
        }
        woken.notify_all();
    }

    std::atomic<int> reads {0};
    std::mutex lock;
    std::condition_variable woken;
    bool interrupted = false;
};

TEST(ProviderActivityWorkerStopTest, AStuckReadEndsWhenTheWorkerStopsOrGoes)
{
    auto probes = std::make_unique<StuckProbes>();
    StuckProbes &stuck = *probes;
    ProviderActivityWorker::Services services;
    services.probes = std::move(probes);
    services.settings = [] { return ActivityCollectionSettings {false, true, false}; };
    auto worker = std::make_unique<ProviderActivityWorker>(std::move(services));
    worker->start([](const ProviderActivityPair &) {});
    ASSERT_TRUE(processEventsUntil([&] { return stuck.reads == 1; }));

    // The stop frees the thread: a new start reads again.
    worker->stop();
    worker->start([](const ProviderActivityPair &) {});
    ASSERT_TRUE(processEventsUntil([&] { return stuck.reads == 2; }));
    // Quitting waits for the thread, which the worker's end frees too.
    worker.reset();
}

} // namespace
