#include "app/widgets/MenuBarIcon.h"

#include "look/widgets/PaletteColors.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

QColor inkFor(Appearance appearance)
{
    return appearance == Appearance::dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

Appearance currentAppearance()
{
    return Color::appearanceOf(QGuiApplication::palette());
}

// The drawing in an 18 × 18 box with y downward.
void draw(QPainter &painter, const QRectF &target, const QColor &ink)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.topLeft());
    painter.scale(target.width() / MenuBarIcon::side, target.height() / MenuBarIcon::side);

    QPen frame(ink, 1.5);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.75, 2.5, 14.5, 13.0), 3.0, 3.0);

    QPen bar(ink, 1.5, Qt::SolidLine, Qt::RoundCap);
    for (const double row : {6.5, 11.5}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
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
        draw(*painter, QRectF(rect), inkFor(currentAppearance()));
    }

    // Sizes come in device pixels; QIcon sets the pixel ratio of the result itself.
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(MenuBarIcon::render(size, 1.0, currentAppearance()));
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new MenuBarIconEngine; }
    QString key() const override { return QStringLiteral("KavelinMenuBarIcon"); }
};

// Draws the icon again on a change between light and dark.
class PaletteWatch final : public QObject
{
public:
    explicit PaletteWatch(QSystemTrayIcon &item) : QObject(&item), m_item(&item), m_appearance(currentAppearance())
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            const Appearance appearance = currentAppearance();
            if (appearance != m_appearance && m_item) {
                m_appearance = appearance;
                // The tray keeps what it was given: hand it the icon afresh.
                m_item->setIcon(QIcon());
                m_item->setIcon(MenuBarIcon::image());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QSystemTrayIcon> m_item;
    Appearance m_appearance;
};

} // namespace

namespace MenuBarIcon {

QIcon image()
{
    static const QIcon icon(new MenuBarIconEngine);
    return icon;
}

QImage render(QSize size, qreal devicePixelRatio, Appearance appearance)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(size)), inkFor(appearance));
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
    if (!item.findChild<PaletteWatch *>(QString(), Qt::FindDirectChildrenOnly))
        new PaletteWatch(item);
}

} // namespace MenuBarIcon
