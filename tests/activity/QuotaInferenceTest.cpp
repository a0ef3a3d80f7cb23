/*
 * Tests a quota activity estimator and the inference layer that wraps it. The tests feed provider
 * readings stamped at offsets from a whole-second base time. The estimator tests check how a
 * rising used percentage becomes a percent-per-minute rate, when that rate expires, which earlier
 * point it is measured from, which changes break the series, and which quota window a reading
 * contributes. The inference tests check which readings are taken in at all, how local pause and
 * task-end states interrupt the rate, and how ending a lease drops only an estimate that has
 * reached its expiry. A single five-hour window helper drives most cases.
 */
#include "activity/QuotaInference.h"

#include <gtest/gtest.h>

namespace {

// Times relative to a base taken from the clock, so the cases hold on any day.
const Date base = Date(std::floor(Date::now().secondsSince1970()));

// Returns the base moved by the given seconds; negative offsets lie before it.
Date at(double seconds)
{
    return base.addingSeconds(seconds);
}

// A quota window at the given used percentage. It has an optional reset time, counted from the
// base, and an optional duration in seconds. With neither, resetsAt stays unset and the duration
// stays empty, as for the spend-limit window in WindowChoice.
QuotaWindow window(const QString &id, double used, std::optional<double> resetIn = std::nullopt,
                   std::optional<double> duration = std::nullopt)
{
    QuotaWindow w;
    w.id = id;
    w.usedPercent = used;
    if (resetIn)
        w.resetsAt = at(*resetIn);
    w.durationSeconds = duration;
    return w;
}

// A reading stamped at the given offset. The default name is the one shared by the five-hour
// helper's readings, so passing another name makes the reading belong to a different series.
ProviderState reading(double updated, QList<QuotaWindow> windows, const QString &name = QStringLiteral("Claude"))
{
    ProviderState state;
    state.name = name;
    state.windows = std::move(windows);
    state.updatedAt = at(updated);
    return state;
}

// One five-hour window with a duration of 18000 s, at `fiveHourUsed` percent, resetting 10000 s
// after the base unless told otherwise.
ProviderState claude(double updated, double fiveHourUsed, double resetIn = 10000)
{
    return reading(updated, {window(QStringLiteral("five_hour"), fiveHourUsed, resetIn, 18000)});
}

TEST(QuotaActivityEstimatorTest, RisingReadingsGiveTheRateFromTheBaseline)
{
    QuotaActivityEstimator estimator;
    // A first reading only sets the baseline, so there is no rate yet.
    EXPECT_FALSE(estimator.observe(claude(0, 40), at(0)));
    // A rise from 40 to 42 percent over 60 s is 2 percent per minute. Expiry is 300 s after the
    // newer reading, at 360, which comes before the reset at 10000.
    const auto estimate = estimator.observe(claude(60, 42), at(60));
    ASSERT_TRUE(estimate);
    EXPECT_DOUBLE_EQ(estimate->percentPerMinute, 2.0);
    EXPECT_EQ(estimate->sampledFrom, at(0));
    EXPECT_EQ(estimate->expiresAt, at(360));

    // An unchanged reading keeps the rate until it expires.
    EXPECT_EQ(estimator.observe(claude(120, 42), at(120)), estimate);
    // At 361 the expiry at 360 has passed, so the unchanged reading gives nothing.
    EXPECT_FALSE(estimator.observe(claude(361, 42), at(361)));
}

TEST(QuotaActivityEstimatorTest, ExpiryIsTheEarlierOfFiveMinutesAndTheReset)
{
    QuotaActivityEstimator estimator;
    estimator.observe(claude(0, 40, 100), at(0));
    const auto estimate = estimator.observe(claude(60, 42, 100), at(60));
    ASSERT_TRUE(estimate);
    // The reset lies 100 s after the base, before 60 + 300 = 360, so the expiry is capped at 100.
    EXPECT_EQ(estimate->expiresAt, at(100));
}

TEST(QuotaActivityEstimatorTest, BaselineIsTheLatestRiseOfThreePoints)
{
    QuotaActivityEstimator estimator;
    estimator.observe(claude(0, 10), at(0));
    estimator.observe(claude(30, 11), at(30));
    estimator.observe(claude(60, 14), at(60));
    const auto estimate = estimator.observe(claude(90, 15), at(90));
    ASSERT_TRUE(estimate);
    // 15 - 3 = 12: the newest point at or below it is 11 at 30 s.
    EXPECT_EQ(estimate->sampledFrom, at(30));
    // The rise is 15 - 11 = 4 percent over 90 - 30 = 60 s, which is 4 percent per minute.
    EXPECT_DOUBLE_EQ(estimate->percentPerMinute, 4.0 * 60 / 60);
}

struct BreakCase
{
    const char *name;
    ProviderState second;
    Date now;
};

TEST(QuotaActivityEstimatorTest, SeriesBreaksAndGapsDropTheEstimate)
{
    // Each second reading follows a rate already established at 60 s and must break the series.
    // The breaks are a gap of 4 s or 301 s, a lower percentage, a reset 10000 s later, another
    // provider name, or another window duration.
    const BreakCase cases[] = {
        {"rise after 4 s", claude(64, 43), at(64)},
        {"rise after 301 s", claude(361, 43), at(361)},
        {"usage fell", claude(120, 30), at(120)},
        {"reset time moved", claude(120, 43, 20000), at(120)},
        {"other provider", reading(120, {window(QStringLiteral("five_hour"), 43, 10000, 18000)}, "Codex"), at(120)},
        {"other duration", reading(120, {window(QStringLiteral("five_hour"), 43, 10000, 3600)}), at(120)},
    };
    for (const BreakCase &c : cases) {
        SCOPED_TRACE(c.name);
        QuotaActivityEstimator estimator;
        estimator.observe(claude(0, 40), at(0));
        ASSERT_TRUE(estimator.observe(claude(60, 42), at(60)));
        EXPECT_FALSE(estimator.observe(c.second, c.now));
        EXPECT_FALSE(estimator.lastPositive());
        // The breaking reading starts a new series holding only itself, and the last positive
        // estimate is cleared with it.
        EXPECT_EQ(estimator.recent().size(), 1u);
    }
}

TEST(QuotaActivityEstimatorTest, ReadingsThatCannotBeUsed)
{
    QuotaActivityEstimator estimator;
    estimator.observe(claude(0, 40), at(0));
    // From the future, and exactly 300 s old: no estimate (its expiry would not lie ahead).
    EXPECT_FALSE(estimator.observe(claude(70, 42), at(68)));
    // A fresh reading at 100 becomes the baseline for the stale case below.
    estimator.observe(claude(100, 40), at(100));
    // Seen at 460, the reading stamped 160 would expire at 160 + 300 = 460, which is not ahead of
    // now.
    EXPECT_FALSE(estimator.observe(claude(160, 42), at(460)));

    // The clock set back resets everything.
    QuotaActivityEstimator back;
    back.observe(claude(0, 40), at(10));
    // Now at 5 lies before the previous observation at 10.
    EXPECT_FALSE(back.observe(claude(60, 42), at(5)));
    EXPECT_TRUE(back.recent().empty());
}

TEST(QuotaActivityEstimatorTest, ResetAnchorStaysForTheWholeSeries)
{
    QuotaActivityEstimator estimator;
    // The reset time drifts 0.5 s per reading: the third reading is 1.0 s off the anchor, the fourth 1.5 s.
    estimator.observe(claude(0, 40, 10000), at(0));
    EXPECT_TRUE(estimator.observe(claude(30, 41, 10000.5), at(30)));
    EXPECT_TRUE(estimator.observe(claude(60, 42, 10001), at(60)));
    // Drift is measured against the first reading's reset time, not against the previous reading.
    // At 1.0 s off the series holds; at 1.5 s it breaks.
    EXPECT_FALSE(estimator.observe(claude(90, 43, 10001.5), at(90)));
}

TEST(QuotaActivityEstimatorTest, WindowChoice)
{
    const Date now = at(0);
    // Gives the id of the window the estimator picks from a reading stamped at now, or "none".
    const auto chosen = [&](QList<QuotaWindow> windows) {
        const auto w = QuotaActivityEstimator::selectedWindow(reading(0, std::move(windows)), now);
        return w ? w->id : QStringLiteral("none");
    };
    const QuotaWindow spend = window(QStringLiteral("spend_limit"), 10);
    // Both windows are usable, and the five-hour one wins although it is listed second.
    EXPECT_EQ(chosen({window("seven_day", 10, 600000, 604800), window("five_hour", 10, 1000, 18000)}), "five_hour");
    // A five-hour window at 120 percent is passed over for the seven-day one.
    EXPECT_EQ(chosen({window("five_hour", 120, 1000, 18000), window("seven_day", 10, 600000, 604800)}), "seven_day");
    // A reset 1 s in the past rules out the five-hour window.
    EXPECT_EQ(chosen({window("five_hour", 10, -1, 18000), window("seven_day", 10, 600000, 604800)}), "seven_day");
    // The spend-limit window has no reset and no duration and is not chosen.
    EXPECT_EQ(chosen({spend}), "none");
    EXPECT_EQ(chosen({window("codex.secondary", 5, 600000, 604800), window("codex.primary", 18, 1000, 18000)}),
              "codex.primary");
    // With the primary id appearing twice, the choice falls to the secondary window.
    EXPECT_EQ(chosen({window("codex.primary", 5, 1000, 18000), window("codex.primary", 6, 1000, 18000),
                      window("codex.secondary", 5, 600000, 604800)}),
              "codex.secondary");
    // The primary window is chosen here although it has no reset or duration, unlike the
    // spend-limit window above.
    EXPECT_EQ(chosen({window("other.secondary", 5), window("other.primary", 5)}), "other.primary");
    QuotaWindow future = window("five_hour", 10, 1000, 18000);
    // A cycle start 5 s after now rules the window out.
    future.cycleStartedAt = at(5);
    EXPECT_EQ(chosen({future}), "none");
}

TEST(QuotaInferenceTest, ReadingsAreTakenInOnlyWhenNewer)
{
    // A default-constructed local state counts as idle: not paused and no running tasks.
    const ProviderActivityState idle;
    QuotaInference inference;
    EXPECT_TRUE(inference.observe(claude(0, 40), idle, at(0)));
    // The update time equals that of the last accepted reading, so the reading is not newer and is
    // not taken in.
    EXPECT_FALSE(inference.observe(claude(0, 40), idle, at(1)));
    EXPECT_TRUE(inference.observe(claude(60, 42), idle, at(60)));
    ASSERT_TRUE(inference.estimate());

    // Without an update time, or from more than 2 s ahead: everything goes.
    ProviderState undated = claude(0, 40);
    undated.updatedAt.reset();
    // Copies of the inference let each branch below start from the same estimate.
    QuotaInference a = inference;
    EXPECT_TRUE(a.observe(undated, idle, at(70)));
    EXPECT_FALSE(a.estimate());
    EXPECT_FALSE(a.lastQuotaAt());
    QuotaInference b = inference;
    // Stamped 73 against a now of 70, the reading is 3 s ahead.
    EXPECT_TRUE(b.observe(claude(73, 43), idle, at(70)));
    EXPECT_FALSE(b.lastQuotaAt());
    // Exactly 2 s ahead is taken in but gives no estimate.
    QuotaInference c = inference;
    EXPECT_TRUE(c.observe(claude(72, 43), idle, at(70)));
    EXPECT_EQ(c.lastQuotaAt(), at(72));
    EXPECT_FALSE(c.estimate());
}

TEST(QuotaInferenceTest, PausesAndEndsOfWorkInterruptTheRate)
{
    QuotaInference inference;
    const ProviderActivityState idle;
    inference.observe(claude(0, 40), idle, at(0));
    inference.observe(claude(60, 42), idle, at(60));
    ASSERT_TRUE(inference.estimate());

    ProviderActivityState paused;
    paused.isPaused = true;
    // The pause takes its time from the last task event, at 90, which becomes the interruption
    // time.
    paused.lastTaskEventAt = at(90).secondsSince1970();
    EXPECT_TRUE(inference.observeLocal(paused));
    EXPECT_FALSE(inference.estimate());
    EXPECT_EQ(inference.lastInterruptionAt(), at(90));
    // A reading stamped before the interruption is ignored.
    EXPECT_FALSE(inference.observe(claude(85, 44), idle, at(95)));

    ProviderActivityState ended;
    ended.lastTaskEventAt = at(120).secondsSince1970();
    // A task end without a pause interrupts once. Observing the same state again reports no
    // change.
    EXPECT_TRUE(inference.observeLocal(ended));
    EXPECT_FALSE(inference.observeLocal(ended));
    ProviderActivityState running;
    running.runningTaskCount = 1;
    running.lastTaskEventAt = at(200).secondsSince1970();
    // One running task is not an end of work, so no interruption is reported.
    EXPECT_FALSE(inference.observeLocal(running));

    // A paused local state while a reading comes in drops the estimator.
    EXPECT_TRUE(inference.observe(claude(130, 44), paused, at(130)));
    EXPECT_FALSE(inference.estimate());
}

TEST(QuotaInferenceTest, EndLeaseDropsOnlyTheMatchingEstimate)
{
    QuotaInference inference;
    inference.observe(claude(0, 40), {}, at(0));
    inference.observe(claude(60, 42), {}, at(60));
    ASSERT_TRUE(inference.estimate());
    // The estimate expires at 360. Ending the lease at 359 keeps it; ending it at 360 drops it,
    // while the estimator's last positive estimate stays.
    EXPECT_FALSE(inference.endLease(at(359)));
    EXPECT_TRUE(inference.estimate());
    EXPECT_TRUE(inference.endLease(at(360)));
    EXPECT_FALSE(inference.estimate());
    EXPECT_TRUE(inference.estimator().lastPositive());
}

} // namespace
