#include "app/widgets/MenuBarIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// White lines on a near-black backing: the lines carry the icon on a dark
// tray, the backing on a light one.
const QColor lineColor(255, 255, 255);
const QColor backingColor(20, 20, 20);

const QRectF frame(1.75, 2.5, 14.5, 13.0);
constexpr double frameRadius = 3.0;
constexpr double lineWidth = 1.5;
// How far the backing reaches beyond the frame line's outer edge.
constexpr double rim = 1.0;

// The drawing in an 18 × 18 box with y downward: the backing fills the frame
// and rims it, then the frame and the two rows, each a dot and a short bar.
void draw(QPainter &painter, const QRectF &target)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.topLeft());
    painter.scale(target.width() / MenuBarIcon::side, target.height() / MenuBarIcon::side);

    const double reach = lineWidth / 2 + rim;
    painter.setPen(Qt::NoPen);
    painter.setBrush(backingColor);
    painter.drawRoundedRect(frame.adjusted(-reach, -reach, reach, reach), frameRadius + reach, frameRadius + reach);

    painter.setPen(QPen(lineColor, lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, frameRadius, frameRadius);
    const QPen bar(lineColor, lineWidth, Qt::SolidLine, Qt::RoundCap);
    for (const double row : {6.5, 11.5}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(lineColor);
        painter.drawEllipse(QPointF(5.0, row), 1.0, 1.0);
        painter.setPen(bar);
        painter.drawLine(QPointF(8.0, row), QPointF(13.0, row));
    }
    painter.restore();
}

class MenuBarIconEngine final : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        draw(*painter, QRectF(rect));
    }

    // Sizes come in device pixels; QIcon sets the pixel ratio of the result itself.
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(MenuBarIcon::render(size, 1.0));
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new MenuBarIconEngine; }
    QString key() const override { return QStringLiteral("KavelinMenuBarIcon"); }
};

} // namespace

namespace MenuBarIcon {

QIcon image()
{
    static const QIcon icon(new MenuBarIconEngine);
    return icon;
}

QImage render(QSize size, qreal devicePixelRatio)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

QString accessibilityDescription()
{
    return QStringLiteral("Codex 与 Claude Code 订阅额度");
}

QString toolTip()
{
    return QStringLiteral("Kavelin · Codex 与 Claude Code 订阅额度\n点击打开菜单，管理小窗口或立即同步");
}

QString accessibilityLabel()
{
    return QStringLiteral("Kavelin，Codex 与 Claude Code 订阅额度");
}

QString accessibilityHelp()
{
    return QStringLiteral("点击打开菜单，管理额度小窗口或立即同步");
}

void configure(QSystemTrayIcon &item)
{
    item.setIcon(image());
    item.setToolTip(toolTip());
}

} // namespace MenuBarIcon
