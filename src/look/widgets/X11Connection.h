#pragma once

#include <xcb/xcb.h>

// The application's own connection to the X server, for the few requests the
// floating windows make beyond Qt's.
namespace X11Connection {

// Nothing when the application does not run on X11.
xcb_connection_t *current();

// The atom of `name`; XCB_ATOM_NONE when the server gives none.
xcb_atom_t atom(xcb_connection_t *connection, const char *name);

} // namespace X11Connection
