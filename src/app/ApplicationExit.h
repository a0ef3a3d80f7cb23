#pragma once

class ExitDiagnostics;
class KavelinStore;

// How the application ends, whatever asked it to (the menu, SIGTERM or SIGHUP,
// the session): within about a second of the request, whatever the tools'
// child processes do, so that a start right after becomes the running
// instance. Shared by every shape of the application.
namespace ApplicationExit {

// The last steps while the application quits, once the windows have saved
// their places: the store stops (no new read starts, the running children are
// ended: SIGTERM, up to a second, SIGKILL; a running history read gives up at
// its next read from a file), then exit diagnostics write the quit record and
// the state "exited". Either may be null.
void applicationWillTerminate(KavelinStore *store, ExitDiagnostics *diagnostics);

// After the event loop has returned and the store is gone: waits for the
// background threads, whose children have been ended, so nothing runs while
// the application object is destroyed.
void afterEventLoop();

} // namespace ApplicationExit
