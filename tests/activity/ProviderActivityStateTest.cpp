/*
 * Exercises the provider activity estimator and the state it produces. Each estimator test builds
 * a reading in which session "s" is running and feeds token deltas through update at a fixed time.
 * It then checks the smoothed tokens-per-second rate, the kept samples and the reset when nothing
 * runs. The state tests check, case by case, how rates map to a rotation period and to tooltip
 * text, how a quota rate is merged in, and that equality treats NaN as unequal.
 */
#include "activity/hook/ProviderActivityEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A large fixed clock value, so that deltas up to 120 s in the past still carry positive
// timestamps.
constexpr double now = 1'000'000.0;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Defaults to session "s", the ID that running() marks as running; leaving the weight out makes
// the raw token count the amount used.
ActivityTokenDelta delta(double at, int64_t tokens, std::optional<double> weighted = std::nullopt,
                         const std::string &session = "s")
{
    return ActivityTokenDelta {session, at, tokens, weighted};
}

// One running session, so every update below reports one running task.
ProviderActivityReading running(std::vector<ActivityTokenDelta> deltas)
{
    ProviderActivityReading reading;
    reading.runningSessionIDs = {"s"};
    reading.tokenDeltas = std::move(deltas);
    return reading;
}

// Sets only the count and the two rates; the note, pause flag, event time and inference flag stay
// at their defaults.
ProviderActivityState withRates(int tasks, std::optional<double> tokens, std::optional<double> quota)
{
    ProviderActivityState state;
    state.runningTaskCount = tasks;
    state.tokensPerSecond = tokens;
    state.quotaPercentPerMinute = quota;
    return state;
}

} // namespace

TEST(ProviderActivityEstimatorTest, AcceptsDeltasWithinTheWindowAndLimits)
{
    struct Case
    {
        const char *name;
        ActivityTokenDelta delta;
        std::optional<double> rate;
    } cases[] = {
        {"2,000 weighted now", delta(now, 1, 2000.0), 100.0},
        {"raw tokens without weight", delta(now, 2000), 100.0},
        {"weight 0 with raw tokens", delta(now, 500, 0.0), std::nullopt},
        {"no weight and no tokens", delta(now, 0), std::nullopt},
        {"no weight and negative tokens", delta(now, -5), std::nullopt},
        {"exactly the largest value", delta(now, 1, 1e9), 5e7},
        {"above the largest value", delta(now, 1, 1e9 + 1), std::nullopt},
        {"at the cutoff", delta(now - 120, 1, 2000.0), std::nullopt},
        {"2 s ahead weighs fully", delta(now + 2, 1, 2000.0), 100.0},
        {"beyond 2 s ahead", delta(now + 2.001, 1, 2000.0), std::nullopt},
        {"NaN weight", delta(now, 1, notANumber), std::nullopt},
        {"tiny sum rounds to nothing", delta(now, 1, 0.5), std::nullopt},
    };
    // A fresh estimator per case keeps earlier samples out of the rate; the task count stays 1
    // even when the delta is rejected.
    for (const Case &c : cases) {
        ProviderActivityEstimator estimator(20);
        const ProviderActivityState state = estimator.update(running({c.delta}), now);
        EXPECT_EQ(state.tokensPerSecond, c.rate) << c.name;
        EXPECT_EQ(state.runningTaskCount, 1) << c.name;
    }
}

TEST(ProviderActivityEstimatorTest, DecaysAndCountsARepeatedDeltaOnce)
{
    ProviderActivityEstimator estimator(20);
    const ActivityTokenDelta burst = delta(now, 10, 2000.0);
    // The same delta twice in one reading is stored once, so the rate is 100, not 200.
    EXPECT_EQ(estimator.update(running({burst, burst}), now).tokensPerSecond, 100.0);
    // Reported again 20 s later: still one sample, decayed by e.
    EXPECT_EQ(estimator.update(running({burst}), now + 20).tokensPerSecond, 36.8);
    // The decayed rate, 100 / e ≈ 36.79, is expected as 36.8, and the repeated report must not add
    // a second sample.
    EXPECT_EQ(estimator.samples().size(), 1u);

    // Differing only in the weight (absent against present) makes two samples.
    ProviderActivityEstimator other(20);
    other.update(running({delta(now, 10), delta(now, 10, 10.0)}), now);
    EXPECT_EQ(other.samples().size(), 2u);
}

// The 1,100 deltas step back 1 ms each and stay inside the window. Only 1,024 are kept, the last
// ones in input order, so the first kept is deltas[1100 - 1024] = deltas[76], although later
// entries carry older times.
TEST(ProviderActivityEstimatorTest, KeepsTheLastAcceptedWhenOverTheCap)
{
    ProviderActivityEstimator estimator(20);
    std::vector<ActivityTokenDelta> deltas;
    for (int i = 0; i < 1100; ++i)
        deltas.push_back(delta(now - 0.001 * i, 1, 1.0));
    estimator.update(running(deltas), now);
    ASSERT_EQ(estimator.samples().size(), 1024u);
    EXPECT_EQ(estimator.samples().front(), deltas[76]);
    EXPECT_EQ(estimator.samples().back(), deltas.back());
}

TEST(ProviderActivityEstimatorTest, NothingRunningEmptiesTheHistoryAndKeepsTheReadingsNote)
{
    ProviderActivityEstimator estimator(20);
    estimator.update(running({delta(now, 1, 2000.0)}), now);

    // An idle reading has no running session IDs. Its deltas are discarded along with the history,
    // while its note, last event time and pause flag pass into the state.
    ProviderActivityReading idle;
    idle.tokenDeltas = {delta(now, 1, 5000.0)};
    idle.statusNote = "任务状态待更新";
    idle.lastTaskEventAt = now - 5;
    idle.isPaused = true;
    const ProviderActivityState state = estimator.update(idle, now);
    EXPECT_TRUE(estimator.samples().empty());
    EXPECT_EQ(state.runningTaskCount, 0);
    EXPECT_FALSE(state.tokensPerSecond);
    EXPECT_EQ(state.statusNote, "任务状态待更新");
    EXPECT_EQ(state.lastTaskEventAt, now - 5);
    EXPECT_TRUE(state.isPaused);

    // A later task starts from nothing.
    EXPECT_FALSE(estimator.update(running({}), now + 1).tokensPerSecond);
}

// The period in seconds is none when nothing runs and 12 when tasks run without a usable rate. It
// shrinks with the token rate: 11 at 1 token/s, 6 at 100, 4 at 400, and 2 from 2,500 up. Quota
// rates have their own scale, 0.5 %/min giving 6 and 12.5 giving 2. The quota rate is used when
// the token rate is absent, negative or NaN.
TEST(ProviderActivityStateTest, RotationPeriodFollowsTheRate)
{
    struct Case
    {
        const char *name;
        ProviderActivityState state;
        std::optional<double> period;
    } cases[] = {
        {"nothing running", withRates(0, 500.0, 2.0), std::nullopt},
        {"no rates", withRates(1, std::nullopt, std::nullopt), 12.0},
        {"a tenth of a token", withRates(1, 0.1, std::nullopt), 11.5},
        {"one token", withRates(1, 1, std::nullopt), 11.0},
        {"ten tokens", withRates(1, 10, std::nullopt), 9.0},
        {"a hundred tokens", withRates(1, 100, std::nullopt), 6.0},
        {"four hundred tokens", withRates(1, 400, std::nullopt), 4.0},
        {"1600 tokens", withRates(1, 1600, std::nullopt), 2.5},
        {"2500 tokens", withRates(1, 2500, std::nullopt), 2.0},
        {"tokens past the fastest", withRates(1, 1e9, std::nullopt), 2.0},
        {"tokens near zero", withRates(1, 1e-300, std::nullopt), 12.0},
        {"slow quota", withRates(1, std::nullopt, 0.05), 9.0},
        {"half a percent", withRates(1, std::nullopt, 0.5), 6.0},
        {"two percent", withRates(1, std::nullopt, 2), 4.0},
        {"fast quota", withRates(1, std::nullopt, 12.5), 2.0},
        {"negative tokens use the quota", withRates(1, -5, 0.5), 6.0},
        {"tokens not a number use the quota", withRates(1, notANumber, 0.5), 6.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.state.rotationDuration(), c.period) << c.name;
}

// The note shows when nothing runs but not while tasks run. A rate of 9.96 prints with one decimal
// as 10.0, 10.04 prints whole as 10, and 0.125 %/min prints as 0.12. A token rate is shown instead
// of a quota rate. An inferred state has its own prefix, and NaN rates read as waiting for counts.
TEST(ProviderActivityStateTest, TooltipTexts)
{
    ProviderActivityState noted;
    noted.statusNote = "等待授权或输入";
    ProviderActivityState noteWhileRunning = withRates(1, std::nullopt, std::nullopt);
    noteWhileRunning.statusNote = "任务状态待更新";
    noteWhileRunning.isPaused = true;
    ProviderActivityState inferred = withRates(1, std::nullopt, 0.125);
    inferred.isInferredFromQuota = true;

    struct Case
    {
        const char *name;
        ProviderActivityState state;
        const char *text;
    } cases[] = {
        {"idle", ProviderActivityState(), "空闲"},
        {"note alone", noted, "等待授权或输入"},
        {"note while running", noteWhileRunning, "正在运行 · 等待用量计数"},
        {"several running without counts", withRates(3, std::nullopt, std::nullopt), "3 个任务正在运行 · 等待用量计数"},
        {"output rate rounded to one decimal", withRates(1, 9.96, std::nullopt),
         "正在运行 · 近期约 10.0 token/s（按输出折算）"},
        {"output rate rounded to whole", withRates(2, 10.04, 1.0),
         "2 个任务正在运行 · 近期约 10 token/s（按输出折算）"},
        {"small output rate", withRates(1, 0.4, std::nullopt), "正在运行 · 近期约 0.4 token/s（按输出折算）"},
        {"quota rate", withRates(1, std::nullopt, 0.125), "正在运行 · 约 0.12%/分"},
        {"inferred from quota", inferred, "近期额度消耗估计 · 约 0.12%/分"},
        {"rates not numbers", withRates(1, notANumber, notANumber), "正在运行 · 等待用量计数"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.helpText(), c.text);
    }
}

// The quota rate is sampled at 5000. An idle state with a positive rate becomes one inferred task.
// A zero or NaN rate, a pause, or a local event at the sample start keeps it idle; an earlier
// event does not. A running state without a token rate takes the quota rate but keeps its count
// and is not marked inferred. A token rate keeps the quota out.
TEST(ProviderActivityStateTest, QuotaMerge)
{
    constexpr double sampled = 5000.0;
    ProviderActivityState paused;
    paused.isPaused = true;
    ProviderActivityState eventAtSample;
    eventAtSample.lastTaskEventAt = sampled;
    ProviderActivityState eventBefore;
    eventBefore.lastTaskEventAt = sampled - 1;
    eventBefore.statusNote = "任务状态待更新";
    ProviderActivityState inferredBefore = withRates(1, std::nullopt, 0.3);
    inferredBefore.isInferredFromQuota = true;

    struct Case
    {
        const char *name;
        ProviderActivityState state;
        double rate;
        int tasks;
        std::optional<double> quota;
        bool inferred;
    } cases[] = {
        {"idle infers one task", ProviderActivityState(), 0.5, 1, 0.5, true},
        {"not a positive rate", ProviderActivityState(), 0.0, 0, std::nullopt, false},
        {"NaN rate", ProviderActivityState(), notANumber, 0, std::nullopt, false},
        {"paused stays", paused, 0.5, 0, std::nullopt, false},
        {"local event at the sample start", eventAtSample, 0.5, 0, std::nullopt, false},
        {"local event before the sample", eventBefore, 0.5, 1, 0.5, true},
        {"running without a token rate", withRates(2, std::nullopt, std::nullopt), 0.5, 2, 0.5, false},
        {"token rate wins", withRates(2, 40.0, std::nullopt), 0.5, 2, std::nullopt, false},
        {"inferred keeps its flag", inferredBefore, 0.7, 1, 0.7, true},
    };
    for (const Case &c : cases) {
        const ProviderActivityState merged = c.state.mergingQuotaEstimate(c.rate, sampled);
        EXPECT_EQ(merged.runningTaskCount, c.tasks) << c.name;
        EXPECT_EQ(merged.quotaPercentPerMinute, c.quota) << c.name;
        EXPECT_EQ(merged.isInferredFromQuota, c.inferred) << c.name;
        // An idle state turned into an inferred run loses its note, as the eventBefore case
        // checks.
        if (c.inferred && c.state.runningTaskCount == 0) {
            EXPECT_FALSE(merged.statusNote) << c.name;
        }
    }
}

// Equality compares the rates as doubles, so a NaN rate makes a state unequal to itself, while two
// default pairs are equal.
TEST(ProviderActivityStateTest, NaNNeverEqualsItself)
{
    const ProviderActivityState state = withRates(1, notANumber, std::nullopt);
    EXPECT_FALSE(state == state);
    EXPECT_EQ(ProviderActivityPair(), ProviderActivityPair());
}
