#pragma once

#include <xcb/xcb.h>

// The application's own connection to the X server, for the few requests the
// floating windows make beyond Qt's.
namespace X11Connection {

// Nothing when the application does not run on X11.
xcb_connection_t *current();

// The X screen the application's windows go to: the default screen of the
// display Qt opened (1 for ":0.1"); 0 when the server has no such screen.
int screenNumber(xcb_connection_t *connection);

// The root window of that screen.
xcb_window_t root(xcb_connection_t *connection);

// The atom of `name`; XCB_ATOM_NONE when the server gives none.
xcb_atom_t atom(xcb_connection_t *connection, const char *name);

// The selection a compositing manager owns while it draws that screen
// ("_NET_WM_CM_S1" for screen 1); XCB_ATOM_NONE when the server gives none.
xcb_atom_t compositingSelection(xcb_connection_t *connection);

} // namespace X11Connection
