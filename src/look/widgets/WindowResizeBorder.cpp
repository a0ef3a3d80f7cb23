#include "look/widgets/WindowResizeBorder.h"

#include "look/WindowResizeEdges.h"
#include "look/widgets/X11WindowState.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QRegion>
#include <QWindow>
#include <algorithm>

namespace {

// The pixels that grab an edge: the four bands, and the corners as the edge
// test draws them, row by row.
QRegion gripRegion(QSize size)
{
    const int band = static_cast<int>(WindowResizeEdges::band);
    const int corner = std::min({static_cast<int>(WindowResizeEdges::corner), size.width(), size.height()});
    QRegion region;
    region += QRect(0, 0, size.width(), band);
    region += QRect(0, size.height() - band, size.width(), band);
    region += QRect(0, 0, band, size.height());
    region += QRect(size.width() - band, 0, band, size.height());
    const QPoint corners[] = {{0, 0},
                              {size.width() - corner, 0},
                              {0, size.height() - corner},
                              {size.width() - corner, size.height() - corner}};
    for (const QPoint origin : corners) {
        for (int y = origin.y(); y < origin.y() + corner; ++y) {
            int runStart = -1;
            for (int x = origin.x(); x <= origin.x() + corner; ++x) {
                const bool grips = x < origin.x() + corner && WindowResizeEdges::at(QPointF(x, y), QSizeF(size));
                if (grips && runStart < 0)
                    runStart = x;
                if (!grips && runStart >= 0) {
                    region += QRect(runStart, y, x - runStart, 1);
                    runStart = -1;
                }
            }
        }
    }
    return region;
}

} // namespace

WindowResizeBorder::WindowResizeBorder(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("windowResizeBorder"));
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    window->installEventFilter(this);
    followWindow();
    raise();
    show();
}

bool WindowResizeBorder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followWindow();
    if (m_handedOver && watched == m_handedOver)
        watchHandedOverPress(event);
    return false;
}

void WindowResizeBorder::followWindow()
{
    const QSize size = parentWidget()->size();
    setGeometry(QRect(QPoint(), size));
    setMask(gripRegion(size));
}

void WindowResizeBorder::showCursorAt(QPointF point)
{
    setCursor(WindowResizeEdges::cursorFor(WindowResizeEdges::at(point, QSizeF(size()))));
}

void WindowResizeBorder::enterEvent(QEnterEvent *event)
{
    showCursorAt(event->position());
    QWidget::enterEvent(event);
}

void WindowResizeBorder::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton)
        showCursorAt(event->position());
    event->accept();
}

void WindowResizeBorder::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    const Qt::Edges edges = WindowResizeEdges::at(event->position(), QSizeF(size()));
    if (event->button() != Qt::LeftButton || !edges)
        return;
    // WORKAROUND: Qt tells the window manager where the pointer was last seen,
    // not where it was pressed. Handled late, as on a busy machine, the press
    // then starts a resize from where the pointer has moved on to, and the
    // window stays short of the size the drag asks for.
    if (X11WindowState::startResize(*window(), edges, event->globalPosition())) {
        handOver(event);
        return;
    }
    if (QWindow *handle = window()->windowHandle())
        handle->startSystemResize(edges);
}

// The window manager takes the pointer and keeps the release that ends its
// resize. The toolkit, which never hears it, would take the press as going on
// and give this view every later move over the window, so that nothing else
// there saw the pointer and no help text showed until the next click: it is
// told of a release now.
void WindowResizeBorder::handOver(QMouseEvent *press)
{
    QWindow *handle = window()->windowHandle();
    if (!handle)
        return;
    if (m_handedOver)
        m_handedOver->removeEventFilter(this);
    m_handedOver = handle;
    handle->installEventFilter(this);
    const QPointF inWindow = mapTo(window(), press->position());
    QCoreApplication::postEvent(handle,
                                new QMouseEvent(QEvent::MouseButtonRelease, inWindow, inWindow, press->globalPosition(),
                                                Qt::LeftButton, Qt::NoButton, press->modifiers()));
}

// What the window hears from the window system while the window manager carries the press.
void WindowResizeBorder::watchHandedOverPress(QEvent *event)
{
    if (!event->spontaneous())
        return;
    switch (event->type()) {
    case QEvent::MouseMove:
        // With the button held, the window manager has yet to take the pointer.
        if (static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton)
            return;
        break;
    case QEvent::MouseButtonRelease:
        // The release came here, so the window manager had not taken the
        // pointer yet: it would start the resize with the button up and
        // carry the window along with the pointer until the next click.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            X11WindowState::cancelResize(*window());
        break;
    case QEvent::MouseButtonPress:
        break;
    default:
        return;
    }
    // The press is over.
    m_handedOver->removeEventFilter(this);
    m_handedOver = nullptr;
}
