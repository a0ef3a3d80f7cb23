#include "app/widgets/MenuBarIcon.h"
#include "support/Contrast.h"
#include "support/Trays.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using TestSupport::contrast;

// The icon as a tray of colour `tray` shows it, pixel for pixel.
QImage onTray(const QImage &icon, const QColor &tray)
{
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.setDevicePixelRatio(icon.devicePixelRatio());
    shown.fill(tray);
    QPainter painter(&shown);
    painter.drawImage(0, 0, icon);
    return shown;
}

// The device pixel under a point, in points.
QPoint pixelAt(QPointF point, double ratio)
{
    return QPoint(int(point.x() * ratio), int(point.y() * ratio));
}

// The strongest contrast against the tray within `radius` points of a point of the glyph.
double contrastNear(const QImage &shown, double ratio, QPointF point, double radius, const QColor &tray)
{
    double best = 1.0;
    const int reach = int(std::ceil(radius * ratio));
    const QPoint centre = pixelAt(point, ratio);
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint at = centre + QPoint(dx, dy);
            if (shown.rect().contains(at))
                best = std::max(best, contrast(shown.pixelColor(at), tray));
        }
    }
    return best;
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

    // The shared icon hands out pixmaps at the asked pixel ratio.
    const QPixmap pixmap = MenuBarIcon::image().pixmap(QSize(18, 18), 2.0);
    EXPECT_EQ(pixmap.size(), QSize(36, 36));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
}

TEST(MenuBarIconTest, StandsOutOnADarkAndOnALightTrayAtEverySize)
{
    const struct
    {
        const char *name;
        QSize size;
        qreal ratio;
    } sizes[] = {
        {"small", {18, 18}, 1.0},
        {"small on a double-density screen", {18, 18}, 2.0},
        {"large", {22, 22}, 1.0},
        {"tiny at one and a half", {16, 16}, 1.5},
    };
    // The frame's top edge, a dot, a bar; the space between the rows; the corners outside the frame.
    const QPointF glyph[] = {{9.0, 2.5}, {5.0, 6.5}, {10.5, 11.5}};
    const QPointF between(10.5, 9.0);
    const QPointF clear[] = {{0.3, 0.3}, {17.6, 17.6}};

    for (const Trays::Tray &tray : Trays::common) {
        for (const auto &s : sizes) {
            SCOPED_TRACE(s.name);
            const QImage icon = MenuBarIcon::render(s.size, s.ratio);
            ASSERT_EQ(icon.size(), (QSizeF(s.size) * s.ratio).toSize());
            const QImage shown = onTray(icon, tray.color);
            const double unit = s.size.width() / 18.0;
            const double ratio = s.ratio * unit;
            // At every part of the glyph something stands out from the tray,
            // and the lines stand out from the space between them.
            const QColor gap = shown.pixelColor(pixelAt(between, ratio));
            for (const QPointF point : glyph) {
                EXPECT_GE(contrastNear(shown, ratio, point, 1.0, tray.color), 3.0)
                    << tray.name << " at " << s.size.width() << "@" << s.ratio << " (" << point.x() << ", " << point.y()
                    << ")";
                EXPECT_GE(contrastNear(shown, ratio, point, 0.75, gap), 3.0)
                    << tray.name << " at " << s.size.width() << "@" << s.ratio << " (" << point.x() << ", " << point.y()
                    << ")";
            }
            for (const QPointF point : clear)
                EXPECT_EQ(qAlpha(icon.pixel(pixelAt(point, ratio))), 0)
                    << tray.name << " at " << s.size.width() << "@" << s.ratio;
        }
    }
}
