/*
 * Checks the text and ratio rules behind the panel: percentage labels, short slot names for quota
 * windows, reset countdowns, the battery, hourglass and bar values of a ratio row with its
 * tooltips, and the source description of a website forecast. The fixture's zone member sets TZ to
 * Asia/Shanghai before SetUp runs, and the tzset calls make the C time functions reread it. As a
 * result, every formatted clock time below is fixed. All times are offsets from the constant base.
 */
#include "panel/PanelTexts.h"
#include "panel/RatioRowRules.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <limits>
#include <time.h>

namespace {

// Used to check that a non-finite input falls back to the dash or to the generic label instead of
// producing a number.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// 2024-05-14 02:30:00 UTC, 10:30 in Shanghai.
constexpr double base = 1715653800.0;

class PanelTextsTest : public ::testing::Test
{
protected:
    // The zone member is constructed before SetUp, so this tzset already sees the Shanghai zone.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    TestSupport::ScopedEnvironment zone {"TZ", QByteArray("Asia/Shanghai")};
};

// Builds a window with only its id, name and duration set; every other field keeps its default.
QuotaWindow window(const QString &id, const QString &name, std::optional<double> duration)
{
    QuotaWindow w;
    w.id = id;
    w.name = name;
    w.durationSeconds = duration;
    return w;
}

} // namespace

// Rounding is half away from zero: 49.5 gives 50% and 99.5 gives 100%. The result is clamped to 0
// through 100, so 100.4 and 150 give 100%, while -3 and -0.4 give 0% and never a negative zero.
// NaN and infinity give the dash.
TEST_F(PanelTextsTest, PercentageLabelClampsAndRoundsHalfAwayFromZero)
{
    const struct
    {
        double value;
        const char *text;
    } cases[] = {
        {notANumber, "—"}, {std::numeric_limits<double>::infinity(), "—"},
        {49.5, "50%"},     {100.4, "100%"},
        {0, "0%"},         {99.5, "100%"},
        {150, "100%"},     {-3, "0%"},
        {33.34, "33%"},    {-0.4, "0%"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percentageLabel(c.value), QString::fromUtf8(c.text)) << c.value;
}

// A recognised name wins over the duration: the weekly name with 18000 s still gives the weekly
// word, and 5h gives five hours. Otherwise the duration is used: 604800 s gives 7 days, 5400 s
// gives 90 minutes and 90 s gives 1 minute. A zero, NaN or missing duration gives the generic
// quota word, unless the id is spend_limit, which gives the spending word even with a negative or
// missing duration.
TEST_F(PanelTextsTest, ShortWindowNamesTheSlot)
{
    const struct
    {
        QuotaWindow window;
        const char *label;
    } cases[] = {
        {window("a", "每周额度", 18000), "每周"},
        {window("a", "5h", 18000), "5小时"},
        {window("a", "weekly", 604800), "7天"},
        {window("a", "x", 5400), "90分钟"},
        {window("a", "x", 90), "1分钟"},
        {window("a", "x", 0), "额度"},
        {window("spend_limit", "x", -60), "支出"},
        {window("spend_limit", "x", std::nullopt), "支出"},
        {window("other", "x", std::nullopt), "额度"},
        {window("a", "x", notANumber), "额度"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shortWindow(c.window), QString::fromUtf8(c.label)) << c.window.durationSeconds.value_or(-1);
}

// Time left is rounded up to whole minutes: 30 s and 60 s give 1 minute, and 61 s gives 2. 3570 s
// rounds up to 60 minutes, which shows as 1 hour 0 minutes. 86341 s rounds up to 1440 minutes,
// which shows as 1 day 0 hours. From one day on, minutes are dropped, so 100 days less 60 s shows
// 99 days 23 hours. From 100 days on, the leading "还需" is dropped. Zero or negative time shows the
// waiting text, and no reset at all shows the pending text.
TEST_F(PanelTextsTest, ResetCountdownCountsWholeMinutesUp)
{
    const Date now(base);
    const struct
    {
        std::optional<double> seconds;
        const char *text;
    } cases[] = {
        {30, "还需1分"},
        {60, "还需1分"},
        {61, "还需2分"},
        {3570, "还需1时0分"},
        {5 * 3600, "还需5时0分"},
        {86341, "还需1天0时"},
        {2 * 86400 + 3 * 3600, "还需2天3时"},
        {100 * 86400 - 60, "还需99天23时"},
        {100 * 86400, "100天0时"},
        {120 * 86400, "120天0时"},
        {0, "等待更新"},
        {-5, "等待更新"},
        {std::nullopt, "待定"},
    };
    for (const auto &c : cases) {
        // A missing offset stands for a window that has no reset time.
        const std::optional<Date> reset = c.seconds ? std::optional<Date>(now.addingSeconds(*c.seconds)) : std::nullopt;
        EXPECT_EQ(resetCountdown(reset, now), QString::fromUtf8(c.text)) << c.seconds.value_or(-1);
    }
    // No real reset lies this far ahead; it still gives a text.
    EXPECT_EQ(resetCountdown(Date(1e300), now), QStringLiteral("—"));
}

// Each row lists the remaining percentage with its expected battery fill, hourglass symbol,
// tooltip phase, bar fraction and value text. The fill is remaining/100 capped at 1, with none at
// 0 or below or for NaN. The bar is clamped to 0 through 1, gives 0 for NaN, and is absent only
// without a value. 100/3 is still the late phase while 33.34 is already the middle one, but the
// symbol changes only at 0 (bottom half filled) and at 66.67 (top half filled).
TEST_F(PanelTextsTest, RatioRowFollowsItsRemainingPercentage)
{
    const struct
    {
        std::optional<double> remaining;
        std::optional<double> fill;
        const char *symbol;
        const char *phase; // of the hourglass tooltip; empty without a value
        std::optional<double> bar;
        const char *text;
    } cases[] = {
        {std::nullopt, std::nullopt, "hourglass", "", std::nullopt, "—"},
        {0, std::nullopt, "hourglass.bottomhalf.filled", "后段", 0.0, "0%"},
        {100.0 / 3.0, 1.0 / 3.0, "hourglass", "后段", 1.0 / 3.0, "33%"},
        {33.34, 0.3334, "hourglass", "中段", 0.3334, "33%"},
        {50, 0.5, "hourglass", "中段", 0.5, "50%"},
        {66.67, 0.6667, "hourglass.tophalf.filled", "前段", 0.6667, "67%"},
        {120, 1.0, "hourglass.tophalf.filled", "前段", 1.0, "100%"},
        {-5, std::nullopt, "hourglass.bottomhalf.filled", "后段", 0.0, "0%"},
        {notANumber, std::nullopt, "hourglass", "中段", 0.0, "—"},
    };
    const QString label = QStringLiteral("时间剩余");
    const QString unavailable = QStringLiteral("周期未知，暂不比较");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remaining.value_or(-999));
        const auto fill = RatioRowRules::batteryFillFraction(c.remaining);
        ASSERT_EQ(fill.has_value(), c.fill.has_value());
        if (fill) {
            // Fractions come from division, so they are compared with a tolerance rather than
            // exactly.
            EXPECT_DOUBLE_EQ(*fill, *c.fill);
        }
        EXPECT_EQ(RatioRowRules::hourglassSymbol(c.remaining), QString::fromUtf8(c.symbol));
        const auto bar = RatioRowRules::barFraction(c.remaining);
        ASSERT_EQ(bar.has_value(), c.bar.has_value());
        if (bar) {
            EXPECT_DOUBLE_EQ(*bar, *c.bar);
        }
        EXPECT_EQ(RatioRowRules::valueText(c.remaining), QString::fromUtf8(c.text));

        const QString hourglass = RatioRowRules::tooltip(RatioGlyphKind::hourglass, label, c.remaining, unavailable);
        const QString battery = RatioRowRules::tooltip(RatioGlyphKind::battery, label, c.remaining, unavailable);
        const QString accessible = RatioRowRules::accessibilityLabel(label, c.remaining, unavailable);
        // Without a value, the two tooltips and the accessibility label are just the unavailable
        // text. A NaN counts as a value, so its texts carry the dash and the middle phase.
        if (!c.remaining) {
            EXPECT_EQ(hourglass, unavailable);
            EXPECT_EQ(battery, unavailable);
            EXPECT_EQ(accessible, unavailable);
        } else {
            // The tooltip joins label and value with a full-width colon. The hourglass tooltip
            // adds a second line with its phase, and the accessibility label uses a plain space
            // instead.
            const QString value = label + QStringLiteral("：") + QString::fromUtf8(c.text);
            EXPECT_EQ(battery, value);
            EXPECT_EQ(hourglass, value + QStringLiteral("\n沙漏阶段：") + QString::fromUtf8(c.phase));
            EXPECT_EQ(accessible, label + QLatin1Char(' ') + QString::fromUtf8(c.text));
        }
    }
}

TEST_F(PanelTextsTest, WebsiteForecastDetailsNameTheSourceAndEveryDate)
{
    // The four dates are given in the order the tail lists them: announcement at base (10:30),
    // reference point at base+7200 (12:30), window start at base+3600 (11:30) and window end at
    // base+10800 (13:30). The 75 percent confidence is described as high.
    const WebsiteResetReference reference(Date(base), Date(base + 7200), Date(base + 3600), Date(base + 10800),
                                          WebsiteResetReference::TargetKind::forecastWindow, 75);
    const QString tail = QStringLiteral("\n网站预测窗口并非账户确认的重置时间。\n公告起点：05/14 10:30\n"
                                        "网站估计概率：75% · 较高置信度\n预计参考点：05/14 12:30\n"
                                        "网站预测窗口开始：05/14 11:30\n网站预测窗口结束：05/14 13:30\n"
                                        "Asia/Shanghai");
    // The source line takes the host from a URL that has one; the path is dropped.
    EXPECT_EQ(websiteReferenceDescription(reference, QUrl(QStringLiteral("https://news.example.org/zh-CN"))),
              QStringLiteral("来源：news.example.org") + tail);
    // Without a host of its own the website's host stands in.
    const QString ownHost = QStringLiteral("来源：reset-status.kavelin.app") + tail;
    // A relative URL and no URL at all give the same fixed fallback host.
    EXPECT_EQ(websiteReferenceDescription(reference, QUrl(QStringLiteral("/zh-CN"))), ownHost);
    EXPECT_EQ(websiteReferenceDescription(reference, std::nullopt), ownHost);
}
