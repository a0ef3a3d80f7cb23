/*
 * Screen areas come from Qt's screen list. Content is hosted by emptying the window's single
 * vertical layout and adding a glass view that wraps the new widget.
 */
#include "app/widgets/PanelWindows.h"

#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/FloatingWindowGlassView.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>

QList<QRectF> PanelWindows::visibleFrames()
{
    QList<QRectF> frames;
    for (const QScreen *screen : QGuiApplication::screens())
        frames.append(QRectF(screen->availableGeometry()));
    return frames;
}

void PanelWindows::hostContent(FloatingQuotaPanel *window, QWidget *content, const QRectF &frame, qreal cornerRadius)
{
    auto *layout = qobject_cast<QVBoxLayout *>(window->layout());
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window's size is ours to set, whatever the content would like.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
    }
    // takeAt(0) repeats until it returns null, which empties the layout. Old widgets are hidden at
    // once and deleted later, so events already queued for them still find them.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    layout->addWidget(FloatingWindowGlassView::hosting(content, frame, cornerRadius));
}
