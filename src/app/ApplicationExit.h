#pragma once

// How the application ends, whatever asked it to (the menu, SIGTERM or SIGHUP,
// the session): within about a second of the request, whatever the tools'
// child processes do, so that a start right after becomes the running
// instance. Shared by every shape of the application.
namespace ApplicationExit {

// After the event loop has returned and the store is gone: waits for the
// background threads, whose children have been ended, so nothing runs while
// the application object is destroyed.
void afterEventLoop();

} // namespace ApplicationExit
