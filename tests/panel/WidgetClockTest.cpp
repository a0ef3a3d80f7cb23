/*
 * Tests WidgetClock, which holds a published `now` and arms at most one timer for its next tick,
 * depending on an Input made of a mode and the provider states. Input equality counts only the
 * fields the views render. nextTickAfter chooses when the next tick falls. restart reads the
 * clock, emits nowChanged and arms a tick that carries a ticket, and deliverTick acts only on the
 * ticket still pending. FakeTime supplies a clock that moves only when it is set by hand.
 * SystemEvents wake and clock-change notifications make a running clock ask again for its next
 * tick.
 */
#include "panel/WidgetClock.h"
#include "platform/SystemEvents.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

using Mode = WidgetClock::Mode;

// One five_hour window at the given used percentage, resetting an hour after the real current
// time.
ProviderState provider(const QString &name, double usedPercent)
{
    ProviderState state;
    state.name = name;
    QuotaWindow window;
    window.id = QStringLiteral("five_hour");
    window.name = QStringLiteral("5 小时");
    window.usedPercent = usedPercent;
    window.resetsAt = Date::now().addingSeconds(3600);
    state.windows = {window};
    return state;
}

// A clock whose time only moves when the test says so.
struct FakeTime
{
    // Starts at the real time so that a real timer armed from it behaves normally; tests then move
    // it by assignment.
    Date now = Date::now();
    Clock clock() const
    {
        // The lambda captures `this`, so the FakeTime must outlive any WidgetClock that holds the
        // returned clock.
        return [this] { return now; };
    }
};

} // namespace

TEST(WidgetClockTest, InputsCompareOnlyWhatTheViewsShow)
{
    const ProviderState base = provider(QStringLiteral("Codex"), 40);
    const WidgetClock::Input reference(Mode::regular, {base});

    // Update time, message, loading state and reset credits leave inputs equal. Used percent,
    // reset time and name make them differ.
    const struct
    {
        const char *name;
        std::function<void(ProviderState &)> change;
        bool equal;
    } cases[] = {
        {"update time", [](ProviderState &s) { s.updatedAt = Date::now(); }, true},
        {"message", [](ProviderState &s) { s.message = QStringLiteral("同步失败"); }, true},
        {"loading", [](ProviderState &s) { s.isLoading = true; }, true},
        {"reset credits", [](ProviderState &s) { s.resetCreditCount = 2; }, true},
        {"used percent", [](ProviderState &s) { s.windows[0].usedPercent = 41; }, false},
        {"reset time", [](ProviderState &s) { s.windows[0].resetsAt = s.windows[0].resetsAt->addingSeconds(1); },
         false},
        {"name", [](ProviderState &s) { s.name = QStringLiteral("Claude"); }, false},
    };
    for (const auto &c : cases) {
        ProviderState changed = base;
        c.change(changed);
        // Each case copies base and changes a single field, so any difference from reference comes
        // from that field alone.
        EXPECT_EQ(WidgetClock::Input(Mode::regular, {changed}) == reference, c.equal) << c.name;
    }
    // The mode and the number of providers also take part in equality.
    EXPECT_NE(WidgetClock::Input(Mode::compact, {base}), reference);
    EXPECT_NE(WidgetClock::Input(Mode::regular, {base, base}), reference);
    // A default Input equals a stopped one with no providers.
    EXPECT_EQ(WidgetClock::Input(), WidgetClock::Input(Mode::stopped, {}));
}

TEST(WidgetClockTest, NextTickFollowsTheMode)
{
    const Date now = Date::now();
    const auto inThreeHours = [now](const QList<ProviderState> &, Date) { return now.addingSeconds(3 * 3600); };
    const auto never = [](const QList<ProviderState> &, Date) { return std::optional<Date>(); };
    const auto alreadyDue = [now](const QList<ProviderState> &, Date) { return now; };
    const QList<ProviderState> providers {provider(QStringLiteral("Codex"), 10)};

    // Regular mode ticks one second after now whatever nextUpdate says. Compact mode uses the
    // callback's answer only when it lies strictly after now, so `alreadyDue` gives no tick.
    // Stopped mode never ticks.
    const struct
    {
        const char *name;
        Mode mode;
        WidgetClock::NextUpdate nextUpdate;
        std::optional<Date> tick;
    } cases[] = {
        {"stopped", Mode::stopped, inThreeHours, std::nullopt},
        {"regular", Mode::regular, never, now.addingSeconds(1.0)},
        {"compact", Mode::compact, inThreeHours, now.addingSeconds(3 * 3600)},
        {"compact, nothing due", Mode::compact, never, std::nullopt},
        {"compact, not after now", Mode::compact, alreadyDue, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WidgetClock::nextTickAfter(WidgetClock::Input(c.mode, providers), now, c.nextUpdate), c.tick)
            << c.name;
}

TEST(WidgetClockTest, RestartPublishesNowAndArmsOneTick)
{
    FakeTime time;
    const Date created = time.now;
    WidgetClock clock({time.clock(), {}});
    int published = 0;
    QObject::connect(&clock, &WidgetClock::nowChanged, [&] { ++published; });
    // A fresh clock reads its clock once on construction and starts stopped, so no tick is armed.
    EXPECT_EQ(clock.now(), created);
    EXPECT_FALSE(clock.nextTick().has_value());

    // Stopped: nothing is published and no tick is armed.
    time.now = created.addingSeconds(5);
    clock.restart();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(clock.now(), created);

    clock.setInput({Mode::regular, {provider(QStringLiteral("Codex"), 10)}});
    clock.restart();
    // In regular mode restart reads the fake clock (created plus 5 s), emits nowChanged once and
    // arms the tick one second later.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(clock.now(), time.now);
    EXPECT_EQ(clock.nextTick(), time.now.addingSeconds(1.0));

    // Compact mode with nothing that will change: published once, no timer.
    clock.setInput({Mode::compact, {}});
    clock.restart();
    EXPECT_EQ(published, 2);
    EXPECT_FALSE(clock.nextTick().has_value());
    // An empty pendingTicket means no timer is waiting at all, not only that no tick time is
    // known.
    EXPECT_FALSE(clock.pendingTicket().has_value());

    // Stopping drops the tick and keeps `now`.
    clock.setInput({Mode::regular, {}});
    clock.restart();
    const Date lastNow = clock.now();
    time.now = lastNow.addingSeconds(30);
    // setStoppedInput alone changes nothing; the tick is dropped only by the restart that follows.
    clock.setStoppedInput();
    clock.restart();
    EXPECT_EQ(clock.now(), lastNow);
    EXPECT_FALSE(clock.nextTick().has_value());
}

TEST(WidgetClockTest, OnlyTheTickStillPendingRestartsTheClock)
{
    FakeTime time;
    WidgetClock clock({time.clock(), {}});
    clock.setInput({Mode::regular, {}});
    clock.restart();
    // Every restart issues a new ticket, so the ticket from the first restart is now outdated.
    const quint64 replaced = *clock.pendingTicket();
    time.now = time.now.addingSeconds(0.5);
    clock.restart();
    const quint64 current = *clock.pendingTicket();
    EXPECT_NE(replaced, current);

    time.now = time.now.addingSeconds(0.5);
    const Date before = clock.now();
    // The outdated ticket is ignored: `now` is unchanged and the current ticket stays pending.
    clock.deliverTick(replaced);
    EXPECT_EQ(clock.now(), before);
    EXPECT_EQ(clock.pendingTicket(), current);
    // The current ticket reads the clock, which has moved a full second since the first restart.
    clock.deliverTick(current);
    EXPECT_EQ(clock.now(), time.now);

    // A tick delivered after the clock stopped changes nothing either.
    const quint64 last = *clock.pendingTicket();
    clock.setStoppedInput();
    clock.restart();
    time.now = time.now.addingSeconds(1);
    clock.deliverTick(last);
    // Because restart while stopped cleared the pending tick, the late ticket no longer matches
    // and `now` stays behind the fake clock.
    EXPECT_NE(clock.now(), time.now);
}

TEST(WidgetClockTest, ArmedTimerFiresAfterOneSecond)
{
    FakeTime time;
    WidgetClock clock({time.clock(), {}});
    // A wall clock set meanwhile restarts the clock early, which is right too.
    int clockChanges = 0;
    QObject::connect(&SystemEvents::instance(), &SystemEvents::systemClockChanged, [&] { ++clockChanges; });
    clock.setInput({Mode::regular, {}});
    clock.restart();
    int published = 0;
    QObject::connect(&clock, &WidgetClock::nowChanged, [&] { ++published; });
    QElapsedTimer elapsed;
    elapsed.start();
    time.now = time.now.addingSeconds(1);
    // Runs the event loop so that the real one-second timer can fire.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return published > 0; }));
    // The lower bound holds only if no wall-clock change caused an early restart; 990 ms allows 10
    // ms below the full second.
    if (clockChanges == 0) {
        EXPECT_GE(elapsed.elapsed(), 990);
    }
    EXPECT_EQ(clock.now(), time.now);
    EXPECT_EQ(clock.nextTick(), time.now.addingSeconds(1));
}

TEST(WidgetClockTest, WakeAndClockChangeRecomputeAPendingTick)
{
    FakeTime time;
    int asked = 0;
    // Counts each call and answers three hours after the time it is given.
    WidgetClock clock({time.clock(), [&](const QList<ProviderState> &, Date after) {
                           ++asked;
                           return after.addingSeconds(3 * 3600);
                       }});
    clock.setInput({Mode::compact, {provider(QStringLiteral("Claude"), 50)}});
    clock.restart();
    EXPECT_EQ(clock.nextTick(), time.now.addingSeconds(3 * 3600));

    time.now = time.now.addingSeconds(600);
    SystemEvents::instance().notifySleepChange(false);
    // Waking from sleep makes the clock ask again (the second call), so the tick moves to three
    // hours after the advanced time.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return asked == 2; }));
    EXPECT_EQ(clock.nextTick(), time.now.addingSeconds(3 * 3600));

    // Turning the clock back two hours and reporting a clock change leads to a third call and
    // publishes the earlier time.
    time.now = time.now.addingSeconds(-7200);
    SystemEvents::instance().notifyClockChanged();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return asked == 3; }));
    EXPECT_EQ(clock.now(), time.now);

    // Going to sleep changes nothing; a stopped clock ignores wake.
    SystemEvents::instance().notifySleepChange(true);
    clock.setStoppedInput();
    clock.restart();
    SystemEvents::instance().notifySleepChange(false);
    QCoreApplication::processEvents();
    // The stopped clock did not ask again on wake, so the count stays at 3.
    EXPECT_EQ(asked, 3);
    // The notifier keeps watching for clock changes even though this clock has stopped.
    EXPECT_TRUE(SystemEvents::instance().watchesClockChanges());
}
