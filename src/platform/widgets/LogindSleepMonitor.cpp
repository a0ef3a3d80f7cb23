/*
 * Subscribes SystemEvents to logind's PrepareForSleep signal on the system bus, at most once per
 * process.
 */
#include "platform/widgets/LogindSleepMonitor.h"

#include "platform/SystemEvents.h"

#include <QDBusConnection>

namespace LogindSleepMonitor {

bool start()
{
    // A function-local static runs the lambda once; later calls return its first result, even a
    // failure.
    static const bool listening = [] {
        QDBusConnection bus = QDBusConnection::systemBus();
        return bus.isConnected()
            && bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                           &SystemEvents::instance(), SLOT(notifySleepChange(bool)));
    }();
    return listening;
}

} // namespace LogindSleepMonitor
