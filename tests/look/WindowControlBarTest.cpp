/*
 * Exercises the window control bar: its hide, resize and refresh symbol buttons, the drag strip
 * that takes the leftover width, the refresh icon's half turn, and how the symbols paint in the
 * light and dark palettes. clickAt builds a full left click by sending a press and then a release
 * to one widget, and the tests count the request signals it triggers. paint renders the bar onto
 * an image filled with the window colour. strongestLightnessChange then scans a rectangle of that
 * image for the pixel whose lightness moves furthest from the background.
 */
#include "look/widgets/WindowControlBar.h"
#include "look/widgets/AppearancePalettes.h"
#include "look/widgets/SystemSymbols.h"
#include "look/widgets/WindowPointerInteractionView.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>
#include <numbers>

namespace {

void clickAt(QWidget *target, QPoint local)
{
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The buttons argument is the state after the event, so the press carries the left button
        // and the release carries none.
        QMouseEvent event(type, local, target->mapToGlobal(QPointF(local)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
}

// The bar drawn over an opaque background of the palette's window colour.
QImage paint(WindowControlBar &bar)
{
    QImage image(bar.size(), QImage::Format_ARGB32);
    image.fill(bar.palette().color(QPalette::Window));
    // Without QWidget::DrawWindowBackground the bar's own background is not painted, so the
    // window-colour fill shows wherever nothing else is drawn.
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The pixel of a button's area that differs most from the background.
int strongestLightnessChange(const QImage &image, const QRect &area, QColor background)
{
    // The sign is kept so a caller can tell darker from lighter: a pixel of lightness 140 on a
    // background of 236 gives -96. On a tie the first pixel found wins, and a rectangle that
    // matches the background everywhere gives 0.
    int strongest = 0;
    // QRect's bottom() and right() are the last pixels inside, hence the inclusive bounds.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int change = QColor(image.pixel(x, y)).lightness() - background.lightness();
            if (std::abs(change) > std::abs(strongest))
                strongest = change;
        }
    }
    return strongest;
}

} // namespace

TEST(WindowControlBarTest, ButtonsCarryTheirSymbolsLabelsAndWholeHitRectangles)
{
    WindowControlBar bar;
    int hides = 0, resizes = 0, refreshes = 0;
    QObject::connect(&bar, &WindowControlBar::hideRequested, [&] { ++hides; });
    QObject::connect(&bar, &WindowControlBar::resizeRequested, [&] { ++resizes; });
    QObject::connect(&bar, &WindowControlBar::refreshRequested, [&] { ++refreshes; });
    // Showing the bar lays out its children before their sizes are read.
    bar.resize(300, 30);
    bar.show();

    const struct
    {
        SymbolButton *button;
        const char *objectName;
        const char *symbol;
        QString label;
        int *count;
    } buttons[] = {
        {bar.hideButton(), "hideButton", "xmark", QStringLiteral("隐藏小窗口（菜单栏图标可重新打开或退出）"), &hides},
        {bar.resizeButton(), "resizeButton", "arrow.up.left.and.arrow.down.right", QStringLiteral("切换窗口大小"),
         &resizes},
        {bar.refreshButton(), "refreshButton", "arrow.clockwise", QStringLiteral("刷新"), &refreshes},
    };
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.objectName);
        EXPECT_EQ(bar.findChild<SymbolButton *>(QLatin1String(b.objectName)), b.button);
        EXPECT_EQ(b.button->symbol(), QLatin1String(b.symbol));
        EXPECT_TRUE(SystemSymbols::has(b.button->symbol()));
        EXPECT_EQ(b.button->toolTip(), b.label);
        EXPECT_EQ(b.button->accessibleName(), b.label);
        EXPECT_EQ(b.button->size(), QSize(24, 26));
        // (0, 0) and (23, 25) are the first and last pixels of a 24 by 26 button, and (12, 13) is
        // its middle; the counter must reach 3, so every one of these points has to hit.
        for (const QPoint corner : {QPoint(0, 0), QPoint(23, 25), QPoint(12, 13)})
            clickAt(b.button, corner);
        EXPECT_EQ(*b.count, 3) << b.objectName;
    }

    // Without a tray there is no icon to come back by: the button collapses, and says so.
    bar.setHideCollapses(true);
    const QString collapse = QStringLiteral("收起到屏幕边缘（右键点击小窗口或边缘小条可打开菜单）");
    EXPECT_EQ(bar.hideButton()->toolTip(), collapse);
    EXPECT_EQ(bar.hideButton()->accessibleName(), collapse);
    // Turning the flag off must bring back the tray wording in both places; buttons[0] is the hide
    // button.
    bar.setHideCollapses(false);
    EXPECT_EQ(bar.hideButton()->toolTip(), buttons[0].label);
    EXPECT_EQ(bar.hideButton()->accessibleName(), buttons[0].label);
}

TEST(WindowControlBarTest, DragStripTakesTheRestButNeverLessThanTwelvePoints)
{
    WindowControlBar bar;
    bar.resize(400, 30);
    bar.show();
    WindowDragHitView *strip = bar.dragStrip();
    EXPECT_EQ(strip->height(), 26);
    // 400 less three 24-point buttons and three 4-point gaps leaves 316 for the strip.
    EXPECT_EQ(strip->width(), 400 - 3 * 24 - 3 * 4);

    int doubleClicks = 0;
    QObject::connect(&bar, &WindowControlBar::doubleClicked, [&] { ++doubleClicks; });
    auto *accessory = new QWidget;
    accessory->setFixedSize(600, 20);
    bar.setAccessory(accessory);
    // The 600-point accessory leaves the strip no room at the bar's minimum width, so the strip
    // must hold at its 12-point floor.
    bar.resize(bar.minimumSizeHint().width(), 30);
    // Lets any pending layout pass run before geometries are read.
    QApplication::processEvents();
    EXPECT_EQ(bar.accessory(), accessory);
    EXPECT_EQ(strip->width(), 12);
    // right() + 1 is the first pixel past the strip; the accessory starts after a further 4-point
    // gap.
    EXPECT_EQ(accessory->geometry().left(), strip->geometry().right() + 1 + 4);
    // Resizing and adding the accessory must not count as a double click.
    EXPECT_EQ(doubleClicks, 0);
}

TEST(WindowControlBarTest, RefreshIconTurnsHalfATurnWhileRefreshing)
{
    WindowControlBar bar;
    bar.resize(300, 30);
    EXPECT_EQ(bar.refreshButton()->symbolAngle(), 0.0);

    // Unseen, it takes the angle at once.
    bar.setRefreshing(true);
    // The bar was never shown, so the half turn of pi radians is applied at once.
    EXPECT_EQ(bar.refreshButton()->symbolAngle(), std::numbers::pi);
    bar.setRefreshing(false);
    EXPECT_EQ(bar.refreshButton()->symbolAngle(), 0.0);

    bar.show();
    bar.setRefreshing(true);
    // Once shown, the turn is animated, so the test waits for it to reach exactly pi.
    EXPECT_TRUE(
        TestSupport::processEventsUntil([&] { return bar.refreshButton()->symbolAngle() == std::numbers::pi; }));
    // Back before the turn finished: it ends upright whatever the turn had reached.
    bar.setRefreshing(false);
    bar.setRefreshing(true);
    bar.setRefreshing(false);
    // The target is upright the moment refreshing stops, even while the animation still runs.
    EXPECT_EQ(bar.refreshIconTargetAngle(), 0.0);
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return bar.refreshButton()->symbolAngle() == 0.0; }));
}

TEST(WindowControlBarTest, SymbolsAreDrawnInTheSecondaryTextColourOfEitherAppearance)
{
    const struct
    {
        const char *name;
        QPalette palette;
        // True where the symbols should be darker than the background, as on the light palette.
        bool symbolsDarker;
    } appearances[] = {
        {"light", AppearancePalettes::light(), true},
        {"dark", AppearancePalettes::dark(), false},
    };
    for (const auto &appearance : appearances) {
        WindowControlBar bar;
        bar.setPalette(appearance.palette);
        bar.resize(200, 30);
        const QImage image = paint(bar);
        const QColor background = appearance.palette.color(QPalette::Window);
        for (SymbolButton *button : {bar.hideButton(), bar.resizeButton(), bar.refreshButton()}) {
            // Button geometry is in the bar's coordinates, which match the image's pixels.
            const int change = strongestLightnessChange(image, button->geometry(), background);
            // Clearly visible, yet dimmer than full text colour.
            EXPECT_GT(std::abs(change), 60) << appearance.name << " " << button->objectName().toStdString();
            EXPECT_LT(std::abs(change), 200) << appearance.name;
            // A negative change means the symbol is darker than the background.
            EXPECT_EQ(change < 0, appearance.symbolsDarker) << appearance.name;
        }
        // The drag strip draws nothing.
        EXPECT_EQ(strongestLightnessChange(image, bar.dragStrip()->geometry(), background), 0) << appearance.name;
    }
}
