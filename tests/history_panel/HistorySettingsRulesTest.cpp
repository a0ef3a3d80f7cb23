/*
 * Tests HistorySettingsRules, which turns a chosen cleanup date into display texts, a deletion
 * cutoff instant and today's date, and decides whether deletion can be offered. The fixture pins
 * TZ to Asia/Shanghai, so the default local zone is fixed.
 */
#include "history_panel/HistorySettingsRules.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <time.h>

namespace {

class HistorySettingsRulesTest : public ::testing::Test
{
protected:
    // Members are constructed before SetUp, so calling tzset here makes the C runtime read the TZ
    // value the zone member has just set.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    TestSupport::ScopedEnvironment zone {"TZ", QByteArray("Asia/Shanghai")};
};

} // namespace

TEST_F(HistorySettingsRulesTest, TextsNameTheChosenDay)
{
    const QDate day(2024, 5, 14);
    EXPECT_EQ(HistorySettingsRules::cleanupDateText(day), QStringLiteral("2024/05/14"));
    EXPECT_EQ(HistorySettingsRules::confirmationTitle(day), QStringLiteral("清理 2024/05/14 之前的记录？"));
    EXPECT_EQ(HistorySettingsRules::confirmationMessage(day),
              QStringLiteral("删除本地时间 2024/05/14 00:00 之前的完整记录。该日期及之后、跨界区间保留。无法恢复。"));
}

TEST_F(HistorySettingsRulesTest, DeletionCutsAtLocalMidnight)
{
    // 2024-05-14 00:00 in Shanghai is 2024-05-13 16:00 UTC.
    EXPECT_EQ(HistorySettingsRules::deletionCutoff(QDate(2024, 5, 14)), Date(1715616000.0));
    // Passing UTC explicitly moves the cutoff to 00:00 UTC, which is 28800 s (eight hours) later
    // than the Shanghai default.
    EXPECT_EQ(HistorySettingsRules::deletionCutoff(QDate(2024, 5, 14), QTimeZone::utc()), Date(1715644800.0));
    // Where the clocks skip midnight the day starts at one o'clock.
    const QTimeZone santiago("America/Santiago");
    const auto skipped = HistorySettingsRules::deletionCutoff(QDate(2024, 9, 8), santiago);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->toDateTime()->toTimeZone(santiago).time(), QTime(1, 0));
    // An invalid date gives no cutoff.
    EXPECT_FALSE(HistorySettingsRules::deletionCutoff(QDate()));

    // Today is the day of the clock in the current zone: 23:30 UTC is already the next day here.
    EXPECT_EQ(HistorySettingsRules::today(Date(1715643000.0)), QDate(2024, 5, 14));
}

TEST_F(HistorySettingsRulesTest, DeletionNeedsSomethingStoredOrKnown)
{
    // Deletion is offered when the first argument is nonzero or a date is known; with neither, it
    // is not offered.
    EXPECT_FALSE(HistorySettingsRules::deletionEnabled(0, std::nullopt));
    EXPECT_TRUE(HistorySettingsRules::deletionEnabled(12, std::nullopt));
    EXPECT_TRUE(HistorySettingsRules::deletionEnabled(0, Date(1715616000.0)));
    EXPECT_FALSE(HistorySettingsRules::storageText(0).isEmpty());
    // storageText never returns empty text, even for zero, and renders 1'500'000 with a leading
    // 1.5.
    EXPECT_TRUE(HistorySettingsRules::storageText(1'500'000).startsWith(QStringLiteral("1.5")));
}
