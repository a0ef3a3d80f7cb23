#pragma once

// A virtual X display with a window manager and no compositing manager, as
// many desktops run: Xvfb and openbox, ended with the object.

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace TestSupport {

// How the X server is made; the defaults give one screen with every extension.
struct DisplayOptions
{
    // X screens, each 1280x800 at 24 bits.
    int screens = 1;
    // The screen the desktop's clients use: the window manager and every
    // program started with the desktop's environment.
    int screen = 0;
    // Off: a server without the XFixes extension.
    bool xfixes = true;
};

// Starts Xvfb in `server` at a display number of the server's own choosing,
// which it tells on its standard output; that display (":N"), or an empty
// text when it did not start or told none in time.
inline QString startDisplayServer(QProcess &server, int timeoutMs, const DisplayOptions &options = {})
{
    QStringList arguments {QStringLiteral("-displayfd"), QStringLiteral("1")};
    for (int screen = 0; screen < options.screens; ++screen)
        arguments << QStringLiteral("-screen") << QString::number(screen) << QStringLiteral("1280x800x24");
    if (!options.xfixes)
        arguments << QStringLiteral("-extension") << QStringLiteral("XFIXES");
    arguments << QStringLiteral("-nolisten") << QStringLiteral("tcp");
    // Without XFixes the server aborts on its way out (see VirtualDesktop::stop)
    // and tells so at length.
    if (options.xfixes)
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("Xvfb"), arguments);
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

    ~VirtualDesktop() { stop(); }

    // Starts the display (at a number of the server's choosing) and the window
    // manager, and waits until the manager has taken the display. An empty
    // text when all went well, else what failed.
    QString start(int timeoutMs, const DisplayOptions &options = {})
    {
        m_options = options;
        auto server = std::make_unique<QProcess>();
        const QString serverDisplay = startDisplayServer(*server, timeoutMs, options);
        m_processes.push_back(std::move(server));
        if (serverDisplay.isEmpty())
            return QStringLiteral("Xvfb did not start or told no display number");
        m_display = options.screen == 0 ? serverDisplay : serverDisplay + u'.' + QString::number(options.screen);
        QDeadlineTimer deadline(timeoutMs);

        auto manager = std::make_unique<QProcess>();
        manager->setProcessEnvironment(environment());
        manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager->setStandardOutputFile(QProcess::nullDevice());
        manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!manager->waitForStarted(timeoutMs))
            return QStringLiteral("openbox did not start");
        m_processes.push_back(std::move(manager));
        // The manager announces itself on the root window. One reader stays
        // for the desktop's life and prints the root's properties as they
        // change: a client that left while others stay would end a server
        // without XFixes.
        auto watcher = std::make_unique<QProcess>();
        watcher->setProcessEnvironment(environment());
        watcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher->start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-spy")});
        QProcess &properties = *watcher;
        m_processes.push_back(std::move(watcher));
        if (!properties.waitForStarted(timeoutMs))
            return QStringLiteral("xprop did not start");
        while (!deadline.hasExpired()) {
            while (properties.canReadLine()) {
                const QByteArray line = properties.readLine();
                if (line.startsWith("_NET_SUPPORTING_WM_CHECK") && line.contains("window id"))
                    return {};
            }
            if (properties.state() == QProcess::NotRunning)
                break;
            properties.waitForReadyRead(1000);
        }
        return QStringLiteral("openbox did not take the display");
    }

    // Ends the desktop. Clients first and the display last, except on a
    // server without XFixes, which aborts when one client leaves while others
    // stay: that one goes first, and a test ends it before its own clients.
    void stop()
    {
        if (!m_options.xfixes && !m_processes.empty())
            end(*m_processes.front());
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
            end(**it);
    }

    // ":N", or ":N.S" when the desktop's clients use screen S.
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
    static void end(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    DisplayOptions m_options;
    QString m_display;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace TestSupport
