#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

// Whether rounded windows must cut their own corners: on X11 while no
// compositing manager draws the desktop, a clear pixel of a window shows
// black, so such a window takes the shape of what it paints instead. A
// compositing manager may start or stop at any time (one that starts after
// the session's other programs, one that ends or crashes): through XFixes the
// X server tells of each change of the owner of the selection of the
// application's own screen ("_NET_WM_CM_S1" on screen 1), and the one watch
// of the process says so to every rounded window at once. A server without
// XFixes tells nothing: the watch then asks it each time it is asked, which
// the windows do on each resize and show. Main thread only.
class CompositingWatch final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // The process's watch, made on first use; the application object must exist.
    static CompositingWatch &instance();

    // Always false off X11: the other window systems show a translucent window as painted.
    bool needsShapedCorners() const;
    // Emits only on a real change. The watch calls it as the X server reports;
    // tests call it on platforms without one.
    void setNeedsShapedCorners(bool needs);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void needsShapedCornersChanged(bool needs);

private:
    explicit CompositingWatch(QObject *parent);

    bool m_needsShapedCorners = false;
    // On X11 with a server that reports nothing: every answer is asked anew.
    bool m_asksServer = false;
    // The selection's atom and the first event number of the XFixes
    // extension; 0 when the server reports nothing.
    std::uint32_t m_selection = 0;
    std::uint8_t m_firstXFixesEvent = 0;
};
