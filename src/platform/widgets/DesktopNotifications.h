#pragma once

#include <QString>

// Notices shown by the desktop's notification server (the
// org.freedesktop.Notifications service on the session bus), for what the
// user should learn although no window of ours is open.
namespace DesktopNotifications {

// Hands the notice to the server without waiting for it; callable from any
// thread. False when there is no session bus or the message could not be sent.
bool show(const QString &summary, const QString &body);

} // namespace DesktopNotifications
