// The Claude query schedule step by step: the regular rhythm, the waits after
// sign-in errors and refusals, and what a wall clock set back or forward does.
#include "quota/ClaudeQuerySchedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

// Every time in these tests is an offset in seconds from this fixed Date, so a row's steps and its
// expected times read as one timeline; negative offsets stand for a wall clock set back before it.
const Date origin = Date::fromSeconds(1'800'000'000);

// One step, at a time in seconds from `origin` as the wall clock read then.
// A success and a mode switch take no time; theirs only reads in order.
using Step = std::function<void(ClaudeQuerySchedule &)>;

// Turns an offset from `origin` into the Date the schedule is handed, as the wall clock read at
// that moment.
Date at(double seconds)
{
    return origin.addingSeconds(seconds);
}

Step start(double seconds)
{
    return [seconds](ClaudeQuerySchedule &s) { s.started(at(seconds)); };
}
// The seconds argument is ignored: a success takes no time and carries no time of its own, so the
// number only keeps the row's steps readable in time order.
Step succeed(double)
{
    return [](ClaudeQuerySchedule &s) { s.succeeded(); };
}
// The failure's time is what the wait counts from, e.g. a sign-in error at 3 s puts the next
// regular query at 3 + 300 = 303 s.
Step fail(double seconds, ClaudeUsageError::Case error)
{
    return [seconds, error](ClaudeQuerySchedule &s) { s.failed(error, at(seconds)); };
}
// The clock-change notice or a wake, with the clock now reading `seconds`.
Step clockSet(double seconds)
{
    // The schedule gets only the new reading, not the size of the step, so it must tell a set-back
    // or set-forward clock from an ordinary wake by itself.
    return [seconds](ClaudeQuerySchedule &s) { s.clockChanged(at(seconds)); };
}
Step modeSwitch(double)
{
    return [](ClaudeQuerySchedule &s) { s.readingModeChanged(); };
}

} // namespace

// Each row builds a fresh schedule, replays its steps in order, then asks whether a regular or
// forced query may start at `askAt`, and where the row gives one, checks the next regular query's
// time.
TEST(ClaudeQueryScheduleTest, WhenAQueryMayStart)
{
    using E = ClaudeUsageError;
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        double askAt;
        // A forced query, per these rows, needs only 5 s since the last start and may follow a
        // sign-in error, but a refusal's wait still holds it back.
        bool force;
        bool mayStart;
        // Where the next regular query lies, from `origin`, when the row says.
        std::optional<double> nextFetch;
    } cases[] = {
        {"a new schedule starts at once", {}, 0, false, true, std::nullopt},
        {"the regular query waits 65 s after the start", {start(0), succeed(2)}, 64.9, false, false, 65},
        {"and starts at 65 s", {start(0), succeed(2)}, 65, false, true, 65},
        {"forced 5 s after the start", {start(0), succeed(2)}, 5, true, true, 65},
        {"forced within 5 s", {start(0), succeed(2)}, 4.9, true, false, 65},
        {"another failure keeps the 65 s", {start(0), fail(3, E::timedOut)}, 64, false, false, 65},
        {"a sign-in error waits 300 s", {start(0), fail(3, E::signedOut)}, 302, false, false, 303},
        {"a forced query may follow a sign-in error",
         {start(0), fail(3, E::noSubscriptionLimits)},
         10,
         true,
         true,
         303},
        {"a refusal holds off a forced query", {start(0), fail(3, E::rateLimited)}, 302, true, false, 303},
        {"the timer starts it when the wait is over", {start(0), fail(3, E::serviceRejected)}, 303, false, true, 303},
        {"a second refusal waits 600 s",
         {start(0), fail(1, E::rateLimited), start(301), fail(302, E::rateLimited)},
         901,
         true,
         false,
         902},
        {"a success ends the refusal's hold",
         {start(0), fail(1, E::rateLimited), start(301), succeed(302)},
         306,
         true,
         true,
         366},
        {"a mode switch may query at once", {start(0), succeed(2), modeSwitch(10)}, 10, false, true, std::nullopt},
        {"but not during a refusal's wait", {start(0), fail(1, E::rateLimited), modeSwitch(10)}, 10, true, false, 301},

        // The clock set back an hour 30 s after a start.
        {"set back 1 h: the timer's query follows 65 s after the change",
         {start(0), succeed(2), clockSet(30 - 3600)},
         30 - 3600 + 65,
         false,
         true,
         30 - 3600 + 65},
        {"set back 1 h: not sooner",
         {start(0), succeed(2), clockSet(30 - 3600)},
         30 - 3600 + 64,
         false,
         false,
         30 - 3600 + 65},
        {"set back 1 h: a forced query 5 s after the change",
         {start(0), succeed(2), clockSet(30 - 3600)},
         30 - 3600 + 5,
         true,
         true,
         std::nullopt},
        {"set back 1 h: the 5 s floor counts from the change",
         {start(0), succeed(2), clockSet(30 - 3600)},
         30 - 3600 + 4,
         true,
         false,
         std::nullopt},
        {"set back 3 s: the rhythm is not stretched", {start(0), succeed(2), clockSet(30 - 3)}, 64, false, false, 65},
        {"set back 1 h during a refusal: the wait runs at most once more from now",
         {start(0), fail(1, E::rateLimited), start(301), fail(302, E::rateLimited), clockSet(400 - 3600)},
         400 - 3600 + 600,
         false,
         true,
         400 - 3600 + 600},
        {"set back 1 h during a refusal: a forced query stays held",
         {start(0), fail(1, E::rateLimited), clockSet(100 - 3600)},
         100 - 3600 + 299,
         true,
         false,
         100 - 3600 + 300},
        {"set back 1 h after a sign-in error",
         {start(0), fail(3, E::signedOut), clockSet(-3500)},
         -3200,
         false,
         true,
         -3200},

        // The clock set forward an hour: what is overdue starts at once.
        {"set forward 1 h: the overdue query starts", {start(0), succeed(2), clockSet(3630)}, 3630, false, true, 65},
        {"set forward 1 h: a refusal's wait is over",
         {start(0), fail(1, E::rateLimited), clockSet(3630)},
         3630,
         false,
         true,
         301},
        {"a wake without a step changes nothing",
         {start(0), fail(1, E::rateLimited), clockSet(100)},
         300,
         true,
         false,
         301},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new schedule for each row keeps one row's waits and refusal count from leaking into
        // the next.
        ClaudeQuerySchedule schedule;
        for (const Step &step : c.steps)
            step(schedule);
        // Worked example, "a success ends the refusal's hold": the second start is at 301 and the
        // success at 302 clears the hold, so a forced query at 306 (5 s after the start) may run
        // and the regular one falls at 301 + 65 = 366.
        EXPECT_EQ(schedule.mayStart(origin.addingSeconds(c.askAt), c.force), c.mayStart);
        // Rows with std::nullopt skip this check, for example right after a mode switch or after a
        // large set-back with a forced query.
        if (c.nextFetch) {
            // Exact double comparison holds because every expected value is a whole number of
            // seconds added to the same origin.
            EXPECT_EQ(schedule.nextFetch().timeIntervalSince(origin), *c.nextFetch);
        }
    }
}

// Six refusals in a row: the wait doubles from 300 s to 2400 s, then stays capped at 3600 s.
TEST(ClaudeQueryScheduleTest, RefusalsDoubleTheWaitUpToAnHourAndAClockStepKeepsTheDelay)
{
    ClaudeQuerySchedule schedule;
    double at = 0;
    for (const double wait : {300.0, 600.0, 1200.0, 2400.0, 3600.0, 3600.0}) {
        schedule.started(origin.addingSeconds(at));
        schedule.failed(ClaudeUsageError::rateLimited, origin.addingSeconds(at + 1));
        EXPECT_EQ(schedule.nextFetch().timeIntervalSince(origin), at + 1 + wait) << wait;
        // The next start falls exactly at the previous refusal's next query, e.g. start 0, fail 1,
        // next 301, so the second start is at 301.
        at += 1 + wait;
    }
    // A two-hour set-back must keep both the throttle and the capped delay rather than resetting
    // them.
    schedule.clockChanged(origin.addingSeconds(at - 7200));
    EXPECT_TRUE(schedule.isThrottled());
    EXPECT_EQ(schedule.retryDelay(), 3600.0);
    // One success clears the throttle and drops the delay back to the first 300 s.
    schedule.succeeded();
    EXPECT_FALSE(schedule.isThrottled());
    EXPECT_EQ(schedule.retryDelay(), 300.0);
}
