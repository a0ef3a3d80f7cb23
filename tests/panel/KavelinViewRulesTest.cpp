/*
 * Checks the panel's pure rules: which measured heights it takes, when cards scroll and how tall
 * their area is, the panel width, which Claude actions show, the source description, the refresh
 * flag and the clock input.
 */
#include "panel/KavelinViewRules.h"

#include <gtest/gtest.h>

// Heights are rounded up and taken only when they change; anything at or below zero is ignored.
// 212.2 gives 213, 212.9 after 213 gives nothing, 213.1 gives 214, and a drop to 100 is taken.
TEST(KavelinViewRulesTest, HeightsAreTakenRoundedUpAndOnlyWhenTheyMove)
{
    const struct
    {
        double measured;
        double last;
        std::optional<double> taken;
    } cases[] = {
        {0, 0, std::nullopt}, {-4, 0, std::nullopt},      {212.2, 0, 213}, {212.9, 213, std::nullopt},
        {213.1, 213, 214},    {213.0, 213, std::nullopt}, {100, 213, 100}, {0.2, 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KavelinViewRules::heightToTake(c.measured, c.last), c.taken) << c.measured << " after " << c.last;
}

// The limit is 360 normally and 340 in compact mode; above it the cards scroll and their area is
// capped at the limit.
TEST(KavelinViewRulesTest, CardsScrollOnlyAboveTheLimit)
{
    const struct
    {
        double height;
        bool compact;
        bool scrolls;
        double area;
    } cases[] = {
        {360, false, false, 360}, {361, false, true, 360}, {340, true, false, 340},
        {341, true, true, 340},   {200, true, false, 200}, {500, false, true, 360},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KavelinViewRules::cardsScroll(c.height, c.compact), c.scrolls) << c.height;
        EXPECT_EQ(KavelinViewRules::cardAreaHeight(c.height, c.compact), c.area) << c.height;
    }
    EXPECT_EQ(KavelinViewRules::panelWidth(false), 340);
    EXPECT_EQ(KavelinViewRules::panelWidth(true), 320);
}

TEST(KavelinViewRulesTest, ClaudeActionsAndSource)
{
    // Connect is offered only when the first flag is set and the second is not.
    EXPECT_FALSE(KavelinViewRules::offersClaudeConnect(false, false));
    EXPECT_FALSE(KavelinViewRules::offersClaudeConnect(false, true));
    EXPECT_TRUE(KavelinViewRules::offersClaudeConnect(true, false));
    EXPECT_FALSE(KavelinViewRules::offersClaudeConnect(true, true));
    EXPECT_TRUE(KavelinViewRules::offersClaudeLogin(true));
    EXPECT_FALSE(KavelinViewRules::offersClaudeLogin(false));
    EXPECT_EQ(KavelinViewRules::claudeSourceDescription(true), QStringLiteral("Claude Code 状态栏回调"));
    EXPECT_EQ(KavelinViewRules::claudeSourceDescription(false), QStringLiteral("官方 Claude Code 服务端实时额度"));

    ProviderState codex, claude;
    // The panel is refreshing while either provider is loading.
    EXPECT_FALSE(KavelinViewRules::isRefreshing(codex, claude));
    claude.isLoading = true;
    EXPECT_TRUE(KavelinViewRules::isRefreshing(codex, claude));
    codex.isLoading = true;
    EXPECT_TRUE(KavelinViewRules::isRefreshing(codex, claude));

    codex.name = QStringLiteral("Codex");
    // The panel clock runs in regular mode, unlike the edge's compact mode, and keeps Codex first.
    const auto input = KavelinViewRules::clockInput(true, codex, claude);
    EXPECT_EQ(input.mode, WidgetClock::Mode::regular);
    ASSERT_EQ(input.providers.size(), 2);
    EXPECT_EQ(input.providers[0].name, QStringLiteral("Codex"));
    EXPECT_EQ(KavelinViewRules::clockInput(false, codex, claude).mode, WidgetClock::Mode::stopped);
}
