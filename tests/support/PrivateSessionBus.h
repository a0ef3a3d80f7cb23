#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>

// A session bus of the test's own, so that a Kavelin started by another test
// running at the same time cannot answer this test's requests. Start it before
// anything in the process touches the bus; children inherit its address.
class PrivateSessionBus final
{
public:
    PrivateSessionBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        m_daemon.start(daemon,
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) { }
        const QByteArray address = m_daemon.readLine().trimmed();
        if (address.isEmpty())
            return;
        m_oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        m_running = true;
    }
    ~PrivateSessionBus()
    {
        if (m_running)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_oldAddress);
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool isRunning() const { return m_running; }

private:
    QProcess m_daemon;
    QByteArray m_oldAddress;
    bool m_running = false;
};
