#pragma once

#include <QList>
#include <QRectF>

class FloatingQuotaPanel;
class QWidget;

// What the quota panel and the edge widget's window share: the screens they
// are placed on and the glass their content sits in.
namespace PanelWindows {

// The available area of every screen, in the window system's order.
QList<QRectF> visibleFrames();

// Replaces the window's content by `content` on a glass of `frame` with
// rounded corners; the old content goes once its events are done.
void hostContent(FloatingQuotaPanel *window, QWidget *content, const QRectF &frame, qreal cornerRadius);

} // namespace PanelWindows
