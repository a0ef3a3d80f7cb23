/*
 * Serves the portal's Settings interface from its own session-bus connection, keeping values in a
 * map under "group/key" names. Read replies are sent by hand, either at once or, while holding,
 * queued until release answers them with the values current at that moment. change updates the map
 * before emitting SettingChanged, so a listener that reads back sees the new value.
 */
#include "support/FakeDesktopPortal.h"

namespace {

const QString connectionName = QStringLiteral("kavelin-fake-desktop-portal");
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

QString settingName(const QString &group, const QString &key)
{
    return group + u'/' + key;
}

} // namespace

FakeDesktopPortal::FakeDesktopPortal()
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
    // Running only if connecting, exporting the object and taking the service name all succeed;
    // the chain stops at the first failure.
    m_running = m_connection.isConnected()
        && m_connection.registerObject(path, this, QDBusConnection::ExportScriptableSlots)
        && m_connection.registerService(service);
}

FakeDesktopPortal::~FakeDesktopPortal()
{
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
    QDBusConnection::disconnectFromBus(connectionName);
}

void FakeDesktopPortal::set(const QString &group, const QString &key, const QVariant &value)
{
    m_values.insert(settingName(group, key), value);
}

void FakeDesktopPortal::change(const QString &group, const QString &key, const QVariant &value)
{
    set(group, key, value);
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    m_connection.send(signal);
}

void FakeDesktopPortal::release()
{
    m_holding = false;
    for (const QDBusMessage &call : std::as_const(m_held))
        m_connection.send(answer(call));
    m_held.clear();
}

QDBusVariant FakeDesktopPortal::Read(const QString &, const QString &)
{
    // With a delayed reply, the empty value returned below is never sent; the actual reply comes
    // from answer.
    setDelayedReply(true);
    if (m_holding)
        m_held.append(message());
    else
        m_connection.send(answer(message()));
    return {};
}

QDBusMessage FakeDesktopPortal::answer(const QDBusMessage &call) const
{
    const QList<QVariant> arguments = call.arguments();
    const QString name = settingName(arguments.value(0).toString(), arguments.value(1).toString());
    if (!m_values.contains(name))
        return call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                     QStringLiteral("Requested setting not found"));
    const QVariant inner = QVariant::fromValue(QDBusVariant(m_values.value(name)));
    // Two variant layers, as the portal replies: a variant holding a variant that holds the value.
    return call.createReply(QVariant::fromValue(QDBusVariant(inner)));
}
