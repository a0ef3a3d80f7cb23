#include "look/widgets/X11Connection.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

// The screens of the server, one root each, in the order of their numbers.
int screenCount(xcb_connection_t *connection)
{
    return xcb_setup_roots_length(xcb_get_setup(connection));
}

} // namespace

xcb_connection_t *X11Connection::current()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int X11Connection::screenNumber(xcb_connection_t *connection)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    int screen = 0;
    // Qt opens the display through Xlib, which keeps the screen of the display
    // name it was given ("-display" or $DISPLAY); the connection itself does not.
    if (Display *display = x11 ? x11->display() : nullptr) {
        screen = XDefaultScreen(display);
    } else {
        // A Qt without Xlib: the name in $DISPLAY.
        char *host = nullptr;
        int number = 0;
        if (!xcb_parse_display(nullptr, &host, &number, &screen))
            screen = 0;
        std::free(host);
    }
    return screen >= 0 && screen < screenCount(connection) ? screen : 0;
}

xcb_window_t X11Connection::root(xcb_connection_t *connection)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skip = screenNumber(connection); skip > 0; --skip)
        xcb_screen_next(&screens);
    return screens.data->root;
}

xcb_atom_t X11Connection::atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

xcb_atom_t X11Connection::compositingSelection(xcb_connection_t *connection)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber(connection));
    return atom(connection, name.constData());
}
