#include "platform/widgets/Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>

namespace {

const QString objectPath = QStringLiteral("/local/kavelin");
const QString interfaceName = QStringLiteral("local.kavelin.Notifications");
const QString signalName = QStringLiteral("Posted");

QDBusConnection sessionBus()
{
    return QDBusConnection::sessionBus();
}

// Messages of one connection reach the bus in order: once this call is
// answered, the bus has dealt with everything sent before it.
bool roundTrip(QDBusConnection &bus)
{
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return bus.call(ping, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool Notifications::post(const QString &name, const QString &object, const QJsonObject &userInfo)
{
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected())
        return false;

    const QString info
        = userInfo.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(userInfo).toJson(QJsonDocument::Compact));
    QDBusMessage message = QDBusMessage::createSignal(objectPath, interfaceName, signalName);
    message << name << object << info;
    // Answered: the signal has been handed on to every listener.
    return bus.send(message) && roundTrip(bus);
}

Notifications::Observer::Observer(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected())
        return;
    m_connected = bus.connect(QString(), objectPath, interfaceName, signalName, this,
                              SLOT(handlePosted(QString, QString, QString)));
    // The match rule goes out without waiting for the bus to take it: until
    // it has, another process's notification would pass this one by.
    m_listening = m_connected && roundTrip(bus);
}

Notifications::Observer::~Observer()
{
    if (m_connected)
        sessionBus().disconnect(QString(), objectPath, interfaceName, signalName, this,
                                SLOT(handlePosted(QString, QString, QString)));
}

void Notifications::Observer::handlePosted(const QString &name, const QString &object, const QString &userInfo)
{
    if (name != m_name)
        return;
    if (!m_object.isEmpty() && object != m_object)
        return;
    QJsonObject info;
    if (!userInfo.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(userInfo.toUtf8());
        // A user info that is not a JSON object is dropped; the name still arrives.
        if (document.isObject())
            info = document.object();
    }
    emit posted(object, info);
}
