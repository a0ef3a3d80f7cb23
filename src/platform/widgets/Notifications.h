#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// Named notifications between processes of the same user, carried as the
// signal local.kavelin.Notifications.Posted(name, object, userInfo) on the
// session bus at /local/kavelin. The user info travels as compact JSON, empty
// when there is none. Without a session bus nothing is sent or received.
namespace Notifications {

// Posts a notification and returns once the bus has it, so a process may
// exit right after. False when there is no session bus or sending failed.
bool post(const QString &name, const QString &object = {}, const QJsonObject &userInfo = {});

// Delivers the notifications of one name (and, when set, one object) on the
// thread the observer lives on. The constructor returns once the bus has taken
// the subscription, so a notification another process posts after that arrives.
class Observer final : public QObject
{
    Q_OBJECT

public:
    explicit Observer(const QString &name, QObject *parent = nullptr);
    ~Observer() override;

    // Only notifications whose object equals `object`; empty accepts any.
    void setObjectFilter(const QString &object) { m_object = object; }
    // True once the bus has confirmed that it passes the notifications on to
    // this observer; false when there is no session bus to listen on.
    bool isListening() const { return m_listening; }

signals:
    void posted(const QString &object, const QJsonObject &userInfo);

private slots:
    void handlePosted(const QString &name, const QString &object, const QString &userInfo);

private:
    QString m_name;
    QString m_object;
    bool m_connected = false;
    bool m_listening = false;
};

} // namespace Notifications
