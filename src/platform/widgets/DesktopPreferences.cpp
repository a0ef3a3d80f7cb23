#include "platform/widgets/DesktopPreferences.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

QString settingName(const QString &group, const QString &key)
{
    return group + u'/' + key;
}

// "Read" answers a variant inside a variant (kept so for its first callers);
// the change signal carries a plain one. Either way the value is inside.
QVariant unwrapped(QVariant value)
{
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<qlonglong> integerOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

// 1 asks for dark, 2 for light; 0 and anything unknown is no preference.
DesktopPreferences::ColorScheme colorSchemeOf(const QVariant &value)
{
    switch (integerOf(value).value_or(0)) {
    case 1:
        return DesktopPreferences::ColorScheme::dark;
    case 2:
        return DesktopPreferences::ColorScheme::light;
    default:
        return DesktopPreferences::ColorScheme::noPreference;
    }
}

std::optional<bool> animationsOf(const QVariant &value)
{
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

} // namespace

DesktopPreferences::DesktopPreferences(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // WORKAROUND: the bus matches the slot's argument types by name, and a
    // type not yet used in the process has no name to match: without this the
    // change signal arrives and is silently dropped.
    qRegisterMetaType<QDBusVariant>();
    // Listen first, so that no change falls between the read and the listening.
    m_listening = bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                              SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(appearanceGroup, colorSchemeKey);
    read(interfaceGroup, animationsKey);
}

DesktopPreferences::~DesktopPreferences()
{
    if (m_listening)
        QDBusConnection::sessionBus().disconnect(portalService, portalPath, settingsInterface,
                                                 QStringLiteral("SettingChanged"), this,
                                                 SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void DesktopPreferences::read(const QString &group, const QString &key)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    // Asynchronous: a portal that is slow to start must not hold up the windows.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    ++m_pendingReads;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group, key](QDBusPendingCallWatcher *finished) { readFinished(finished, group, key); });
}

void DesktopPreferences::readFinished(QDBusPendingCallWatcher *watcher, const QString &group, const QString &key)
{
    watcher->deleteLater();
    --m_pendingReads;
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    // No portal, or one without this setting: the desktop has not said.
    if (reply.isError() || m_changed.contains(settingName(group, key)))
        return;
    apply(group, key, reply.argumentAt(0));
}

void DesktopPreferences::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    m_changed.insert(settingName(group, key));
    apply(group, key, value.variant());
}

void DesktopPreferences::apply(const QString &group, const QString &key, const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    if (group == appearanceGroup && key == colorSchemeKey) {
        const ColorScheme scheme = colorSchemeOf(plain);
        if (scheme != m_colorScheme) {
            m_colorScheme = scheme;
            emit colorSchemeChanged();
        }
    } else if (group == interfaceGroup && key == animationsKey) {
        const std::optional<bool> enabled = animationsOf(plain);
        if (enabled != m_animationsEnabled) {
            m_animationsEnabled = enabled;
            emit animationsEnabledChanged();
        }
    }
}
