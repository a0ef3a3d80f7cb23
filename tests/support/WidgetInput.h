#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace TestSupport {

// Delivers one left-button mouse event at a screen point, as the window system would.
inline void mouse(QWidget *target, QEvent::Type type, QPointF screenPoint, ulong milliseconds)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, target->mapFromGlobal(screenPoint), screenPoint, button, held, Qt::NoModifier);
    event.setTimestamp(milliseconds);
    QApplication::sendEvent(target, &event);
}

} // namespace TestSupport
