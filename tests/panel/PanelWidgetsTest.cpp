// The small widgets of the quota panel: ratio rows, reset-time buttons and
// the news controls.
#include "history/UsageHistoryStore.h"
#include "history_panel/widgets/HistorySettingsView.h"
#include "look/widgets/Popover.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/TintedText.h"
#include "panel/widgets/ProviderCard.h"
#include "panel/widgets/ProviderCardParts.h"
#include "panel/widgets/RatioRow.h"
#include "panel/widgets/ResetNewsControls.h"
#include "panel/widgets/ResetTimeButton.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLayout>
#include <gtest/gtest.h>

// Without a value, the red tint given in the content is not used: both label and glyph turn
// secondary. The tooltip and accessible name are the unavailable reason, and the bar has no fill
// width.
TEST(PanelWidgetsTest, RatioRowWithoutAValueShowsItsReasonInTheSecondaryColour)
{
    RatioRow row;
    row.setContent({RatioGlyphKind::battery,
                    QStringLiteral("额度剩余"),
                    std::nullopt,
                    QStringLiteral("尚未获取额度"),
                    Tint::of(PaletteColor::paceRed),
                    {},
                    {}});
    EXPECT_EQ(row.toolTip(), QStringLiteral("尚未获取额度"));
    EXPECT_EQ(row.accessibleName(), QStringLiteral("尚未获取额度"));
    EXPECT_EQ(row.valueLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(row.valueLabel()->tint(), Tint::secondary());
    EXPECT_EQ(row.glyph()->color(), Tint::secondary());
    EXPECT_FALSE(row.bar()->fillWidth());

    // The row is sized and its layout activated before the checks, so the bar has a real width to
    // compare half of.
    row.resize(200, 18);
    row.setContent({RatioGlyphKind::hourglass,
                    QStringLiteral("时间剩余"),
                    50.0,
                    QStringLiteral("周期未知，暂不比较"),
                    Tint::of(PaletteColor::timeBlue),
                    {},
                    {}});
    row.layout()->activate();
    // At 50% the hourglass tooltip gains the middle-phase line, and the accessible name joins
    // label and value with a space.
    EXPECT_EQ(row.toolTip(), QStringLiteral("时间剩余：50%\n沙漏阶段：中段"));
    EXPECT_EQ(row.accessibleName(), QStringLiteral("时间剩余 50%"));
    EXPECT_EQ(row.glyph()->color(), Tint::of(PaletteColor::timeBlue));
    EXPECT_EQ(row.glyph()->hourglassSymbol(), QStringLiteral("hourglass"));
    // The bar fills in proportion to the remaining value: 50% of a bar of width w gives w/2.
    EXPECT_DOUBLE_EQ(*row.bar()->fillWidth(), row.bar()->width() / 2.0);
    EXPECT_EQ(row.height(), 18);

    // A row may carry its own hover text and accessibility label.
    RatioRowContent website {RatioGlyphKind::hourglass,
                             QStringLiteral("网站预测窗口剩余"),
                             20.0,
                             QString(),
                             Tint::of(PaletteColor::websitePurple),
                             QStringLiteral("提示"),
                             QStringLiteral("朗读")};
    // Custom hover and accessibility texts replace the generated ones even though this content has
    // a value and an empty unavailable text.
    row.setContent(website);
    EXPECT_EQ(row.toolTip(), QStringLiteral("提示"));
    EXPECT_EQ(row.accessibleName(), QStringLiteral("朗读"));
}

TEST(PanelWidgetsTest, ResetTimeButtonFlipsItsDetailsAndTheBubbleClosingUnsetsThem)
{
    QWidget window;
    // The button is parented to a shown window so that its popover can actually become visible.
    auto *button = new ResetTimeButton(&window);
    const Date now = Date::now();
    // The reset lies 61 s ahead, which rounds up to the 2-minute countdown checked below.
    button->setContent({QStringLiteral("5小时"), QStringLiteral("Codex · 5小时 · 重置时间"), now.addingSeconds(61),
                        QStringLiteral("说明"), Tint::primary()},
                       now);
    button->resize(94, 42);
    window.resize(200, 200);
    window.show();
    EXPECT_EQ(button->countdownText(), QStringLiteral("还需2分"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("说明"));
    // The accessible name joins slot label, title and description with full-width semicolons.
    EXPECT_EQ(button->accessibleName(), QStringLiteral("5小时；Codex · 5小时 · 重置时间；说明"));

    button->click();
    ASSERT_TRUE(button->showsDetails());
    ASSERT_TRUE(button->popover());
    EXPECT_TRUE(button->popover()->isVisible());
    // The popover holds exactly two text widgets, title first and description second.
    const QList<TintedText *> texts = button->popover()->findChildren<TintedText *>();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0]->text(), QStringLiteral("Codex · 5小时 · 重置时间"));
    EXPECT_EQ(texts[1]->text(), QStringLiteral("说明"));
    // While open the bubble follows a new description.
    button->setContent({QStringLiteral("5小时"), QStringLiteral("Codex · 5小时 · 重置时间"), now.addingSeconds(61),
                        QStringLiteral("新的说明"), Tint::primary()},
                       now);
    // The pointer taken before the update still shows the new description, so the open popover
    // updates its existing text widget instead of building new ones.
    EXPECT_EQ(texts[1]->text(), QStringLiteral("新的说明"));

    // A second click toggles the details off.
    button->click();
    EXPECT_FALSE(button->showsDetails());

    button->click();
    ASSERT_TRUE(button->popover());
    // Closing the popover from outside must also reset the button's state; afterwards popover()
    // reports none.
    button->popover()->close(); // a click outside or Escape
    EXPECT_FALSE(button->showsDetails());
    EXPECT_FALSE(button->popover());

    // With no reset time, both the date and the countdown show the pending text.
    button->setContent({QString(), QString(), std::nullopt, QString(), Tint::primary()}, now);
    EXPECT_EQ(button->dateText(), QStringLiteral("待定"));
    EXPECT_EQ(button->countdownText(), QStringLiteral("待定"));
}

TEST(PanelWidgetsTest, NewsControlsOpenOnlyTheWebsiteAndShowTheSettings)
{
    TestSupport::TemporaryHome home;
    UsageHistoryStore history(std::nullopt, true);
    QList<QUrl> opened;
    // The opener records each URL and reports success, so no browser is opened during the test.
    ResetNewsControls controls(HistorySettingsView::bubbleForm(history), nullptr, [&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    controls.show();
    const Date now = Date::now();
    ResetNewsState state;
    state.sourceURL = QUrl(QStringLiteral("https://reset-status.kavelin.app/news/7"));
    state.expiresAt = now;
    // expiresAt equals the time passed in, and this already counts as expired, so the tooltip
    // gains the expired-snapshot line.
    controls.setState(state, now);
    EXPECT_EQ(controls.websiteButton()->toolTip(),
              QStringLiteral("打开第三方公共重置消息：reset-status.kavelin.app\n"
                             "网站快照已过期 · 公共消息仅供参考"));
    EXPECT_EQ(controls.websiteButton()->accessibleName(), QStringLiteral("打开 Codex 公共重置消息网站"));
    controls.websiteButton()->click();
    state.sourceURL = QUrl(QStringLiteral("http://elsewhere.example/zh-CN"));
    // One second before expiry the expired line is gone.
    controls.setState(state, now.addingSeconds(-1));
    EXPECT_EQ(controls.websiteButton()->toolTip(), QStringLiteral("打开第三方公共重置消息：reset-status.kavelin.app"));
    // The source now points to another host, but the click opens the panel's own news site page
    // instead, so only that site is ever opened.
    controls.websiteButton()->click();
    EXPECT_EQ(opened,
              (QList<QUrl> {QUrl(QStringLiteral("https://reset-status.kavelin.app/news/7")),
                            QUrl(QStringLiteral("https://reset-status.kavelin.app/zh-CN"))}));

    EXPECT_EQ(controls.settingsButton()->toolTip(), QStringLiteral("设置"));
    controls.settingsButton()->click();
    ASSERT_TRUE(controls.showingSettings());
    ASSERT_TRUE(controls.settingsView());
    EXPECT_TRUE(controls.settingsPopover()->isVisible());
    // The gear only opens; the form's close button shuts it.
    controls.settingsButton()->click();
    EXPECT_TRUE(controls.showingSettings());
    // Only the form's close button hides the settings, and the popover is then gone.
    qobject_cast<HistorySettingsView *>(controls.settingsView())->closeButton()->click();
    EXPECT_FALSE(controls.showingSettings());
    EXPECT_FALSE(controls.settingsPopover());
}

TEST(PanelWidgetsTest, SettingsOpenAgainAfterTheDeletionQuestion)
{
    TestSupport::TemporaryHome home;
    UsageHistoryRecord record;
    record.id = QUuid::createUuid();
    // A three-day-old record lasting 900 s gives the store some history, so the delete button is
    // enabled.
    record.intervalStart = record.firstObservedAt = Date::now().addingSeconds(-86400 * 3);
    record.intervalEnd = record.lastObservedAt = record.intervalStart.addingSeconds(900);
    UsageHistoryStore history(std::nullopt, true, QList<UsageHistoryRecord> {record});
    QWidget window;
    auto *controls = new ResetNewsControls(HistorySettingsView::bubbleForm(history), &window);
    window.show();
    // The settings are opened directly instead of through the gear button.
    controls->setShowingSettings(true);
    auto *form = qobject_cast<HistorySettingsView *>(controls->settingsView());
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->deleteButton()->isEnabled());

    // Showing the question shuts the bubble; answering it brings the form back.
    form->deleteButton()->click();
    ASSERT_TRUE(form->isConfirming());
    EXPECT_TRUE(controls->showingSettings());
    // Rejecting the question must bring back the same form in a visible popover.
    form->confirmation()->reject();
    EXPECT_TRUE(controls->showingSettings());
    ASSERT_EQ(controls->settingsView(), form);
    EXPECT_TRUE(controls->settingsPopover()->isVisible());
    // The record is still there, so rejecting deleted nothing.
    EXPECT_EQ(history.firstRecordedAt(), record.firstObservedAt);
}

// Counts of 0 and 12 fit at full size. Counts of 5 and 10 digits are scaled down, never below 0.8,
// and the badge then grows past 32 wide while keeping its height of 18.
TEST(PanelWidgetsTest, AResetCreditCountShrinksToAtMostFourFifthsThenWidensTheBadge)
{
    const struct
    {
        const char *name;
        qint64 count;
        // Whether the count at its full size fits the 32-point badge beside the arrow.
        bool fitsWhole;
        bool widens;
    } cases[] = {
        {"none left", 0, true, false},
        {"two digits", 12, true, false},
        {"five digits", 12345, false, true},
        {"ten digits", 1234567890, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProviderCardInput input;
        input.state.name = QStringLiteral("Codex");
        input.state.resetCreditCount = c.count;
        input.now = Date::now();
        ProviderCard card(PaletteColor::codexGreen, {});
        card.setInput(input);
        // The card is shown and its layout activated so the badge has its final geometry before it
        // is measured.
        card.resize(340, card.sizeHint().height());
        card.show();
        card.layout()->activate();
        ResetCreditBadge *badge = card.resetCreditBadge();
        // The width the count text would take at full size, without scaling.
        const qreal natural = QFontMetricsF(ResetCreditBadge::countFont()).horizontalAdvance(badge->countText());
        const ResetCreditBadge::TextPlacement placement = badge->textPlacement();

        EXPECT_EQ(placement.scale == 1.0, c.fitsWhole);
        EXPECT_GE(placement.scale, 0.8);
        EXPECT_EQ(badge->width() > 32, c.widens) << badge->width();
        EXPECT_EQ(badge->height(), 18);
        // The whole count is drawn inside the badge, and the badge inside its column.
        EXPECT_GE(placement.box.width(), natural * placement.scale - 0.01);
        // The drawn box lies inside the badge, and the badge lies inside its parent starting at x
        // ≥ 0.
        EXPECT_TRUE(QRectF(badge->rect()).adjusted(-0.01, -0.01, 0.01, 0.01).contains(placement.box));
        EXPECT_GE(badge->parentWidget()->width(), badge->width());
        EXPECT_GE(badge->x(), 0);
    }
}
