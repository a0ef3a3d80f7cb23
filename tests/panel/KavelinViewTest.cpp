#include "panel/widgets/KavelinView.h"
#include "look/widgets/IconAction.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "look/widgets/ProviderBrandTicker.h"
#include "look/widgets/TintedText.h"
#include "look/widgets/WindowControlBar.h"
#include "panel/widgets/ProviderCard.h"
#include "panel/widgets/ProviderCardParts.h"
#include "panel/widgets/RatioRow.h"
#include "panel/widgets/ResetTimeButton.h"
#include "quota/ProviderBrandActivitySource.h"
#include "store/KavelinStoreFixture.h"

#include <QApplication>
#include <QHelpEvent>
#include <QScrollArea>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace StoreTesting;

namespace {

class KavelinViewTest : public StoreFixture
{
protected:
    std::unique_ptr<KavelinView> makeView(KavelinStore &s)
    {
        KavelinView::Callbacks callbacks;
        callbacks.onHeightChange = [this](double height) { reported.append(height); };
        callbacks.onToggleEdge = [this] { ++edgeToggles; };
        return std::make_unique<KavelinView>(s, callbacks, KavelinView::Services {[this] { return now(); }, {}, {}});
    }

    QList<double> reported;
    int edgeToggles = 0;
};

// Every provider does the same: idles, until told otherwise.
class SameActivity final : public ProviderBrandActivitySource
{
public:
    ProviderBrandActivity activity(ProviderBrand) const override { return {std::nullopt, m_help}; }
    void setHelp(const QString &help)
    {
        m_help = help;
        emit activityChanged(ProviderBrand::codex);
        emit activityChanged(ProviderBrand::claude);
    }

private:
    QString m_help = QStringLiteral("空闲");
};

// The tooltip the pointer resting at `point` of `top` brings up, as the
// application asks for it: from the widget under the pointer, which passes
// the question on to its parents while it has no text of its own. The
// question stays unanswered when none has one.
QString tooltipAt(QWidget *top, QPoint point)
{
    QWidget *under = top->childAt(point);
    if (!under)
        under = top;
    const QPoint local = under->mapFrom(top, point);
    QHelpEvent help(QEvent::ToolTip, local, under->mapToGlobal(local));
    QApplication::sendEvent(under, &help);
    return help.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Both providers at work, Claude Code the busier; each publication brings a
// new rate, which moves Claude's period between its two fastest steps.
class BusyActivity final : public ProviderBrandActivitySource
{
public:
    ProviderBrandActivity activity(ProviderBrand brand) const override
    {
        if (brand == ProviderBrand::codex)
            return {7.0, QStringLiteral("正在运行 · 近期约 120 token/s（按输出折算）")};
        return {m_publications % 2 == 0 ? 2.0 : 2.5,
                QStringLiteral("正在运行 · 近期约 %1 token/s（按输出折算）").arg(2500 + m_publications)};
    }
    void publish()
    {
        ++m_publications;
        emit activityChanged(ProviderBrand::claude);
    }

private:
    int m_publications = 0;
};

CodexAccountSnapshot manyWindows(int count, Date resetsAt)
{
    CodexAccountSnapshot snapshot;
    for (int i = 0; i < count; ++i)
        snapshot.windows.append(window(QStringLiteral("w%1").arg(i), 10.0 * i, resetsAt));
    return snapshot;
}

} // namespace

TEST_F(KavelinViewTest, DemoPanelHasBothCardsAndReportsItsHeight)
{
    KavelinStore &s = makeStore(true);
    auto view = makeView(s);
    view->show();
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_GT(reported.last(), 0.0);
    EXPECT_EQ(view->height(), int(reported.last()));
    EXPECT_EQ(view->width(), 340);
    EXPECT_EQ(view->codexCard()->resetButtons().size(), 2);
    EXPECT_EQ(view->claudeCard()->resetButtons().size(), 2);
    EXPECT_EQ(view->codexCard()->resetButtons()[0]->countdownText(), QStringLiteral("还需2时6分"));
    EXPECT_FALSE(view->cardsScroll());
    EXPECT_EQ(view->cardArea()->height(), int(view->providerHeight()));
    EXPECT_FALSE(view->claudeCard()->actionRow()->isVisible());
    EXPECT_EQ(view->controlBar()->accessory(), view->newsControls());

    // Compact: narrower; two windows each still show, so the height stays and is not reported again.
    const int reports = reported.size();
    s.setCompact(true);
    EXPECT_EQ(view->width(), 320);
    EXPECT_EQ(reported.size(), reports);

    // The bars' double clicks and resize button ask for the other size.
    emit view->controlBar()->resizeRequested();
    emit view->controlBar()->doubleClicked();
    EXPECT_EQ(edgeToggles, 2);
}

TEST_F(KavelinViewTest, AStoreChangeUpdatesTheCardInPlace)
{
    codex->hold();
    KavelinStore &s = makeStore();
    s.setQuotaClockEnabled(true);
    auto view = makeView(s);
    view->show();
    EXPECT_TRUE(view->controlBar()->isRefreshing());
    codex->script({codexSnapshot(10, Date(startTime + 9000))});
    codex->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().windows.isEmpty(); }));
    ASSERT_EQ(view->codexCard()->quotaRows().size(), 1);
    ProviderCard *card = view->codexCard();
    RatioRow *row = card->quotaRows()[0];
    ResetTimeButton *button = card->resetButtons()[0];
    EXPECT_EQ(row->valueText(), QStringLiteral("90%"));
    EXPECT_EQ(card->resetCreditBadge()->isVisible(), true);

    // The next reading with the same window: the same widgets show the new values.
    codex->script({codexSnapshot(45, Date(startTime + 9000))});
    s.refreshNow(true);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().windows.value(0).usedPercent == 45.0; }));
    EXPECT_EQ(view->codexCard(), card);
    ASSERT_EQ(card->quotaRows().size(), 1);
    EXPECT_EQ(card->quotaRows()[0], row);
    EXPECT_EQ(card->resetButtons()[0], button);
    EXPECT_EQ(row->valueText(), QStringLiteral("55%"));

    // A tick of the panel clock moves the countdown, not the widgets.
    const QString countdown = button->countdownText();
    advance(120);
    view->clock().restart();
    EXPECT_NE(button->countdownText(), countdown);
    EXPECT_EQ(card->resetButtons()[0], button);
}

TEST_F(KavelinViewTest, TallCardsScrollAboveTheLimit)
{
    codex->script({manyWindows(8, Date(startTime + 9000))});
    KavelinStore &s = makeStore();
    auto view = makeView(s);
    view->show();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.codex().windows.size() == 8; }));
    EXPECT_GT(view->providerHeight(), 360);
    EXPECT_TRUE(view->cardsScroll());
    EXPECT_EQ(view->cardArea()->height(), 360);
    s.setCompact(true);
    // Compact cards show two windows each, so they fit again.
    EXPECT_EQ(view->codexCard()->resetButtons().size(), 2);
    EXPECT_FALSE(view->cardsScroll());
}

TEST_F(KavelinViewTest, ClaudeActionsFollowTheConnectionState)
{
    KavelinStore &s = makeStore();
    auto view = makeView(s);
    view->show();
    ProviderCard *claude = view->claudeCard();
    EXPECT_FALSE(claude->actionRow()->isVisible());
    EXPECT_FALSE(view->codexCard()->actionRow()->isVisible());

    // Status-line mode with no bridge in this home offers to connect; signed out, to sign in.
    auth->script({std::optional<bool>(false)});
    installer->hold();
    s.useClaudeStatusLine(true);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return s.claudeNeedsLogin(); }));
    ASSERT_FALSE(s.claudeConnected());
    EXPECT_TRUE(claude->actionRow()->isVisible());
    EXPECT_TRUE(claude->connectButton()->isVisible());
    EXPECT_TRUE(claude->loginButton()->isVisible());
    EXPECT_EQ(claude->connectButton()->symbol(), QStringLiteral("link"));

    claude->loginButton()->click();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return log->contains(QStringLiteral("open ") + loginScript); }));
    claude->connectButton()->click();
    ASSERT_TRUE(s.isConnectingClaude());
    EXPECT_EQ(claude->connectButton()->symbol(), QStringLiteral("hourglass"));
    EXPECT_FALSE(claude->connectButton()->isEnabled());
    installer->release();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.isConnectingClaude(); }));
    EXPECT_TRUE(claude->connectButton()->isEnabled());

    // Outside status-line mode there is nothing to connect, whatever the bridge says.
    s.useClaudeStatusLine(false);
    EXPECT_FALSE(claude->connectButton()->isVisible());
    EXPECT_FALSE(claude->actionRow()->isVisible());
}

TEST_F(KavelinViewTest, TheClockRunsOnlyWhileShownAndAllowed)
{
    KavelinStore &s = makeStore(true);
    auto view = makeView(s);
    s.setQuotaClockEnabled(true);
    view->show();
    EXPECT_EQ(view->clock().input().mode, WidgetClock::Mode::regular);
    EXPECT_TRUE(view->clock().nextTick());
    s.setQuotaClockEnabled(false);
    EXPECT_EQ(view->clock().input().mode, WidgetClock::Mode::stopped);
    EXPECT_FALSE(view->clock().nextTick());
    s.setQuotaClockEnabled(true);
    view->hide();
    EXPECT_FALSE(view->clock().nextTick());
    view->show();
    EXPECT_EQ(view->clock().input().mode, WidgetClock::Mode::regular);
    EXPECT_TRUE(view->clock().nextTick());
}

TEST_F(KavelinViewTest, APendingCardTellsWhyWhereThePointerRests)
{
    codex->script({ProbeError(ProbeError::executableMissing)});
    KavelinStore &s = makeStore();
    SameActivity activity;
    auto view = makeView(s);
    ProviderBrandIcon::setActivitySource(view.get(), &activity);
    view->show();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return s.codex().message == QStringLiteral("未找到 Codex · 请先安装并登录"); }));
    ProviderCard *card = view->codexCard();
    ASSERT_TRUE(card->pendingText()->isVisible());
    ASSERT_TRUE(card->emptyRow()->isVisible());

    const QString why = QStringLiteral("未找到 Codex · 请先安装并登录");
    const auto centreOf = [&](QWidget *widget) { return widget->mapTo(view.get(), widget->rect().center()); };
    ProviderBrandButton *brand = card->brandButton();
    struct Case
    {
        const char *name;
        QPoint point;
        QString text;
    };
    const Case cases[] = {
        // The card's hover text, then what the provider does now.
        {"the logo", centreOf(brand->icon()), QStringLiteral("Codex · 尚未同步\n") + why + QStringLiteral("\n空闲")},
        {"beside the logo", brand->mapTo(view.get(), QPoint(2, brand->height() / 2)),
         QStringLiteral("Codex · 尚未同步\n") + why + QStringLiteral("\n空闲")},
        {"待定", centreOf(card->pendingText()), why},
        {"the empty row's bar", centreOf(card->emptyRow()->bar()), why},
        {"the empty row's value", centreOf(card->emptyRow()->valueLabel()), why},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tooltipAt(view.get(), c.point), c.text);
    }

    // A card with readings: the logo still names the provider and its sync age above the activity.
    codex->script({codexSnapshot(10, Date(startTime + 9000))});
    s.refreshNow(true);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().windows.isEmpty(); }));
    EXPECT_FALSE(card->pendingText()->isVisible());
    EXPECT_EQ(tooltipAt(view.get(), centreOf(brand->icon())), card->content().brandTooltip + QStringLiteral("\n空闲"));
    EXPECT_TRUE(card->content().brandTooltip.startsWith(QStringLiteral("Codex · ")));
    QToolTip::hideText();
}

TEST_F(KavelinViewTest, TurningIconsDrawThePanelInSharedFramesOfAtMostThirtyASecond)
{
    KavelinStore &s = makeStore(true);
    s.setQuotaClockEnabled(true);
    BusyActivity activity;
    auto view = makeView(s);
    ProviderBrandIcon::setActivitySource(view.get(), &activity);
    view->show();
    ProviderBrandLayerView *claude = view->claudeCard()->brandButton()->icon()->layerView();
    ASSERT_NE(claude, nullptr);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return claude->rotation().animatedDuration().has_value(); }));

    // Time here is counted in the Claude icon's frames, each one frame interval long,
    // so that a slow machine cannot make the panel look calmer than it is.
    TestSupport::EventCounter panelFrames(view.get(), QEvent::UpdateRequest);
    TestSupport::EventCounter claudeFrames(claude, QEvent::Paint);
    int clockTicks = 0;
    QObject::connect(&view->clock(), &WidgetClock::nowChanged, view.get(), [&] { ++clockTicks; });
    // A publication every fourth frame: several a second, as while a task streams tokens.
    int published = 0;
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] {
            if (claudeFrames.count >= 4 * (published + 1)) {
                activity.publish();
                ++published;
            }
            return claudeFrames.count >= 90;
        },
        60000));

    const double frameSeconds = ProviderBrandTicker::forBrand(ProviderBrand::claude).interval() / 1000.0;
    const double seconds = claudeFrames.count * frameSeconds;
    EXPECT_GE(frameSeconds, 1.0 / 30.0);
    // The Codex icon turns in Claude's frames, and a new rate goes on from
    // the angle reached: neither draws the panel once more.
    EXPECT_LE(panelFrames.count, claudeFrames.count + clockTicks)
        << panelFrames.count << " panel frames, " << claudeFrames.count << " Claude frames, " << published
        << " publications, " << clockTicks << " clock ticks";
    EXPECT_LE(panelFrames.count / seconds, 36.0);
}
