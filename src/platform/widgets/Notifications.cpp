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
    if (!bus.send(message))
        return false;

    // Messages of one connection reach the bus in order: once this call is
    // answered, the signal has been handed on to every listener.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return bus.call(ping, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

Notifications::Observer::Observer(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected())
        return;
    m_listening = bus.connect(QString(), objectPath, interfaceName, signalName, this,
                              SLOT(handlePosted(QString, QString, QString)));
}

Notifications::Observer::~Observer()
{
    if (m_listening)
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
