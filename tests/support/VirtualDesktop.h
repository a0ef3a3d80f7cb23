#pragma once

// A virtual X display with a window manager and no compositing manager, as
// many desktops run: Xvfb and openbox, ended with the object.

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>
#include <vector>

namespace TestSupport {

// Starts Xvfb in `server` at a display number of the server's own choosing,
// which it tells on its standard output; that display (":N"), or an empty
// text when it did not start or told none in time.
inline QString startDisplayServer(QProcess &server, int timeoutMs)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(timeoutMs))
        return {};
    QDeadlineTimer deadline(timeoutMs);
    while (!server.canReadLine() && !deadline.hasExpired())
        server.waitForReadyRead(1000);
    const QByteArray number = server.readLine().trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

class VirtualDesktop final
{
public:
    // The tools it needs; a test skips when one is missing.
    static QStringList missingTools()
    {
        QStringList missing;
        for (const char *tool : {"Xvfb", "openbox", "xprop"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing.append(QLatin1String(tool));
        }
        return missing;
    }

    ~VirtualDesktop()
    {
        // Clients first, the display last.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            QProcess &process = **it;
            if (process.state() == QProcess::NotRunning)
                continue;
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(10000);
            }
        }
    }

    // Starts the display (at a number of the server's choosing) and the window
    // manager, and waits until the manager has taken the display. An empty
    // text when all went well, else what failed.
    QString start(int timeoutMs)
    {
        auto server = std::make_unique<QProcess>();
        m_display = startDisplayServer(*server, timeoutMs);
        m_processes.push_back(std::move(server));
        if (m_display.isEmpty())
            return QStringLiteral("Xvfb did not start or told no display number");
        QDeadlineTimer deadline(timeoutMs);

        auto manager = std::make_unique<QProcess>();
        manager->setProcessEnvironment(environment());
        manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager->setStandardOutputFile(QProcess::nullDevice());
        manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!manager->waitForStarted(timeoutMs))
            return QStringLiteral("openbox did not start");
        m_processes.push_back(std::move(manager));
        // The manager announces itself on the root window.
        while (!deadline.hasExpired()) {
            QProcess xprop;
            xprop.setProcessEnvironment(environment());
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            if (xprop.waitForFinished(timeoutMs) && xprop.readAllStandardOutput().contains("window id"))
                return {};
            QThread::msleep(50);
        }
        return QStringLiteral("openbox did not take the display");
    }

    QString display() const { return m_display; }

    // The environment of a client of this display, on the X platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

private:
    QString m_display;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace TestSupport
