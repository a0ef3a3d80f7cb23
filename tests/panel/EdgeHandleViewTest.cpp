/*
 * Checks the edge handle view inside a floating quota panel: its layout on the top and side edges,
 * the texts and tooltip it takes from the store, mouse and accessibility actions, its clock, and
 * how long reset texts fit the side column. Each test builds a store through the fixture, then
 * makeView wires the view to callbacks that only count or record, so assertions read those
 * counters afterwards. The parameterised suite scripts a Codex snapshot before the store is made,
 * so the view starts with a known reset distance.
 */
#include "panel/widgets/EdgeHandleView.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/TintedText.h"
#include "look/widgets/WindowPointerInteractionView.h"
#include "reset_news/ResetNewsWebsite.h"
#include "store/KavelinStoreFixture.h"
#include "support/WidgetInput.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace StoreTesting;

namespace {

using TestSupport::mouse;

// Maps the child's top-left corner through every parent up to view and keeps its size; geometry()
// would be relative to the direct parent only, and groups may sit inside nested layouts.
QRect inView(const QWidget *child, const QWidget *view)
{
    return QRect(child->mapTo(view, QPoint(0, 0)), child->size());
}

// The widget hosted in a floating window, as the shell places it.
class EdgeHandleViewTest : public StoreFixture
{
protected:
    EdgeHandleView &makeView(KavelinStore &s, ScreenEdge edge)
    {
        // The services pair gives the view the fixture's clock as "now", and a URL opener that
        // records each URL and reports success without opening anything.
        EdgeHandleView::Callbacks callbacks;
        callbacks.onExpand = [this] { ++expands; };
        callbacks.onDragEnded = [this] { ++dragEnds; };
        callbacks.onSizeChange = [this](QSize size) { sizes.append(size); };
        EdgeHandleView::Services services {[this] { return now(); },
                                           [this](const QUrl &url) {
                                               opened.append(url);
                                               return true;
                                           }};
        // The layout takes ownership of the view, so the raw pointer stays valid as long as window
        // does.
        view = new EdgeHandleView(s, edge, callbacks, services);
        auto *layout = new QVBoxLayout(&window);
        // Zero margins make the view fill the window, so its measured size is the view's own and
        // not padded by the layout.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window.setGeometry(200, 200, 220, 200);
        // Shown so the layout runs and the size callback fires; the clock test later hides the
        // window to check that the clock stops.
        window.show();
        return *view;
    }

    // The hosting window; it is a fixture member so it outlives the view it owns.
    FloatingQuotaPanel window;
    EdgeHandleView *view = nullptr;
    int expands = 0;
    int dragEnds = 0;
    // Every size passed to onSizeChange, in order; tests compare the last one with the view's
    // final size.
    QList<QSize> sizes;
    // URLs handed to the opener service, in order of opening.
    QList<QUrl> opened;
};

} // namespace

TEST_F(EdgeHandleViewTest, TopEdgeIsOneRowWithTheLinkAtTheRight)
{
    KavelinStore &s = makeStore(true);
    EdgeHandleView &edge = makeView(s, ScreenEdge::top);
    const QRect codexBox = inView(edge.codexGroup(), &edge);
    const QRect claudeBox = inView(edge.claudeGroup(), &edge);
    const QRect linkBox = inView(edge.resetNewsLink(), &edge);
    EXPECT_EQ(codexBox.center().y(), claudeBox.center().y());
    EXPECT_LT(codexBox.right(), claudeBox.left());
    EXPECT_LT(claudeBox.right(), linkBox.left());
    // The 16-pixel link is centred against a taller row, so integer rounding may leave it one
    // pixel off the row's centre.
    EXPECT_NEAR(linkBox.center().y(), claudeBox.center().y(), 1);
    EXPECT_EQ(linkBox.size(), QSize(16, 16));
    // 8 pt of room on every side.
    EXPECT_EQ(codexBox.left(), 8);
    // QRect::right() is left + width - 1, so the gap after the link is width - 1 - right; 8 here
    // means the right margin equals the left one.
    EXPECT_EQ(edge.width() - 1 - linkBox.right(), 8);
    ASSERT_FALSE(sizes.isEmpty());
    // The host was told the final size, not an earlier one from before layout settled.
    EXPECT_EQ(sizes.last(), edge.size());
    EXPECT_EQ(edge.reportedSize(), edge.size());
}

TEST_F(EdgeHandleViewTest, SideEdgeIsANarrowColumnWithTheLinkAtTheBottom)
{
    KavelinStore &s = makeStore(true);
    EdgeHandleView &edge = makeView(s, ScreenEdge::right);
    EXPECT_EQ(edge.width(), 48);
    const QRect codexBox = inView(edge.codexGroup(), &edge);
    const QRect claudeBox = inView(edge.claudeGroup(), &edge);
    const QRect linkBox = inView(edge.resetNewsLink(), &edge);
    // A 40-wide group at x = 4 in a 48-wide column leaves 4 pixels on each side.
    EXPECT_EQ(codexBox.width(), 40);
    EXPECT_EQ(codexBox.left(), 4);
    EXPECT_EQ(codexBox.top(), 10);
    EXPECT_LT(codexBox.bottom(), claudeBox.top());
    EXPECT_LT(claudeBox.bottom(), linkBox.top());
    // The link is centred under the groups in the column.
    EXPECT_EQ(linkBox.center().x(), codexBox.center().x());
    ASSERT_FALSE(sizes.isEmpty());
    EXPECT_EQ(sizes.last(), edge.size());

    // The demo's texts: Codex shows its weekly window in days, Claude its five hours.
    EXPECT_EQ(edge.codexGroup()->percentText()->text(), QStringLiteral("39%"));
    EXPECT_EQ(edge.codexGroup()->timeText()->text(), QStringLiteral("2.4d"));
    EXPECT_EQ(edge.claudeGroup()->percentText()->text(), QStringLiteral("52%"));
    EXPECT_EQ(edge.claudeGroup()->timeText()->text(), QStringLiteral("3.3h"));
    const QString help = edge.interaction()->toolTip();
    // The tooltip repeats the group texts checked above; streaming help prints the whole tooltip
    // when the check fails.
    EXPECT_TRUE(help.startsWith(QStringLiteral("Codex · 每周额度 · 剩余 39%\n距离重置 2.4d · "))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("\nClaude · 5小时额度 · 剩余 52%\n距离重置 3.3h · ")));
    EXPECT_TRUE(help.endsWith(QStringLiteral("\n双击展开额度小窗 · 拖动可移动")));
    EXPECT_TRUE(edge.interaction()->accessibleName().startsWith(QStringLiteral("双击展开额度小窗；Codex · ")));
}

TEST_F(EdgeHandleViewTest, DoubleClickExpandsDragEndsAndTheGlobeOpensTheWebsite)
{
    KavelinStore &s = makeStore(true);
    EdgeHandleView &edge = makeView(s, ScreenEdge::left);
    // The interaction widget is the one that takes clicks, drags and the tooltip for the summary.
    QWidget *summary = edge.interaction();
    // The interaction layer covers the whole summary, so the point at its centre reaches it.
    EXPECT_EQ(summary->geometry(), edge.providerSummary()->rect());
    const QPointF point = summary->mapToGlobal(QPointF(summary->width() / 2.0, summary->height() / 2.0));
    // Two press-release pairs 100 ms apart with no movement count as one double click: one expand
    // and no drag end.
    for (const ulong t : {1000ul, 1100ul}) {
        mouse(summary, QEvent::MouseButtonPress, point, t);
        mouse(summary, QEvent::MouseButtonRelease, point, t + 20);
    }
    EXPECT_EQ(expands, 1);
    EXPECT_EQ(dragEnds, 0);

    // To assistive tools the summary is one button whose press expands.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(summary);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->childCount(), 0);
    EXPECT_TRUE(accessible->text(QAccessible::Name).startsWith(QStringLiteral("双击展开额度小窗；Codex")));
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Pressing through the accessibility action runs the same expand callback as a double click.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(expands, 2);

    // At 5000 ms this press is far from the earlier clicks, so it cannot pair with them; moving 30
    // pixels before release makes it a drag, which ends the drag and does not expand.
    mouse(summary, QEvent::MouseButtonPress, point, 5000);
    mouse(summary, QEvent::MouseMove, point + QPointF(0, 30), 5010);
    mouse(summary, QEvent::MouseButtonRelease, point + QPointF(0, 30), 5020);
    EXPECT_EQ(dragEnds, 1);
    EXPECT_EQ(expands, 2);

    // The globe goes through the services opener, so the URL is recorded in opened rather than
    // opened for real.
    edge.resetNewsLink()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], ResetNewsWebsite::pageURL());
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
}

TEST_F(EdgeHandleViewTest, ClockRunsInCompactModeOnlyWhileTheStoreAllowsIt)
{
    KavelinStore &s = makeStore(true);
    // Enabled before the view exists, so the view starts in compact mode without a store change.
    s.setEdgeClockEnabled(true);
    EdgeHandleView &edge = makeView(s, ScreenEdge::right);
    EXPECT_EQ(edge.clock().input().mode, WidgetClock::Mode::compact);
    ASSERT_TRUE(edge.clock().nextTick());
    // The demo's next visible change is Claude's five-hour text, minutes away, not a second.
    EXPECT_GT(edge.clock().nextTick()->timeIntervalSince(edge.clock().now()), 60);

    s.setEdgeClockEnabled(false);
    EXPECT_EQ(edge.clock().input().mode, WidgetClock::Mode::stopped);
    EXPECT_FALSE(edge.clock().nextTick());

    *time += 600;
    s.setEdgeClockEnabled(true);
    EXPECT_EQ(edge.clock().input().mode, WidgetClock::Mode::compact);
    EXPECT_EQ(edge.clock().now(), now());
    EXPECT_TRUE(edge.clock().nextTick());
    // Ten minutes on, Claude's countdown shows a tenth of an hour less.
    EXPECT_EQ(edge.claudeGroup()->timeText()->text(), QStringLiteral("3.1h"));

    // Hiding the window stops ticks while the store flag stays on, so ticking needs both the flag
    // and visibility.
    window.hide();
    EXPECT_FALSE(edge.clock().nextTick());
}

namespace {

// One side-column case: resetInDays sets the Codex reset distance, timeText is the expected label,
// shrinks means the text is drawn below full scale, and widens means the group grows past 40
// pixels.
struct ColumnTextCase
{
    const char *name;
    double resetInDays;
    QString timeText;
    bool shrinks;
    bool widens;
};

class EdgeColumnTextTest : public EdgeHandleViewTest, public ::testing::WithParamInterface<ColumnTextCase>
{
};

// 2.4 days fits at full scale; 100.0d fits once shrunk; 10000.0d still does not fit at the
// smallest scale, so the column widens.
const ColumnTextCase columnTextCases[] = {
    {"Fits", 2.4, QStringLiteral("2.4d"), false, false},
    {"ShrinksIntoTheColumn", 100.0, QStringLiteral("100.0d"), true, false},
    {"WidensTheColumn", 10000.0, QStringLiteral("10000.0d"), true, true},
};

} // namespace

TEST_P(EdgeColumnTextTest, ALongTextShrinksBeforeItWidensTheSideColumnAndIsNeverCut)
{
    const ColumnTextCase &c = GetParam();
    // The reset is placed one minute beyond the listed days, so the one-decimal day text reads as
    // listed.
    codex->script({codexSnapshot(0, now().addingSeconds(c.resetInDays * 86400 + 60))});
    KavelinStore &s = makeStore();
    // Without demo data the store loads in the background; wait until the Codex windows arrive
    // before building the view.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !s.codex().windows.isEmpty(); }));
    EdgeHandleView &edge = makeView(s, ScreenEdge::left);
    // Activating the layout now computes sizes and the drawn scale before they are measured.
    edge.layout()->activate();
    EdgeQuotaGroup *group = edge.codexGroup();
    TintedText *timeText = group->timeText();
    ASSERT_EQ(timeText->text(), c.timeText);
    // The text's width at full scale, before any shrinking.
    const qreal natural = QFontMetricsF(timeText->font()).horizontalAdvance(timeText->text());

    EXPECT_EQ(timeText->drawnScale() < 1.0, c.shrinks);
    // Shrinking stops at 80%; past that the column widens instead of cutting the text.
    EXPECT_GE(timeText->drawnScale(), 0.8);
    // Drawn whole: the shrunk text fits its box, and the box its group.
    EXPECT_LE(natural * timeText->drawnScale(), timeText->width() + 0.01);
    EXPECT_LE(timeText->width(), group->width());
    EXPECT_EQ(group->width() > 40, c.widens) << group->width();
    // A widened column is its group plus 4 pixels on each side, matching 48 = 40 + 8 when not
    // widened.
    EXPECT_EQ(edge.width(), c.widens ? group->width() + 8 : 48);
    EXPECT_EQ(edge.reportedSize(), edge.size());
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(Texts, EdgeColumnTextTest, ::testing::ValuesIn(columnTextCases),
                         [](const auto &tested) { return std::string(tested.param.name); });
