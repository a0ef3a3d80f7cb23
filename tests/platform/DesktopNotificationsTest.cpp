/*
 * Checks that DesktopNotifications::show delivers notices over D-Bus to the freedesktop
 * notification interface, both from the test's thread and from a worker thread. A fake server
 * registers on its own named connection to the private session bus that the fixture provides. It
 * records each Notify call under a mutex, and the test pumps events until both notices have
 * appeared.
 */
#include "platform/widgets/DesktopNotifications.h"
#include "support/PrivateSessionBusTest.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <mutex>

namespace {

// The desktop's notification server, as much of it as a notice needs, on a
// connection of its own to the test's bus. It notes every notice it is given.
class FakeNotificationServer final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    FakeNotificationServer()
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()))
    {
        // True only if the connection came up, the object was exported and the well-known name was
        // taken; the test asserts this first, so a failed registration shows at once instead of as
        // missing notices.
        m_running = m_connection.isConnected()
            && m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                           QDBusConnection::ExportScriptableSlots)
            && m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationServer() override
    {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        // Disconnecting by the fixed name means a later instance that connects under the same name
        // gets a fresh connection.
        QDBusConnection::disconnectFromBus(connectionName());
    }

    bool isRunning() const { return m_running; }
    // Application name, summary, body and timeout of each notice.
    QList<QStringList> notices() const
    {
        // Takes the same lock as Notify's append, so a read never overlaps a call being recorded.
        const std::lock_guard lock(m_lock);
        return m_notices;
    }

public slots:
    Q_SCRIPTABLE uint Notify(const QString &application, uint replaces, const QString &icon, const QString &summary,
                             const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replaces)
        Q_UNUSED(icon)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        const std::lock_guard lock(m_lock);
        m_notices.append({application, summary, body, QString::number(timeout)});
        // The id returned is the count of notices so far, so ids start at 1 and rise by one with
        // each call.
        return static_cast<uint>(m_notices.size());
    }

private:
    static QString connectionName() { return QStringLiteral("kavelin-fake-notification-server"); }

    QDBusConnection m_connection;
    bool m_running = false;
    mutable std::mutex m_lock;
    QList<QStringList> m_notices;
};

class DesktopNotificationsTest : public PrivateSessionBusTest
{
};

} // namespace

TEST_F(DesktopNotificationsTest, ANoticeReachesTheServerFromAnyThread)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(DesktopNotifications::show(QStringLiteral("标题"), QStringLiteral("正文")));
    // The telemetry receiver tells from its own thread.
    bool shown = false;
    QThread *thread = QThread::create([&] { shown = DesktopNotifications::show(QStringLiteral("二"), QString()); });
    thread->start();
    // The thread is waited on before it is deleted, and shown is read only after the wait, so the
    // lambda's write to it has finished.
    ASSERT_TRUE(thread->wait(20000));
    delete thread;
    EXPECT_TRUE(shown);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.notices().size() == 2; }));
    EXPECT_EQ(server.notices(), (QList<QStringList> {{"Kavelin", "标题", "正文", "-1"}, {"Kavelin", "二", "", "-1"}}));
}

#include "DesktopNotificationsTest.moc"
