#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QObject>

// The settings the application reads, as the portal names them.
namespace PortalSetting {
inline const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
inline const QString colorScheme = QStringLiteral("color-scheme");
inline const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
inline const QString enableAnimations = QStringLiteral("enable-animations");
} // namespace PortalSetting

// The settings part of an XDG desktop portal, on a connection of its own to
// the session bus: it owns org.freedesktop.portal.Desktop, answers "Read" as
// the portal does (a variant inside a variant, the portal's "not found" error
// for a setting it lacks) and emits "SettingChanged" on command. Run it on a
// private bus (PrivateSessionBus), so that no other test sees it.
class FakeDesktopPortal final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    FakeDesktopPortal();
    ~FakeDesktopPortal() override;

    // Whether it holds the portal's name.
    bool isRunning() const { return m_running; }

    // What "Read" answers for a setting from now on.
    void set(const QString &group, const QString &key, const QVariant &value);
    // Sets the value and tells the listeners, as the portal does when the desktop changes it.
    void change(const QString &group, const QString &key, const QVariant &value);

    // A portal slow to start: "Read" is answered only at `release`, with the values as they are then.
    void hold() { m_holding = true; }
    void release();
    qsizetype heldReads() const { return m_held.size(); }

public slots:
    Q_SCRIPTABLE QDBusVariant Read(const QString &group, const QString &key);

private:
    QDBusMessage answer(const QDBusMessage &call) const;

    QDBusConnection m_connection;
    QMap<QString, QVariant> m_values;
    QList<QDBusMessage> m_held;
    bool m_holding = false;
    bool m_running = false;
};
