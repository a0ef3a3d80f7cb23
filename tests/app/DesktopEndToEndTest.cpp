// The real application on a virtual X display with a window manager and a
// tray host, read back through the X tools as a person would see it.

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

const int toolTimeoutMs = 60000;

struct Geometry
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool mapped = false;
};

class DesktopEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (./dev test installs it)";
        }
        startDisplay();
    }

    void TearDown() override
    {
        // Clients first, the display last.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            QProcess &process = **it;
            if (process.state() != QProcess::NotRunning) {
                process.terminate();
                if (!process.waitForFinished(10000)) {
                    process.kill();
                    process.waitForFinished(10000);
                }
            }
        }
    }

    QStringList environment() const
    {
        return {QStringLiteral("DISPLAY=") + m_display, QStringLiteral("-WAYLAND_DISPLAY"),
                QStringLiteral("-QT_QPA_PLATFORM"), QStringLiteral("-KAVELIN_DATA_DIR")};
    }

    QProcess &start(const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("KAVELIN_DATA_DIR"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(toolTimeoutMs)) << program.toStdString();
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }

    // A display number of the server's own choosing, told on its standard output.
    void startDisplay()
    {
        auto server = std::make_unique<QProcess>();
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        ASSERT_TRUE(server->waitForStarted(toolTimeoutMs));
        QDeadlineTimer deadline(toolTimeoutMs);
        while (!server->canReadLine() && !deadline.hasExpired())
            server->waitForReadyRead(1000);
        const QByteArray number = server->readLine().trimmed();
        ASSERT_FALSE(number.isEmpty()) << "Xvfb told no display number";
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        m_processes.push_back(std::move(server));
    }

    TestSupport::RunResult tool(const QString &program, const QStringList &arguments)
    {
        return TestSupport::run(program, arguments, environment(), {}, toolTimeoutMs);
    }
    QString output(const QString &program, const QStringList &arguments)
    {
        return QString::fromUtf8(tool(program, arguments).standardOutput);
    }

    // Waits for an X property to read as `done` says; each read is a round trip to the server.
    bool waitForProperty(const QStringList &xpropArguments, const std::function<bool(const QString &)> &done,
                         int timeoutMs = toolTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (done(output(QStringLiteral("xprop"), xpropArguments)))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Waits, as long as a busy machine may need, for `found` to give a value.
    template<typename Find> auto waitFor(Find found) -> decltype(found())
    {
        QDeadlineTimer deadline(toolTimeoutMs);
        while (!deadline.hasExpired()) {
            if (auto value = found())
                return value;
            QThread::msleep(50);
        }
        return found();
    }

    // The visible windows whose name (or with "--class", class) matches, case aside.
    QStringList visibleWindows(const QString &pattern, const QString &by = QStringLiteral("--name"))
    {
        return output(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), by, pattern})
            .split(u'\n', Qt::SkipEmptyParts);
    }

    std::optional<QString> visibleWindow(const QString &pattern, const std::function<bool(const Geometry &)> &is,
                                         const QString &by = QStringLiteral("--name"))
    {
        for (const QString &window : visibleWindows(pattern, by)) {
            if (is(geometry(window.trimmed())))
                return window.trimmed();
        }
        return std::nullopt;
    }

    Geometry geometry(const QString &window)
    {
        const QString text = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        const auto field = [&](const char *name) {
            const QRegularExpression pattern(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)"));
            return pattern.match(text).captured(1).toInt();
        };
        Geometry g;
        g.x = field("Absolute upper-left X");
        g.y = field("Absolute upper-left Y");
        g.width = field("Width");
        g.height = field("Height");
        g.mapped = text.contains(QStringLiteral("IsViewable"));
        return g;
    }

    bool waitUntilMapped(const QString &window, bool mapped)
    {
        return waitFor([&] { return geometry(window).mapped == mapped; });
    }

    // The tray icon's window inside the tray host's panel: its centre on the screen.
    std::optional<QPoint> dockedTrayIcon()
    {
        const QStringList lines
            = output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).split(u'\n');
        static const QRegularExpression window(
            QStringLiteral(R"(\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))"));
        // The lines below the tray host's panel that are indented deeper are its children.
        qsizetype trayIndent = -1;
        for (const QString &line : lines) {
            const qsizetype indent = line.size() - line.trimmed().size();
            if (line.contains(QStringLiteral("(\"panel\" \"trayer\")"))) {
                trayIndent = indent;
                continue;
            }
            if (trayIndent < 0 || line.trimmed().isEmpty())
                continue;
            if (indent <= trayIndent) {
                trayIndent = -1;
                continue;
            }
            const QRegularExpressionMatch match = window.match(line);
            if (line.contains(QStringLiteral("\"kavelin\"")) && match.hasMatch() && match.captured(1).toInt() > 1
                && match.captured(2).toInt() > 1) {
                return QPoint(match.captured(3).toInt() + match.captured(1).toInt() / 2,
                              match.captured(4).toInt() + match.captured(2).toInt() / 2);
            }
        }
        return std::nullopt;
    }

    // Clicks the tray icon at `icon` and waits for the menu: a popup of the
    // application's own, taller than the panel is wide.
    std::optional<QString> openMenu(QPoint icon)
    {
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
              QStringLiteral("click"), QStringLiteral("1")});
        return waitFor([&]() -> std::optional<QString> {
            static const QRegularExpression popup(
                QStringLiteral(R"((0x[0-9a-f]+) "kavelin": \("kavelin" "kavelin"\)\s+(\d+)x(\d+))"));
            const QString tree = output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
            for (auto it = popup.globalMatch(tree); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                if (match.captured(3).toInt() > 200 && match.captured(2).toInt() != 340
                    && geometry(match.captured(1)).mapped)
                    return match.captured(1);
            }
            return std::nullopt;
        });
    }

    // The work area as the window manager publishes it: x, y, width, height.
    QList<int> workArea()
    {
        const QString text
            = output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
        QList<int> values;
        for (const QString &part : text.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
            values.append(part.trimmed().toInt());
        return values.mid(0, 4);
    }

    QList<quint64> stackingOrder()
    {
        const QString text
            = output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
        QList<quint64> ids;
        for (const QString &part : text.section(u'#', 1).split(u',', Qt::SkipEmptyParts))
            ids.append(part.trimmed().toULongLong(nullptr, 16));
        return ids;
    }

    QString m_display;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    TestSupport::TemporaryHome m_home;
};

} // namespace

TEST_F(DesktopEndToEndTest, PanelAndTrayIconOnARealDesktop)
{
    start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(waitForProperty({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                                [](const QString &text) { return text.contains(QStringLiteral("window id")); }))
        << "the window manager did not start: "
        << output(QStringLiteral("xprop"), {QStringLiteral("-root")}).toStdString();
    // WORKAROUND: on a busy machine the tray host now and then maps its panel
    // at the corner and never reserves its strip; a second start places it.
    const QStringList trayer {
        QStringLiteral("--edge"),        QStringLiteral("top"),         QStringLiteral("--align"),
        QStringLiteral("right"),         QStringLiteral("--widthtype"), QStringLiteral("pixel"),
        QStringLiteral("--width"),       QStringLiteral("120"),         QStringLiteral("--heighttype"),
        QStringLiteral("pixel"),         QStringLiteral("--height"),    QStringLiteral("28"),
        QStringLiteral("--SetDockType"), QStringLiteral("true"),        QStringLiteral("--SetPartialStrut"),
        QStringLiteral("true"),          QStringLiteral("--expand"),    QStringLiteral("false")};
    const auto reservesStrip = [](const QString &text) { return text.contains(QStringLiteral("= 0, 28,")); };
    bool reserved = false;
    for (int attempt = 0; attempt < 3 && !reserved; ++attempt) {
        QProcess &host = start(QStringLiteral("trayer"), trayer);
        // The tray's strut shows in the work area once the window manager has it.
        reserved = waitForProperty({QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}, reservesStrip,
                                   toolTimeoutMs / 3);
        if (!reserved) {
            host.kill();
            host.waitForFinished(toolTimeoutMs);
        }
    }
    ASSERT_TRUE(reserved)
        << "the tray host did not reserve its strip: "
        << output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}).toStdString()
        << output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString();
    const QList<int> area = workArea();
    ASSERT_EQ(area.size(), 4);

    QProcess &application = start(TestSupport::kavelinBinary(), {QStringLiteral("--demo")});
    const QString name = QStringLiteral("^kavelin$");
    const std::optional<QString> found
        = waitFor([&] { return visibleWindow(name, [](const Geometry &g) { return g.width == 340; }); });
    ASSERT_TRUE(found) << "no quota panel";
    const QString panel = *found;

    // 340 wide (not compact), its natural height, 12 from the right and 24 below the top of the work area.
    const Geometry placed = geometry(panel);
    EXPECT_GE(placed.height, 116);
    EXPECT_LE(placed.height, area[3]);
    EXPECT_EQ(placed.x, area[0] + area[2] - 340 - 12);
    EXPECT_EQ(placed.y, area[1] + 24);

    // No taskbar entry, kept above, and it did not take the focus.
    const QString state
        = output(QStringLiteral("xprop"), {QStringLiteral("-id"), panel, QStringLiteral("_NET_WM_STATE")});
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << state.toStdString();
    const QString focused = output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
    EXPECT_NE(focused, panel);

    // A normal window opened and activated later stays below the panel.
    start(QStringLiteral("xev"),
          {QStringLiteral("-geometry"), QStringLiteral("1280x772+0+28"), QStringLiteral("-name"),
           QStringLiteral("normal")});
    const std::optional<QString> normal
        = waitFor([&] { return visibleWindow(QStringLiteral("^normal$"), [](const Geometry &) { return true; }); });
    ASSERT_TRUE(normal);
    tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), *normal});
    const QList<quint64> stacking = stackingOrder();
    EXPECT_GT(stacking.indexOf(panel.toULongLong()), stacking.indexOf(normal->toULongLong()));
    EXPECT_TRUE(geometry(panel).mapped);

    // The tray icon docks; a click opens the menu, whose first item hides the panel.
    const std::optional<QPoint> icon = waitFor([&] { return dockedTrayIcon(); });
    ASSERT_TRUE(icon) << "the tray icon did not dock";
    std::optional<QString> menu = openMenu(*icon);
    ASSERT_TRUE(menu) << "the menu did not open";
    if (const QString shot = qEnvironmentVariable("KAVELIN_DESKTOP_SHOT"); !shot.isEmpty())
        tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntilMapped(panel, false)) << "the menu did not hide the panel";

    // Starting kavelin again shows the running instance's panel.
    const TestSupport::RunResult second = tool(TestSupport::kavelinBinary(), {});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(waitUntilMapped(panel, true)) << "a second start did not reveal the panel";

    // The menu's second item collapses the panel into the edge widget at the
    // nearest edge, the right one, level with the panel's top.
    menu = openMenu(*icon);
    ASSERT_TRUE(menu) << "the menu did not open again";
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    const int right = area[0] + area[2];
    const std::optional<QString> widget = waitFor([&] {
        return visibleWindow(
            QStringLiteral("^kavelin$"),
            [&](const Geometry &g) { return g.width == 48 && g.height > 48 && g.x + g.width == right; },
            QStringLiteral("--class"));
    });
    ASSERT_TRUE(widget) << "no edge widget at the right edge";
    EXPECT_TRUE(waitUntilMapped(panel, false)) << "the panel stayed on screen";
    const Geometry collapsed = geometry(*widget);
    EXPECT_EQ(collapsed.y, area[1] + 24);
    if (const QString shot = qEnvironmentVariable("KAVELIN_DESKTOP_EDGE_SHOT"); !shot.isEmpty())
        tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});

    // A double click on it brings the panel back, flush with the widget's right side.
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(collapsed.x + collapsed.width / 2),
          QString::number(collapsed.y + collapsed.height / 3), QStringLiteral("click"), QStringLiteral("--repeat"),
          QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntilMapped(panel, true)) << "a double click did not expand the widget";
    EXPECT_TRUE(waitUntilMapped(*widget, false));
    const Geometry expanded = geometry(panel);
    EXPECT_EQ(expanded.x, right - 340);
    EXPECT_EQ(expanded.y, area[1] + 24);

    // SIGTERM ends it in order, with one quit record.
    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    ASSERT_TRUE(application.waitForFinished(toolTimeoutMs));
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);
    QFile log(m_home.filePath(QStringLiteral(".local/share/Kavelin/exit-log.jsonl")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = log.readAll().trimmed().split('\n');
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(records.at(0)).object().value(QStringLiteral("reason")),
              QStringLiteral("signal-15"));
}

TEST_F(DesktopEndToEndTest, DisplayEndingWithTheSessionEndsItInOrder)
{
    QProcess &application = start(TestSupport::kavelinBinary(), {QStringLiteral("--demo")});
    ASSERT_TRUE(waitFor([&] {
        return visibleWindow(QStringLiteral("^kavelin$"), [](const Geometry &g) { return g.width == 340; });
    })) << "no quota panel";

    // The display goes as it does when the session ends.
    QProcess &display = *m_processes.front();
    display.terminate();
    ASSERT_TRUE(display.waitForFinished(toolTimeoutMs));
    ASSERT_TRUE(application.waitForFinished(toolTimeoutMs));
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);

    const QString data = m_home.filePath(QStringLiteral(".local/share/Kavelin/"));
    QFile log(data + QStringLiteral("exit-log.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = log.readAll().trimmed().split('\n');
    ASSERT_EQ(records.size(), 1);
    const QJsonObject record = QJsonDocument::fromJson(records.at(0)).object();
    EXPECT_EQ(record.value(QStringLiteral("event")), QStringLiteral("quit"));
    EXPECT_EQ(record.value(QStringLiteral("reason")), QStringLiteral("system"));
    QFile state(data + QStringLiteral("session-state.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("state")),
              QStringLiteral("exited"));
}
