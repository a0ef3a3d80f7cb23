#include "app/widgets/MenuBarIcon.h"

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

namespace {

// Pixels of the icon by opacity, in device pixels of an image drawn at `ratio`.
int alphaAt(const QImage &image, double x, double y)
{
    const qreal ratio = image.devicePixelRatio();
    return qAlpha(image.pixel(int(x * ratio), int(y * ratio)));
}

} // namespace

TEST(MenuBarIconTest, ImageIsSharedAndTheTrayGetsItWithItsTooltip)
{
    QSystemTrayIcon first;
    QSystemTrayIcon second;
    MenuBarIcon::configure(first);
    MenuBarIcon::configure(second);
    MenuBarIcon::configure(second);
    EXPECT_EQ(first.icon().cacheKey(), second.icon().cacheKey());
    EXPECT_EQ(first.icon().cacheKey(), MenuBarIcon::image().cacheKey());
    EXPECT_EQ(first.toolTip(),
              QStringLiteral("Kavelin · Codex 与 Claude Code 订阅额度\n点击打开菜单，管理小窗口或立即同步"));
    EXPECT_EQ(MenuBarIcon::accessibilityDescription(), QStringLiteral("Codex 与 Claude Code 订阅额度"));
}

TEST(MenuBarIconTest, DrawnCrispAtEveryPixelRatioInTheInkOfTheAppearance)
{
    const struct
    {
        QSize size;
        qreal ratio;
        Appearance appearance;
    } cases[] = {
        {{18, 18}, 1.0, Appearance::light},
        {{18, 18}, 2.0, Appearance::dark},
        {{22, 22}, 1.0, Appearance::dark},
        {{18, 18}, 1.5, Appearance::light},
    };
    for (const auto &c : cases) {
        const QImage image = MenuBarIcon::render(c.size, c.ratio, c.appearance);
        EXPECT_EQ(image.size(), (QSizeF(c.size) * c.ratio).toSize());
        const double unit = c.size.width() / 18.0;
        // The frame's top edge, a row's dot and bar are drawn; the space between rows is clear.
        EXPECT_GT(alphaAt(image, 9 * unit, 2.5 * unit), 150);
        EXPECT_GT(alphaAt(image, 5 * unit, 6.5 * unit), 150);
        EXPECT_GT(alphaAt(image, 10.5 * unit, 11.5 * unit), 150);
        EXPECT_EQ(alphaAt(image, 10.5 * unit, 9 * unit), 0);
        EXPECT_EQ(alphaAt(image, 0.2 * unit, 0.2 * unit), 0);

        const QRgb ink = image.pixel(int(5 * unit * c.ratio), int(6.5 * unit * c.ratio));
        if (c.appearance == Appearance::dark)
            EXPECT_GT(qRed(ink), 140); // light on a dark tray (premultiplied)
        else
            EXPECT_LT(qRed(ink), 40);
    }

    // The shared icon hands out pixmaps at the asked pixel ratio.
    const QPixmap pixmap = MenuBarIcon::image().pixmap(QSize(18, 18), 2.0);
    EXPECT_EQ(pixmap.size(), QSize(36, 36));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
}
