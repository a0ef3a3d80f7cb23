#include "look/widgets/X11WindowState.h"

#include "look/widgets/X11Connection.h"

#include <QList>
#include <QPoint>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>

bool X11WindowState::compositingManagerRuns()
{
    xcb_connection_t *connection = X11Connection::current();
    if (!connection)
        return false;
    const xcb_atom_t selection = X11Connection::compositingSelection(connection);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *reply
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool composited = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return composited;
}

bool X11WindowState::needsShapedCorners()
{
    return X11Connection::current() && !compositingManagerRuns();
}

void X11WindowState::markAuxiliary(QWidget &window)
{
    xcb_connection_t *connection = X11Connection::current();
    if (!connection)
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = X11Connection::atom(connection, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE)
        return;

    // The window manager reads the state when the window is mapped; keep what Qt put there.
    QList<xcb_atom_t> atoms;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
            for (int i = 0; i < count; ++i)
                atoms.append(values[i]);
        }
        std::free(reply);
    }
    for (const char *name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"}) {
        const xcb_atom_t wanted = X11Connection::atom(connection, name);
        if (wanted != XCB_ATOM_NONE && !atoms.contains(wanted))
            atoms.append(wanted);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.constData());
    // Every desktop, for window managers that keep that apart from the sticky state.
    const xcb_atom_t desktop = X11Connection::atom(connection, "_NET_WM_DESKTOP");
    const uint32_t allDesktops = 0xFFFFFFFF;
    if (desktop != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(connection);
}

namespace {

// The last field of a window manager request: it comes from an ordinary application.
constexpr uint32_t fromApplication = 1;
// The direction that calls off a resize under way.
constexpr uint32_t cancelDirection = 11;

// The window manager's direction of a resize by these edges: its numbers run
// from the top-left corner clockwise round to the left side.
std::optional<uint32_t> resizeDirection(Qt::Edges edges)
{
    const Qt::Edges clockwise[]
        = {Qt::TopEdge | Qt::LeftEdge,     Qt::TopEdge,    Qt::TopEdge | Qt::RightEdge,   Qt::RightEdge,
           Qt::BottomEdge | Qt::RightEdge, Qt::BottomEdge, Qt::BottomEdge | Qt::LeftEdge, Qt::LeftEdge};
    for (uint32_t direction = 0; direction < std::size(clockwise); ++direction) {
        if (clockwise[direction] == edges)
            return direction;
    }
    return std::nullopt;
}

bool windowManagerSupports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t wanted)
{
    const xcb_atom_t supported = X11Connection::atom(connection, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE)
        return false;
    bool found = false;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
            found = std::find(values, values + count, wanted) != values + count;
        }
        std::free(reply);
    }
    return found;
}

// Where the press was on the root window, in the server's pixels: the window's
// own origin there, and the press inside the window scaled by its pixel ratio.
std::optional<QPoint> rootPosition(xcb_connection_t *connection, xcb_window_t window, xcb_window_t root,
                                   QPointF inWindow)
{
    if (!std::isfinite(inWindow.x()) || !std::isfinite(inWindow.y()))
        return std::nullopt;
    const xcb_translate_coordinates_cookie_t cookie = xcb_translate_coordinates(connection, window, root, 0, 0);
    xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    const QPoint origin(reply->dst_x, reply->dst_y);
    std::free(reply);
    return origin + inWindow.toPoint();
}

bool leftButtonHeld(xcb_connection_t *connection, xcb_window_t root)
{
    xcb_query_pointer_reply_t *reply
        = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    const bool held = reply && (reply->mask & XCB_BUTTON_MASK_1);
    std::free(reply);
    return held;
}

// The root window that holds `window`, the one a window manager's requests go to.
std::optional<xcb_window_t> rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!reply)
        return std::nullopt;
    const xcb_window_t root = reply->root;
    std::free(reply);
    return root;
}

void sendMoveResize(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, xcb_atom_t moveResize,
                    const std::array<uint32_t, 5> &data)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = moveResize;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

} // namespace

bool X11WindowState::startResize(QWidget &window, Qt::Edges edges, QPointF globalPressPosition)
{
    xcb_connection_t *connection = X11Connection::current();
    const std::optional<uint32_t> direction = resizeDirection(edges);
    if (!connection || !direction || !window.windowHandle())
        return false;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const std::optional<xcb_window_t> root = rootOf(connection, id);
    const xcb_atom_t moveResize = X11Connection::atom(connection, "_NET_WM_MOVERESIZE");
    if (!root || moveResize == XCB_ATOM_NONE || !windowManagerSupports(connection, *root, moveResize))
        return false;
    const std::optional<QPoint> press
        = rootPosition(connection, id, *root, window.mapFromGlobal(globalPressPosition) * window.devicePixelRatioF());
    if (!press)
        return false;
    // A press handled only after its release has nothing left to carry: the
    // window manager would start a resize with the button up.
    if (!leftButtonHeld(connection, *root))
        return true;
    // The press's own grab of the pointer would keep it from the window manager.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    sendMoveResize(connection, *root, id, moveResize,
                   {static_cast<uint32_t>(press->x()), static_cast<uint32_t>(press->y()), *direction,
                    XCB_BUTTON_INDEX_1, fromApplication});
    return true;
}

void X11WindowState::cancelResize(QWidget &window)
{
    xcb_connection_t *connection = X11Connection::current();
    if (!connection || !window.windowHandle())
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const std::optional<xcb_window_t> root = rootOf(connection, id);
    const xcb_atom_t moveResize = X11Connection::atom(connection, "_NET_WM_MOVERESIZE");
    if (root && moveResize != XCB_ATOM_NONE)
        sendMoveResize(connection, *root, id, moveResize, {0, 0, cancelDirection, 0, fromApplication});
}
