/*
 * Checks how ProviderCardModel turns a provider's state, the current time and optional website
 * news into card content: a quota row and a time row per window, reset buttons, the empty-card
 * row, forecast button and row, brand, actions and the lines of the details list. The fixture sets
 * TZ to Asia/Shanghai and calls tzset, so clock times such as 12:00 are fixed. The helpers build
 * windows, inputs and forecast news around the single constant now. Each test then changes one
 * field at a time and reads the result back through content, providerDetails or the smaller static
 * helpers.
 */
#include "panel/ProviderCardModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <limits>
#include <time.h>

namespace {

// 2024-05-14 02:30:00 UTC, 10:30 in Shanghai.
constexpr double base = 1715653800.0;
// Shared by the helpers and the tests, so every offset and formatted time is measured from the
// same instant.
const Date now(base);

class ProviderCardModelTest : public ::testing::Test
{
protected:
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    TestSupport::ScopedEnvironment zone {"TZ", QByteArray("Asia/Shanghai")};
};

// The id "week" gets the weekly name and any other id the five-hour name. With no resetIn,
// resetsAt stays unset. The default duration is 18000 s, five hours.
QuotaWindow window(const QString &id, std::optional<double> used, std::optional<double> resetIn,
                   double duration = 18000)
{
    QuotaWindow w;
    w.id = id;
    w.name = id == QLatin1String("week") ? QStringLiteral("每周额度") : QStringLiteral("5小时额度");
    w.usedPercent = used;
    if (resetIn)
        w.resetsAt = now.addingSeconds(*resetIn);
    w.durationSeconds = duration;
    return w;
}

// The last sync is placed 30 s before now, which later gives the 30-seconds-ago text in the brand
// tooltip.
ProviderCardInput input(const QString &name, QList<QuotaWindow> windows)
{
    ProviderCardInput in;
    in.state.name = name;
    in.state.windows = std::move(windows);
    in.state.updatedAt = now.addingSeconds(-30);
    in.now = now;
    in.sourceDescription = QStringLiteral("Codex 官方服务端额度");
    return in;
}

ResetNewsState newsWithForecast(std::optional<double> confidence)
{
    ResetNewsState news;
    news.sourceURL = QUrl(QStringLiteral("https://reset-status.kavelin.app/zh-CN"));
    // Arguments in order: announcement one hour before now, reference point one hour after, and a
    // window from now to two hours after. At now, halfway from announcement to reference point,
    // the forecast row shows 50%.
    news.reference
        = WebsiteResetReference(now.addingSeconds(-3600), now.addingSeconds(3600), now, now.addingSeconds(7200),
                                WebsiteResetReference::TargetKind::center, confidence);
    return news;
}

} // namespace

// Quota remaining is 100 minus the used share, clamped to 0 through 100: 30 gives 70, 120 gives 0
// and -5 gives 100. Infinite or missing use gives no value and the pending reason. In every case
// the reset is 9000 s away in an 18000 s window, so the time row shows 50%.
TEST_F(ProviderCardModelTest, QuotaRowsFollowTheWindow)
{
    const struct
    {
        const char *name;
        std::optional<double> used;
        std::optional<double> remaining;
        const char *unavailable;
    } cases[] = {
        {"part used", 30, 70, "尚未获取额度"},
        {"over-used", 120, 0, "尚未获取额度"},
        {"negative", -5, 100, "尚未获取额度"},
        {"infinite", std::numeric_limits<double>::infinity(), std::nullopt, "尚未获取额度"},
        {"no usage", std::nullopt, std::nullopt, "尚未获取额度"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderCardContent card
            = ProviderCardModel::content(input(QStringLiteral("Codex"), {window("five", c.used, 9000)}));
        ASSERT_EQ(card.windows.size(), 1);
        EXPECT_EQ(card.windows[0].quota.remaining, c.remaining) << c.used.value_or(-1);
        EXPECT_EQ(card.windows[0].quota.unavailable, QString::fromUtf8(c.unavailable));
        EXPECT_EQ(card.windows[0].quota.kind, RatioGlyphKind::battery);
        EXPECT_EQ(card.windows[0].time.kind, RatioGlyphKind::hourglass);
        EXPECT_EQ(card.windows[0].time.color, Tint::of(PaletteColor::timeBlue));
        ASSERT_TRUE(card.windows[0].time.remaining);
        EXPECT_DOUBLE_EQ(*card.windows[0].time.remaining, 50.0);
    }

    // Pace colours: half the time left with 90 %, 50 % and 20 % of the quota left.
    const struct
    {
        double used;
        Tint tint;
    } paces[] = {
        {10, Tint::of(PaletteColor::codexGreen)},
        {50, Tint::of(PaletteColor::paceYellow)},
        {80, Tint::of(PaletteColor::paceRed)},
    };
    // With the time row fixed at 50%, only the used share changes here, and with it the colour.
    for (const auto &p : paces) {
        const auto card = ProviderCardModel::content(input(QStringLiteral("Codex"), {window("five", p.used, 9000)}));
        EXPECT_EQ(card.windows[0].quota.color, p.tint) << p.used;
    }

    // A window whose reset time is now has ended: neither bar has a value.
    const auto ended = ProviderCardModel::content(input(QStringLiteral("Codex"), {window("five", 30, 0)}));
    for (const RatioRowContent &row : {ended.windows[0].quota, ended.windows[0].time}) {
        EXPECT_FALSE(row.remaining);
        EXPECT_EQ(row.unavailable, QStringLiteral("窗口已结束，等待更新"));
    }
    EXPECT_EQ(ended.windows[0].quota.color, Tint::secondary());

    // No length: the time bar cannot compare.
    const auto unknown = ProviderCardModel::content(input(QStringLiteral("Codex"), {window("five", 30, 9000, 0)}));
    EXPECT_FALSE(unknown.windows[0].time.remaining);
    EXPECT_EQ(unknown.windows[0].time.unavailable, QStringLiteral("周期未知，暂不比较"));
}

TEST_F(ProviderCardModelTest, ResetButtonsCarryTitleCountdownAndDate)
{
    const auto card = ProviderCardModel::content(
        input(QStringLiteral("Claude Code · 演示"), {window("five", 30, 5400), window("week", 10, std::nullopt)}));
    ASSERT_EQ(card.windows.size(), 2);
    const ResetButtonContent &five = card.windows[0].resetButton;
    EXPECT_EQ(five.slotLabel, QStringLiteral("5小时"));
    // The title uses the brand word from the provider name, not the full name with its suffix,
    // followed by the window name.
    EXPECT_EQ(five.title, QStringLiteral("Claude · 5小时额度 · 重置时间"));
    EXPECT_EQ(five.timestamp, now.addingSeconds(5400));
    // 5400 s gives 1 hour 30 minutes, then the reset clock time 12:00, then the zone line.
    EXPECT_EQ(five.description, QStringLiteral("1小时 30分钟后重置\n重置时间：05/14 12:00\nAsia/Shanghai"));
    EXPECT_EQ(five.color, Tint::primary());
    EXPECT_EQ(card.windows[1].resetButton.slotLabel, QStringLiteral("每周"));
    // A window with no reset time gets the pending description; its slot label comes from the
    // weekly name.
    EXPECT_EQ(card.windows[1].resetButton.description, QStringLiteral("重置时间待定"));
    EXPECT_EQ(card.brand, ProviderBrand::claude);
    EXPECT_EQ(card.brandAccessibilityLabel, QStringLiteral("查看 Claude 同步与重置详情"));
}

TEST_F(ProviderCardModelTest, CompactCardsShowTwoOfThreeWindowsButTheDetailsListAll)
{
    const QList<QuotaWindow> three {window("a", 1, 100), window("b", 2, 200), window("c", 3, 300)};
    ProviderCardInput in = input(QStringLiteral("Codex"), three);
    in.compact = true;
    const auto compact = ProviderCardModel::content(in);
    // Compact cards keep the first two windows in order. With exactly two windows, both are shown,
    // and a full card shows all three.
    ASSERT_EQ(compact.windows.size(), 2);
    EXPECT_EQ(compact.windows[1].id, QStringLiteral("b"));
    in.state.windows = three.mid(0, 2);
    EXPECT_EQ(ProviderCardModel::content(in).windows.size(), 2);
    in.compact = false;
    in.state.windows = three;
    EXPECT_EQ(ProviderCardModel::content(in).windows.size(), 3);

    // The details list still has one two-line block per window (name plus reset line) even after a
    // compact card was built.
    const auto details = ProviderCardModel::providerDetails(in.state, now, in.sourceDescription, QString());
    int blocks = 0;
    for (const DetailItem &item : details)
        blocks += item.lines.size() == 2 ? 1 : 0;
    EXPECT_EQ(blocks, 3);
}

TEST_F(ProviderCardModelTest, EmptyCardsShowPendingTextOrTheForecast)
{
    ProviderCardInput codex = input(QStringLiteral("Codex"), {});
    auto card = ProviderCardModel::content(codex);
    // With no windows and no news, the card shows pending text and an empty row in the default
    // accent colour, with no website button.
    EXPECT_TRUE(card.showsPendingText);
    ASSERT_TRUE(card.emptyRow);
    EXPECT_EQ(card.emptyRow->label, QStringLiteral("Codex 额度剩余"));
    EXPECT_EQ(card.emptyRow->unavailable, QStringLiteral("尚未获取额度"));
    EXPECT_EQ(card.emptyRow->color, Tint::of(PaletteColor::codexGreen));
    EXPECT_FALSE(card.websiteButton);

    codex.websiteNews = newsWithForecast(75);
    // A current forecast replaces the pending text with a forecast button timed at the reference
    // point and a purple row at 50%. The empty row stays.
    card = ProviderCardModel::content(codex);
    EXPECT_FALSE(card.showsPendingText);
    ASSERT_TRUE(card.websiteButton && card.websiteRow);
    EXPECT_EQ(card.websiteButton->slotLabel, QStringLiteral("预测"));
    EXPECT_EQ(card.websiteButton->timestamp, now.addingSeconds(3600));
    EXPECT_TRUE(card.websiteButton->description.startsWith(QStringLiteral("网站目标：1小时")));
    EXPECT_TRUE(card.websiteButton->description.contains(QStringLiteral("\n来源：reset-status.kavelin.app\n")));
    EXPECT_EQ(card.websiteRow->color, Tint::of(PaletteColor::websitePurple));
    EXPECT_DOUBLE_EQ(card.websiteRow->remaining.value_or(-1), 50.0);
    EXPECT_TRUE(card.websiteRow->accessibilityLabel->startsWith(QStringLiteral("网站预测窗口剩余 50%；")));
    EXPECT_TRUE(card.websiteRow->accessibilityLabel->endsWith(QStringLiteral("；网站预测并非账户确认的重置时间")));
    const WebsiteResetReference &reference = *codex.websiteNews->reference;
    // The row tooltip is the reference description at now followed by its confidence description.
    EXPECT_EQ(card.websiteRow->tooltip,
              reference.description(now) + QLatin1Char('\n') + reference.confidenceDescription());
    ASSERT_TRUE(card.emptyRow);

    // A stale snapshot hides the forecast again.
    codex.websiteNews->sourceIsStale = true;
    // Only sourceIsStale changes here, and that alone removes the website button.
    EXPECT_FALSE(ProviderCardModel::content(codex).websiteButton);

    // Claude's empty row explains itself with the messages.
    ProviderCardInput claude = input(QStringLiteral("Claude · 实时"), {});
    claude.accent = PaletteColor::claudeOrange;
    claude.state.message = QStringLiteral("额度读取超时");
    // The state message becomes the empty row's reason. A setup message is added on the next line,
    // and with neither the default reason returns.
    EXPECT_EQ(ProviderCardModel::content(claude).emptyRow->unavailable, QStringLiteral("额度读取超时"));
    claude.setupMessage = QStringLiteral("请先登录");
    EXPECT_EQ(ProviderCardModel::content(claude).emptyRow->unavailable, QStringLiteral("额度读取超时\n请先登录"));
    claude.state.message = QString();
    claude.setupMessage.reset();
    card = ProviderCardModel::content(claude);
    EXPECT_EQ(card.emptyRow->unavailable, QStringLiteral("尚未获取额度"));
    // The label uses the brand word alone, without the live suffix of the name.
    EXPECT_EQ(card.emptyRow->label, QStringLiteral("Claude 额度剩余"));
}

TEST_F(ProviderCardModelTest, ConfidenceAndForecastShare)
{
    const struct
    {
        const char *name;
        std::optional<double> percent;
        WebsiteResetReference::TargetKind kind;
        Tint tint;
    } cases[] = {
        {"no percentage", std::nullopt, WebsiteResetReference::TargetKind::center, Tint::secondary()},
        {"low", 20, WebsiteResetReference::TargetKind::center, Tint::secondary()},
        {"medium", 40, WebsiteResetReference::TargetKind::center, Tint::of(PaletteColor::claudeOrange)},
        {"high window", 70, WebsiteResetReference::TargetKind::forecastWindow, Tint::of(PaletteColor::websitePurple)},
        {"deadline", std::nullopt, WebsiteResetReference::TargetKind::deadline, Tint::of(PaletteColor::codexGreen)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const WebsiteResetReference reference(now, now, now, now, c.kind, c.percent);
        // No percentage and 20 give secondary, 40 gives orange and 70 gives purple. The deadline
        // kind gives green even without a percentage.
        EXPECT_EQ(ProviderCardModel::confidenceTint(reference.confidence()), c.tint);
    }

    const WebsiteResetReference span(now, now.addingSeconds(1000), now, now.addingSeconds(1000),
                                     WebsiteResetReference::TargetKind::center);
    // The share left is (reference point - t) / (reference point - announcement): at +250 s of
    // 1000 s, (1000-250)/1000 gives 75. Before the start it is capped at 100, and past the end it
    // is 0.
    EXPECT_DOUBLE_EQ(ProviderCardModel::websiteRemaining(span, now.addingSeconds(250)), 75.0);
    EXPECT_DOUBLE_EQ(ProviderCardModel::websiteRemaining(span, now.addingSeconds(-10)), 100.0);
    EXPECT_DOUBLE_EQ(ProviderCardModel::websiteRemaining(span, now.addingSeconds(2000)), 0.0);
    const WebsiteResetReference instant(now, now, now, now, WebsiteResetReference::TargetKind::deadline);
    // With all four dates equal, the share is 100 up to the instant itself and 0 one second later.
    EXPECT_DOUBLE_EQ(ProviderCardModel::websiteRemaining(instant, now), 100.0);
    EXPECT_DOUBLE_EQ(ProviderCardModel::websiteRemaining(instant, now.addingSeconds(1)), 0.0);
}

TEST_F(ProviderCardModelTest, IdentityBadgeAndActions)
{
    EXPECT_EQ(ProviderCardModel::brand(QStringLiteral("Claude Code")), ProviderBrand::claude);
    EXPECT_EQ(ProviderCardModel::brand(QStringLiteral("Codex · 演示")), ProviderBrand::codex);
    // When the other brand word does not lead the name, providerWord falls back to the default
    // word.
    EXPECT_EQ(ProviderCardModel::providerWord(QStringLiteral("my Claude")), QStringLiteral("Codex"));

    ProviderCardInput in = input(QStringLiteral("Codex"), {window("five", 30, 9000)});
    in.state.resetCreditCount = 0;
    auto card = ProviderCardModel::content(in);
    // A count of zero is kept as 0, and the tooltip spells out 0 times.
    EXPECT_EQ(card.resetCreditCount, 0);
    EXPECT_EQ(ProviderCardModel::resetCreditTooltip(0), QStringLiteral("官方同步的提前重置机会：0次"));
    EXPECT_EQ(ProviderCardModel::resetCreditAccessibilityLabel(3), QStringLiteral("提前重置机会 3次"));
    // Without a message, connect or login there are no actions, and the brand tooltip is the name
    // with the sync age.
    EXPECT_FALSE(card.showsActions);
    EXPECT_EQ(card.brandTooltip, QStringLiteral("Codex · 30秒前同步"));

    in.state.message = QStringLiteral("读取失败");
    in.hasConnect = true;
    in.isConnecting = true;
    // The message is added to the brand tooltip on a new line. While connecting, the connect
    // action shows the hourglass and is disabled.
    card = ProviderCardModel::content(in);
    EXPECT_EQ(card.brandTooltip, QStringLiteral("Codex · 30秒前同步\n读取失败"));
    EXPECT_TRUE(card.showsActions && card.showsConnect);
    EXPECT_FALSE(card.showsLogin);
    EXPECT_EQ(card.connectSymbol, QStringLiteral("hourglass"));
    EXPECT_FALSE(card.connectEnabled);
    in.isConnecting = false;
    in.hasConnect = false;
    in.hasLogin = true;
    // Login alone shows the actions without connect, and the idle connect symbol is link.
    card = ProviderCardModel::content(in);
    EXPECT_TRUE(card.showsActions && card.showsLogin && !card.showsConnect);
    EXPECT_EQ(card.connectSymbol, QStringLiteral("link"));
}

TEST_F(ProviderCardModelTest, DetailsLines)
{
    using Style = DetailLine::Style;
    ProviderState state;
    state.name = QStringLiteral("Codex");
    state.updatedAt = now.addingSeconds(-300);
    state.windows = {window("five", 30, 5400), window("week", 10, std::nullopt)};
    // Flattens the details into their texts, writing a divider as "---" so the order of blocks can
    // be compared as one list.
    const auto texts = [](const QList<DetailItem> &items) {
        QStringList lines;
        for (const DetailItem &item : items) {
            if (item.isDivider)
                lines.append(QStringLiteral("---"));
            for (const DetailLine &line : item.lines)
                lines.append(line.text);
        }
        return lines;
    };
    const QString source = QStringLiteral("Codex 官方服务端额度");
    // Synced 300 s before now: title, source, sync time 10:25, divider, then a name and reset line
    // per window, ending with the zone. The missing weekly reset shows as pending.
    EXPECT_EQ(texts(ProviderCardModel::providerDetails(state, now, source, QString())),
              (QStringList {"Codex", "来源：Codex 官方服务端额度", "同步：05/14 10:25", "---", "5小时额度",
                            "重置：05/14 12:00", "每周额度", "重置：待定", "Asia/Shanghai"}));

    // 301 s old shows the older-snapshot line; loading and status lines are independent.
    state.updatedAt = now.addingSeconds(-301);
    // At 301 s the older-snapshot warning appears; at 300 s above it did not. 301 s is shown as 5
    // minutes.
    state.isLoading = true;
    state.windows.clear();
    state.name = QStringLiteral("Codex · 演示");
    const auto items = ProviderCardModel::providerDetails(state, now, source, QStringLiteral("网络不可用"));
    // A demo name replaces the source with the demo text. The loading line, older-snapshot
    // warning, status message and no-quota line follow in that order, and with no windows there is
    // no divider.
    EXPECT_EQ(texts(items),
              (QStringList {"Codex · 演示", "来源：演示数据", "同步：05/14 10:24", "正在同步额度…",
                            "较早快照 · 5分钟前同步", "网络不可用", "尚未取得额度", "Asia/Shanghai"}));
    // Index 4 is the older-snapshot line, styled as a warning.
    EXPECT_EQ(items[4].lines[0].style, Style::warning);
    EXPECT_EQ(items[0].lines[0].style, Style::title);
    EXPECT_EQ(items.last().lines[0].style, Style::footnote);

    state.updatedAt.reset();
    // With no sync time, the third line reads not yet synced.
    EXPECT_EQ(texts(ProviderCardModel::providerDetails(state, now, source, QString()))[2],
              QStringLiteral("同步：尚未同步"));
}
