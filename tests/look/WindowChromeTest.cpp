/*
 * Checks the floating panel's window chrome. It covers the panel's window flags and keyboard focus
 * switch, dragging the panel from its collapsed strip past a 5-pixel threshold, and double clicks
 * with their reset after a drag, a hide or a lost release. It also covers a drag strip's double
 * click, and checks that these views do nothing outside a FloatingQuotaPanel. The glass background
 * moves the panel only when allowed and never from its content. Further checks cover corner mask
 * radius rules and the window mask and fill following CompositingWatch and swapped content. Mouse
 * events carry explicit millisecond timestamps, so double-click timing does not depend on the
 * clock.
 */
#include "look/widgets/CompositingWatch.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/FloatingWindowGlassView.h"
#include "look/widgets/WindowPointerInteractionView.h"
#include "support/TestSupport.h"
#include "support/WidgetInput.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>
#include <limits>

namespace {

using TestSupport::mouse;

// Press and release at one screen point, 20 ms apart.
void click(QWidget *target, QPointF screenPoint, ulong milliseconds)
{
    mouse(target, QEvent::MouseButtonPress, screenPoint, milliseconds);
    mouse(target, QEvent::MouseButtonRelease, screenPoint, milliseconds + 20);
}

// A shown panel at (100, 100) whose upper strip is a collapsed-window view.
class WindowChromeTest : public ::testing::Test
{
protected:
    // The panel sits at 100,100 and is 200 by 120; the view covers its top 40 pixels. inView() is
    // a screen point, which maps to 50,10 inside the view.
    WindowChromeTest()
    {
        m_panel.setGeometry(100, 100, 200, 120);
        m_view = new CollapsedWindowInteractionView(&m_panel);
        m_view->setGeometry(0, 0, 200, 40);
        m_panel.show();
    }

    // The view is shown with the panel, so the fixture needs no extra show call.
    QPointF inView() const { return {150.0, 110.0}; }

    FloatingQuotaPanel m_panel;
    CollapsedWindowInteractionView *m_view;
};

} // namespace

TEST_F(WindowChromeTest, PanelIsAFramelessToolWindowOnTopThatTakesNoFocus)
{
    const Qt::WindowFlags flags = m_panel.windowFlags();
    // The type mask isolates the window type, which must be exactly Tool.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(m_panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(m_panel.testAttribute(Qt::WA_ShowWithoutActivating));

    // Allowing focus while shown keeps the window up and tells the window system.
    m_panel.setAllowsKeyboardFocus(true);
    EXPECT_TRUE(m_panel.isVisible());
    ASSERT_NE(m_panel.windowHandle(), nullptr);
    EXPECT_FALSE(m_panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(m_panel.testAttribute(Qt::WA_ShowWithoutActivating));
    m_panel.setAllowsKeyboardFocus(false);
    EXPECT_TRUE(m_panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST_F(WindowChromeTest, PanelFollowsTheDragOnlyFromFivePoints)
{
    int dragEnded = 0;
    QObject::connect(m_view, &CollapsedWindowInteractionView::dragEnded, [&] { ++dragEnded; });
    int tracking = 0;
    QObject::connect(&m_panel, &FloatingQuotaPanel::trackingCollapsedInteractionChanged, [&] { ++tracking; });

    // The press starts tracking but does not move the panel. A 4.9-pixel move leaves it in place,
    // while 5.0 moves it by the full offset, not by the part past the threshold. Later moves and
    // the release keep following the pointer: +20,+7 gives 120,107 and +30,+10 gives 130,110.
    mouse(m_view, QEvent::MouseButtonPress, inView(), 1000);
    EXPECT_TRUE(m_panel.isTrackingCollapsedInteraction());
    mouse(m_view, QEvent::MouseMove, inView() + QPointF(4.9, 0.0), 1010);
    EXPECT_EQ(m_panel.pos(), QPoint(100, 100));
    mouse(m_view, QEvent::MouseMove, inView() + QPointF(5.0, 0.0), 1020);
    EXPECT_EQ(m_panel.pos(), QPoint(105, 100));
    mouse(m_view, QEvent::MouseMove, inView() + QPointF(20.0, 7.0), 1030);
    EXPECT_EQ(m_panel.pos(), QPoint(120, 107));
    mouse(m_view, QEvent::MouseButtonRelease, inView() + QPointF(30.0, 10.0), 1040);
    EXPECT_EQ(m_panel.pos(), QPoint(130, 110));

    EXPECT_EQ(dragEnded, 1);
    EXPECT_FALSE(m_panel.isTrackingCollapsedInteraction());
    // Tracking changed twice, once when the press began and once when it ended.
    EXPECT_EQ(tracking, 2);
}

TEST_F(WindowChromeTest, DoubleClickRunsTheClickActionAndADragBetweenClicksBreaksIt)
{
    int clicked = 0;
    QObject::connect(m_view, &CollapsedWindowInteractionView::clicked, [&] { ++clicked; });
    int dragEnded = 0;
    QObject::connect(m_view, &CollapsedWindowInteractionView::dragEnded, [&] { ++dragEnded; });

    // The first click alone emits nothing. The second comes 150 ms after the first press and 3
    // pixels away, so the pair counts as a double click.
    click(m_view, inView(), 1000);
    EXPECT_EQ(clicked, 0); // a single click does nothing
    click(m_view, inView() + QPointF(3.0, 0.0), 1150);
    EXPECT_EQ(clicked, 1);

    // The click at 3000 is followed by a press that becomes an 8-pixel drag. The click at 3200
    // must then pair with nothing, because the drag breaks the sequence.
    click(m_view, inView(), 3000);
    mouse(m_view, QEvent::MouseButtonPress, inView(), 3100);
    mouse(m_view, QEvent::MouseMove, inView() + QPointF(0.0, 8.0), 3110);
    mouse(m_view, QEvent::MouseButtonRelease, inView() + QPointF(0.0, 8.0), 3120);
    EXPECT_EQ(dragEnded, 1);
    click(m_view, inView() + QPointF(0.0, 8.0), 3200);
    EXPECT_EQ(clicked, 1);
}

TEST_F(WindowChromeTest, HidingThePanelEndsThePressAndStillReportsTheDrag)
{
    int dragEnded = 0;
    QObject::connect(m_view, &CollapsedWindowInteractionView::dragEnded, [&] { ++dragEnded; });
    int clicked = 0;
    QObject::connect(m_view, &CollapsedWindowInteractionView::clicked, [&] { ++clicked; });

    mouse(m_view, QEvent::MouseButtonPress, inView(), 1000);
    mouse(m_view, QEvent::MouseMove, inView() + QPointF(10.0, 0.0), 1010);
    // Hiding mid-drag ends the press; the drag that already moved the panel is still reported, and
    // tracking stops.
    m_panel.hide();
    EXPECT_EQ(dragEnded, 1);
    EXPECT_FALSE(m_panel.isTrackingCollapsedInteraction());
    EXPECT_FALSE(m_view->isTracking());

    // A press that ends unheard (no button held on the next move) also ends the press.
    m_panel.show();
    click(m_view, inView(), 2000);
    mouse(m_view, QEvent::MouseButtonPress, inView(), 2100);
    // A move with no button held is taken as a release that was never delivered. It ends tracking
    // and clears the click history, so the click at 2200 does not pair with the one at 2000.
    QMouseEvent unheld(QEvent::MouseMove, m_view->mapFromGlobal(inView()), inView(), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(m_view, &unheld);
    EXPECT_FALSE(m_view->isTracking());
    click(m_view, inView(), 2200); // the history was cleared: no pair
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(dragEnded, 1);
}

TEST_F(WindowChromeTest, DragStripDoubleClickAndInertOutsideAPanel)
{
    // The strip spans screen y 160 to 186, so 150,170 lies on it; two clicks 100 ms apart give one
    // double click.
    auto *strip = new WindowDragHitView(&m_panel);
    strip->setGeometry(0, 60, 200, 26);
    strip->show();
    int doubleClicked = 0;
    QObject::connect(strip, &WindowDragHitView::doubleClicked, [&] { ++doubleClicked; });
    const QPointF onStrip(150.0, 170.0);
    click(strip, onStrip, 1000);
    click(strip, onStrip, 1100);
    EXPECT_EQ(doubleClicked, 1);

    // The same view inside a plain QWidget, not a FloatingQuotaPanel, must stay inert. Double
    // clicks and drags emit nothing and the window stays where it was placed.
    QWidget plain;
    plain.setGeometry(400, 400, 100, 100);
    auto *view = new CollapsedWindowInteractionView(&plain);
    view->setGeometry(0, 0, 100, 100);
    plain.show();
    const QPoint placed = plain.pos();
    int clicked = 0;
    QObject::connect(view, &CollapsedWindowInteractionView::clicked, [&] { ++clicked; });
    int dragEnded = 0;
    QObject::connect(view, &CollapsedWindowInteractionView::dragEnded, [&] { ++dragEnded; });
    click(view, {450, 450}, 1000);
    click(view, {450, 450}, 1100);
    mouse(view, QEvent::MouseButtonPress, {450, 450}, 2000);
    mouse(view, QEvent::MouseMove, {480, 450}, 2010);
    mouse(view, QEvent::MouseButtonRelease, {480, 450}, 2020);
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(dragEnded, 0);
    EXPECT_EQ(plain.pos(), placed);
}

TEST_F(WindowChromeTest, GlassMovesThePanelOnlyWhenAllowedAndNeverFromItsContent)
{
    // The glass covers screen y 140 to 220, and the hosted content covers the lower half, screen y
    // 180 to 220. onGlass is in the upper part and onContent in the lower.
    auto *glass = new FloatingWindowGlassView(16.0, &m_panel);
    glass->setGeometry(0, 40, 200, 80);
    auto *content = new QLabel(QStringLiteral("额度"));
    auto *host = new FloatingWindowHostingView(content, glass);
    host->setGeometry(0, 40, 200, 40);
    glass->show();

    const auto drag = [&](QWidget *target, QPointF from) {
        mouse(target, QEvent::MouseButtonPress, from, 1000);
        mouse(target, QEvent::MouseMove, from + QPointF(10.0, 10.0), 1010);
        mouse(target, QEvent::MouseButtonRelease, from + QPointF(10.0, 10.0), 1020);
    };
    const QPointF onGlass(150.0, 150.0);
    const QPointF onContent(150.0, 190.0);

    drag(glass, onGlass);
    // Background dragging is off by default, so a drag on the glass moves nothing.
    EXPECT_EQ(m_panel.pos(), QPoint(100, 100));

    m_panel.setMovableByWindowBackground(true);
    drag(glass, onGlass);
    EXPECT_EQ(m_panel.pos(), QPoint(110, 110));
    // The panel has already moved by 10,10, so the content point is shifted by the same amount to
    // stay on the content. A drag there must not move the panel.
    drag(content, onContent + QPointF(10.0, 10.0));
    EXPECT_EQ(m_panel.pos(), QPoint(110, 110));
}

TEST(FloatingWindowGlassViewTest, CornerRadiusThatCannotBeDrawnGivesSquareCorners)
{
    const struct
    {
        const char *name;
        qreal radius;
        qreal mask;
    } cases[] = {
        {"round", 16.0, 16.0},
        {"small", 9.0, 9.0},
        {"zero", 0.0, 0.0},
        {"negative", -3.0, 0.0},
        {"not a number", std::numeric_limits<qreal>::quiet_NaN(), 0.0},
        {"infinite", std::numeric_limits<qreal>::infinity(), 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Finite radii of zero or more pass through unchanged; negative, NaN and infinite radii
        // become 0, which gives square corners.
        EXPECT_EQ(FloatingWindowGlassView::maskRadius(c.radius), c.mask) << c.radius;
    }

    // Rounded corners leave the very corner pixel clear, the middle painted.
    FloatingWindowGlassView glass(16.0);
    glass.resize(80, 60);
    QImage image(glass.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // With a radius of 16 the corner pixel stays clear. The middle is painted but not fully
    // opaque.
    glass.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(40, 30)), 200);
    EXPECT_LT(qAlpha(image.pixel(40, 30)), 255);
}

TEST(FloatingWindowGlassViewTest, WindowMaskIsTheRoundedBoxOnlyWhereTheWindowCutsItsCorners)
{
    const struct
    {
        const char *name;
        bool cutsCorners;
        QRect glass;
        qreal radius;
        // The corner pixels lie outside, the middle of every side inside.
        bool rounded;
    } cases[] = {
        {"a compositing manager rounds it", false, {0, 0, 340, 263}, 16.0, false},
        {"quota view", true, {0, 0, 340, 263}, 16.0, true},
        {"history view", true, {0, 0, 740, 550}, 16.0, true},
        {"edge widget", true, {0, 0, 48, 176}, 9.0, true},
        {"below a strip of the window", true, {0, 40, 200, 80}, 16.0, true},
        {"radius beyond half the height", true, {0, 0, 60, 10}, 16.0, true},
        {"square corners", true, {0, 0, 80, 60}, -3.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No mask at all when the window does not cut its own corners. Otherwise the mask spans
        // the glass rectangle exactly, cuts the four corner pixels when rounded and keeps each
        // side's midpoint. A radius larger than half the height still gives that shape, and the -3
        // radius keeps the corners square.
        const QRegion mask = FloatingWindowGlassView::windowMask(c.cutsCorners, c.glass, c.radius);
        if (!c.cutsCorners) {
            EXPECT_TRUE(mask.isEmpty());
            continue;
        }
        EXPECT_EQ(mask.boundingRect(), c.glass);
        const QRect &g = c.glass;
        for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()})
            EXPECT_EQ(mask.contains(corner), !c.rounded) << corner.x() << "," << corner.y();
        for (const QPoint side : {QPoint(g.center().x(), g.top()), QPoint(g.left(), g.center().y()),
                                  QPoint(g.right(), g.center().y()), QPoint(g.center().x(), g.bottom())})
            EXPECT_TRUE(mask.contains(side)) << side.x() << "," << side.y();
    }
}

TEST(FloatingWindowGlassViewTest, WindowShapeAndFillFollowTheCompositingManagerAndTheContentOfTheMoment)
{
    // The watch is a single shared instance that starts false here; the test toggles it and sets
    // it back to false at the end.
    CompositingWatch &watch = CompositingWatch::instance();
    ASSERT_FALSE(watch.needsShapedCorners()); // no X display here
    FloatingQuotaPanel panel;
    auto *layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // SetNoConstraint keeps the layout from sizing the panel, so only the test's resizes set its
    // size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    QPointer<FloatingWindowGlassView> glass
        = FloatingWindowGlassView::hosting(new QLabel(QStringLiteral("额度")), QRectF(0, 0, 340, 263), 16.0);
    layout->addWidget(glass);
    panel.setGeometry(100, 100, 340, 263);
    panel.show();
    // Layout changes land through events, so this waits until the glass is visible at the expected
    // size.
    const auto shownAt = [&](QSize size) {
        return TestSupport::processEventsUntil([&] { return glass->isVisible() && glass->size() == size; });
    };
    ASSERT_TRUE(shownAt(QSize(340, 263)));
    // The glass's own fill in its middle: opaque only where the window's shape rounds it.
    const auto fillAlpha = [&] {
        QImage image(glass->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        glass->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return qAlpha(image.pixel(glass->width() / 2, glass->height() / 2));
    };
    const auto roundedAt
        = [](QSize size) { return FloatingWindowGlassView::windowMask(true, QRect(QPoint(0, 0), size), 16.0); };
    EXPECT_TRUE(panel.mask().isEmpty());
    EXPECT_LT(fillAlpha(), 255);

    // The compositing manager ends: the window takes the glass's shape.
    watch.setNeedsShapedCorners(true);
    // Once the window cuts its corners, its mask is the rounded box of the glass and the fill
    // becomes opaque. After a resize the mask follows the new size.
    EXPECT_EQ(panel.mask(), roundedAt(QSize(340, 263)));
    EXPECT_EQ(fillAlpha(), 255);
    panel.resize(340, 300);
    EXPECT_TRUE(shownAt(QSize(340, 300)));
    EXPECT_EQ(panel.mask(), roundedAt(QSize(340, 300)));

    // New content on a glass of its own, at the window's new size.
    QLayoutItem *old = layout->takeAt(0);
    old->widget()->hide();
    old->widget()->deleteLater();
    delete old;
    glass = FloatingWindowGlassView::hosting(new QLabel(QStringLiteral("历史")), QRectF(0, 0, 740, 550), 16.0);
    layout->addWidget(glass);
    panel.resize(740, 550);
    EXPECT_TRUE(shownAt(QSize(740, 550)));
    // The mask follows the new glass at the panel's new size.
    EXPECT_EQ(panel.mask(), roundedAt(QSize(740, 550)));

    // A compositing manager starts: the whole window again, the glass translucent.
    watch.setNeedsShapedCorners(false);
    // Turning the need off clears the mask and returns the glass to a translucent fill. It also
    // leaves the shared watch back at false for later tests.
    EXPECT_TRUE(panel.mask().isEmpty());
    EXPECT_LT(fillAlpha(), 255);
}
