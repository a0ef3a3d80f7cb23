#include "look/widgets/CompositingWatch.h"

#include "look/widgets/X11Connection.h"
#include "look/widgets/X11WindowState.h"

#include <QCoreApplication>
#include <QPointer>
#include <cstdlib>
#include <xcb/xfixes.h>

namespace {

// Asks the server to report every change of the selection's owner to this
// client; the first XFixes event number, or 0 when the server cannot.
std::uint8_t watchOwner(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t selection)
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return 0;
    // The server refuses the extension's later requests until the client has named its version.
    std::free(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    xcb_xfixes_select_selection_input(connection, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection);
    return extension->first_event;
}

} // namespace

CompositingWatch &CompositingWatch::instance()
{
    static QPointer<CompositingWatch> watch;
    if (!watch)
        watch = new CompositingWatch(QCoreApplication::instance());
    return *watch;
}

CompositingWatch::CompositingWatch(QObject *parent) : QObject(parent)
{
    xcb_connection_t *connection = X11Connection::current();
    if (!connection)
        return;
    m_selection = X11Connection::compositingSelection(connection);
    if (m_selection != XCB_ATOM_NONE)
        m_firstXFixesEvent = watchOwner(connection, X11Connection::root(connection), m_selection);
    if (m_firstXFixesEvent != 0)
        QCoreApplication::instance()->installNativeEventFilter(this);
    else
        m_asksServer = true;
    // Asked once the reports are on, so that no change falls between.
    m_needsShapedCorners = X11WindowState::needsShapedCorners();
}

bool CompositingWatch::needsShapedCorners() const
{
    return m_asksServer ? X11WindowState::needsShapedCorners() : m_needsShapedCorners;
}

void CompositingWatch::setNeedsShapedCorners(bool needs)
{
    if (needs == m_needsShapedCorners)
        return;
    m_needsShapedCorners = needs;
    emit needsShapedCornersChanged(needs);
}

bool CompositingWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event that another client sent.
    if ((event->response_type & 0x7F) != m_firstXFixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    if (notify->selection == m_selection)
        setNeedsShapedCorners(notify->owner == XCB_WINDOW_NONE);
    // The clipboard reads these events too.
    return false;
}
