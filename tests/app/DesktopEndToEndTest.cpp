// The real application on a virtual X display with a window manager and a
// tray host, read back through the X tools as a person would see it.

#include "history/UsageHistoryStore.h"
#include "quota/QuotaTypes.h"
#include "support/HistoryDemoData.h"
#include "support/TestSupport.h"
#include "support/VirtualDesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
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

    // With `readErrors` the process's standard error is kept for the test, else it goes to the test's own.
    QProcess &start(const QString &program, const QStringList &arguments, bool readErrors = false)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("KAVELIN_DATA_DIR"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(readErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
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
        m_display = TestSupport::startDisplayServer(*server, toolTimeoutMs);
        m_processes.push_back(std::move(server));
        ASSERT_FALSE(m_display.isEmpty()) << "Xvfb did not start or told no display number";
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

    // Clicks the tray icon at `icon` and waits for the menu.
    std::optional<QString> openMenu(QPoint icon)
    {
        click(icon);
        return waitForPopup();
    }

    // The menu or a popover: a popup of the application's own, taller than the panel is wide.
    std::optional<QString> waitForPopup()
    {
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

    void startWindowManager()
    {
        start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(waitForProperty({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                                    [](const QString &text) { return text.contains(QStringLiteral("window id")); }))
            << "the window manager did not start: "
            << output(QStringLiteral("xprop"), {QStringLiteral("-root")}).toStdString();
    }

    // The tray host: a panel at the top right that reserves its strip. Null when it never did.
    QProcess *startTrayHost()
    {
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
        for (int attempt = 0; attempt < 3; ++attempt) {
            QProcess &host = start(QStringLiteral("trayer"), trayer);
            // The tray's strut shows in the work area once the window manager has it.
            if (waitForProperty({QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}, reservesStrip,
                                toolTimeoutMs / 3))
                return &host;
            host.kill();
            host.waitForFinished(toolTimeoutMs);
        }
        ADD_FAILURE()
            << "the tray host did not reserve its strip: "
            << output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}).toStdString()
            << output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString();
        return nullptr;
    }

    std::optional<QString> waitForPanel()
    {
        return waitFor([&] {
            return visibleWindow(QStringLiteral("^kavelin$"), [](const Geometry &g) { return g.width == 340; });
        });
    }

    // The visible windows of the application whose window type is `type`, such as "TOOLTIP" or "DIALOG".
    QStringList visibleWindowsOfType(const char *type)
    {
        QStringList found;
        for (const QString &window : visibleWindows(QStringLiteral("^kavelin$"), QStringLiteral("--class"))) {
            const QString types
                = output(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), window.trimmed(), QStringLiteral("_NET_WM_WINDOW_TYPE")});
            if (types.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_") + QLatin1String(type)))
                found.append(window.trimmed());
        }
        return found;
    }

    // Rests the pointer at `point` and waits for a help text to show, once an earlier one has gone.
    std::optional<QString> tooltipAt(QPoint point)
    {
        if (!waitFor([&] { return visibleWindowsOfType("TOOLTIP").isEmpty(); }))
            return std::nullopt;
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
        return waitFor([&]() -> std::optional<QString> {
            const QStringList tips = visibleWindowsOfType("TOOLTIP");
            return tips.isEmpty() ? std::nullopt : std::optional<QString>(tips.first());
        });
    }

    void click(QPoint point, int button = 1)
    {
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
              QStringLiteral("click"), QString::number(button)});
    }

    void key(const QString &keys) { tool(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}); }

    // Moves the pointer a pixel aside and back onto `point`, so that a window
    // manager that took a resize over only after the last move still hears one.
    void nudgePointer(QPoint point)
    {
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(point.x() + 1), QString::number(point.y() + 1),
              QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    }

    // Presses at `from`, drags `window` to `to` and releases once `arrived`
    // holds; what went wrong, or nothing. The pointer goes a quarter of the way
    // first and stays there until the window follows it, as a person watches a
    // window take up a drag; only then does it go on. With `frozen`, the
    // program is stopped across the press and the whole move, as a busy
    // machine may hold it, and finds both waiting when it goes on.
    QString dragUntil(const QString &window, QPoint from, QPoint to, const std::function<bool()> &arrived,
                      QProcess *frozen = nullptr)
    {
        const Geometry before = geometry(window);
        const QPoint firstStep = frozen ? to : from + (to - from) / 4;
        if (frozen)
            ::kill(static_cast<pid_t>(frozen->processId()), SIGSTOP);
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
              QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
              QString::number(firstStep.x()), QString::number(firstStep.y())});
        if (frozen)
            ::kill(static_cast<pid_t>(frozen->processId()), SIGCONT);
        QString failed;
        const bool follows = waitFor([&] {
            nudgePointer(firstStep);
            const Geometry now = geometry(window);
            return now.x != before.x || now.y != before.y || now.width != before.width || now.height != before.height;
        });
        if (!follows) {
            failed = QStringLiteral("the window did not follow the pointer");
        } else if (!waitFor([&] {
                       nudgePointer(to);
                       return arrived();
                   })) {
            const Geometry now = geometry(window);
            failed = QStringLiteral("the window followed but stopped at %1 x %2").arg(now.width).arg(now.height);
        }
        tool(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
        return failed;
    }

    void screenshot(const char *variable)
    {
        if (const QString shot = qEnvironmentVariable(variable); !shot.isEmpty())
            tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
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
    startWindowManager();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(startTrayHost());
    const QList<int> area = workArea();
    ASSERT_EQ(area.size(), 4);

    QProcess &application = start(TestSupport::kavelinBinary(), {QStringLiteral("--demo")});
    const std::optional<QString> found = waitForPanel();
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

    // The pointer resting on the hide button shows its help text, though the panel is not the active window.
    EXPECT_TRUE(tooltipAt(QPoint(placed.x + 24, placed.y + 25))) << "no help text on the control bar";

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
    screenshot("KAVELIN_DESKTOP_SHOT");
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
    screenshot("KAVELIN_DESKTOP_EDGE_SHOT");

    // So does the pointer resting on the edge widget.
    EXPECT_TRUE(tooltipAt(QPoint(collapsed.x + collapsed.width / 2, collapsed.y + collapsed.height / 3)))
        << "no help text on the edge widget";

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

namespace {

// The monthly usage files of a history folder, by name.
QMap<QString, QByteArray> usageFiles(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo &info :
         QDir(folder).entryInfoList({QStringLiteral("usage-*.jsonl")}, QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            files.insert(info.fileName(), file.readAll());
    }
    return files;
}

qsizetype recordBytes(const QMap<QString, QByteArray> &files)
{
    qsizetype bytes = 0;
    for (const QByteArray &content : files)
        bytes += content.trimmed().size();
    return bytes;
}

} // namespace

TEST_F(DesktopEndToEndTest, DeletionQuestionOpensAboveThePanelAndEnterCancels)
{
    startWindowManager();
    if (HasFatalFailure())
        return;

    // Two days of history that ended before today.
    const QString history = m_home.filePath(QStringLiteral(".local/share/Kavelin/History"));
    {
        Date time = Date::now().addingSeconds(-3 * 86400.0);
        UsageHistoryStore::Options options;
        options.directory = history;
        options.clock = [&time] { return time; };
        UsageHistoryStore store(options);
        store.observe(ProviderBrand::codex, HistoryDemoData::codexReading(time, 10), time);
        time = time.addingSeconds(86400.0);
        store.observe(ProviderBrand::codex, HistoryDemoData::codexReading(time, 20), time);
        store.stop();
    }
    const QMap<QString, QByteArray> before = usageFiles(history);
    ASSERT_GT(recordBytes(before), 0);

    // Without the demonstration the store reads the history on the disk.
    start(TestSupport::kavelinBinary(), {});
    const std::optional<QString> panel = waitForPanel();
    ASSERT_TRUE(panel) << "no quota panel";
    const Geometry placed = geometry(*panel);

    // The gear at the right end of the control bar opens the settings below it.
    const auto openSettings = [&]() -> std::optional<Geometry> {
        click(QPoint(placed.x + 340 - 24, placed.y + 25));
        const std::optional<QString> popover = waitForPopup();
        if (!popover)
            return std::nullopt;
        return geometry(*popover);
    };
    // The delete button is the form's last row, 20 above its bottom edge.
    const auto askToDelete = [&](const Geometry &settings) -> std::optional<QString> {
        click(QPoint(settings.x + 80, settings.y + settings.height - 30));
        return waitFor([&]() -> std::optional<QString> {
            const QStringList dialogs = visibleWindowsOfType("DIALOG");
            return dialogs.isEmpty() ? std::nullopt : std::optional<QString>(dialogs.first());
        });
    };
    const auto hasFocus = [&](const QString &window) {
        return waitFor(
            [&] { return output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed() == window; });
    };

    std::optional<Geometry> settings = openSettings();
    ASSERT_TRUE(settings) << "the settings did not open";
    std::optional<QString> question = askToDelete(*settings);
    ASSERT_TRUE(question) << "no question";

    // Above the panel, centred on it, with its whole title, and it has the keyboard.
    EXPECT_TRUE(output(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), *question})
                    .contains(QStringLiteral("之前的记录？")));
    const QList<quint64> stacking = stackingOrder();
    EXPECT_GT(stacking.indexOf(question->toULongLong()), stacking.indexOf(panel->toULongLong()));
    const Geometry asked = geometry(*question);
    EXPECT_LE(std::abs(asked.x + asked.width / 2 - (placed.x + placed.width / 2)), 4);
    // The window manager's title bar may push the window down by its height.
    EXPECT_LE(std::abs(asked.y + asked.height / 2 - (placed.y + placed.height / 2)), 40);
    ASSERT_TRUE(hasFocus(*question)) << "the question does not have the keyboard";
    screenshot("KAVELIN_DESKTOP_QUESTION_SHOT");

    // Enter cancels: nothing is deleted, and the settings come back.
    key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntilMapped(*question, false)) << "Enter did not answer the question";
    settings = waitFor([&]() -> std::optional<Geometry> {
        const std::optional<QString> popover = waitForPopup();
        return popover ? std::optional<Geometry>(geometry(*popover)) : std::nullopt;
    });
    ASSERT_TRUE(settings) << "the settings did not come back";
    EXPECT_EQ(usageFiles(history), before);

    // "清理记录", chosen on purpose, deletes.
    question = askToDelete(*settings);
    ASSERT_TRUE(question) << "no question the second time";
    ASSERT_TRUE(hasFocus(*question));
    key(QStringLiteral("Tab"));
    key(QStringLiteral("space"));
    EXPECT_TRUE(waitFor([&] { return recordBytes(usageFiles(history)) == 0; })) << "the history was not deleted";
}

TEST_F(DesktopEndToEndTest, WithoutATrayTheWindowsKeepTheMenuAndTheWayBack)
{
    startWindowManager();
    if (HasFatalFailure())
        return;
    QProcess &application = start(TestSupport::kavelinBinary(), {QStringLiteral("--demo")}, true);
    const std::optional<QString> panel = waitForPanel();
    ASSERT_TRUE(panel) << "no quota panel";
    const Geometry placed = geometry(*panel);

    // One line on standard error says why the windows behave so.
    QByteArray errors;
    const QByteArray notice = QStringLiteral("没有找到系统托盘").toUtf8();
    EXPECT_TRUE(waitFor([&] {
        application.waitForReadyRead(50);
        errors += application.readAllStandardError();
        return errors.contains(notice);
    })) << errors.toStdString();

    // A right-click on the panel opens the menu; Escape closes it.
    click(QPoint(placed.x + placed.width / 2, placed.y + placed.height / 2), 3);
    std::optional<QString> menu = waitForPopup();
    ASSERT_TRUE(menu) << "a right-click on the panel opened no menu";
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitUntilMapped(*menu, false));

    // The hide button collapses the panel into the edge widget.
    click(QPoint(placed.x + 24, placed.y + 25));
    const std::optional<QString> widget = waitFor([&] {
        return visibleWindow(
            QStringLiteral("^kavelin$"), [](const Geometry &g) { return g.width == 48 && g.height > 48; },
            QStringLiteral("--class"));
    });
    ASSERT_TRUE(widget) << "the hide button did not collapse the panel";
    EXPECT_TRUE(waitUntilMapped(*panel, false));

    // A right-click on it opens the menu. Its hide item is disabled there, so the
    // first item the keyboard reaches expands the panel again.
    const Geometry collapsed = geometry(*widget);
    click(QPoint(collapsed.x + collapsed.width / 2, collapsed.y + collapsed.height / 3), 3);
    menu = waitForPopup();
    ASSERT_TRUE(menu) << "a right-click on the edge widget opened no menu";
    tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntilMapped(*panel, true)) << "the first item of the edge widget's menu did not expand it";

    // On the panel the menu's Ctrl+Q quits.
    const Geometry expanded = geometry(*panel);
    click(QPoint(expanded.x + expanded.width / 2, expanded.y + expanded.height / 2), 3);
    menu = waitForPopup();
    ASSERT_TRUE(menu) << "a right-click on the expanded panel opened no menu";
    key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(application.waitForFinished(toolTimeoutMs)) << "Ctrl+Q in the open menu did not quit";
    EXPECT_EQ(application.exitCode(), 0);
    errors += application.readAllStandardError();
    EXPECT_EQ(errors.count(notice), 1) << errors.toStdString();
    QFile log(m_home.filePath(QStringLiteral(".local/share/Kavelin/exit-log.jsonl")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(log.readAll().trimmed().split('\n').last()).object().value("reason"),
              QStringLiteral("menu"));
}

TEST_F(DesktopEndToEndTest, TrayLeavingWhileTheWindowsAreHiddenBringsThePanelBack)
{
    startWindowManager();
    if (HasFatalFailure())
        return;
    QProcess *host = startTrayHost();
    ASSERT_TRUE(host);
    QProcess &application = start(TestSupport::kavelinBinary(), {QStringLiteral("--demo")}, true);
    const std::optional<QString> panel = waitForPanel();
    ASSERT_TRUE(panel) << "no quota panel";

    // Hidden from the tray's menu.
    const std::optional<QPoint> icon = waitFor([&] { return dockedTrayIcon(); });
    ASSERT_TRUE(icon) << "the tray icon did not dock";
    ASSERT_TRUE(openMenu(*icon)) << "the menu did not open";
    tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(waitUntilMapped(*panel, false)) << "the menu did not hide the panel";

    // The tray goes, and the way back with it: the panel comes back by itself, and says why.
    host->terminate();
    ASSERT_TRUE(host->waitForFinished(toolTimeoutMs));
    EXPECT_TRUE(waitUntilMapped(*panel, true)) << "the panel stayed hidden without a tray";
    QByteArray errors;
    EXPECT_TRUE(waitFor([&] {
        application.waitForReadyRead(50);
        errors += application.readAllStandardError();
        return errors.contains(QStringLiteral("没有找到系统托盘").toUtf8());
    })) << errors.toStdString();
}

TEST_F(DesktopEndToEndTest, HistoryViewResizesByItsEdgesAndOpensAtThatSizeAgain)
{
    startWindowManager();
    if (HasFatalFailure())
        return;
    QProcess &application
        = start(TestSupport::kavelinBinary(), {QStringLiteral("--demo"), QStringLiteral("--history")});
    const std::optional<QString> found = waitFor(
        [&] { return visibleWindow(QStringLiteral("^kavelin$"), [](const Geometry &g) { return g.width == 740; }); });
    ASSERT_TRUE(found) << "no history view";
    const QString panel = *found;
    Geometry at = geometry(panel);
    ASSERT_EQ(at.height, 550);

    // Each drag starts from the window as the one before left it. The window
    // stands near the screen's right side, which stops a window manager's
    // resize, so the right side stays where it is.
    struct Drag
    {
        const char *name;
        QPoint (*grip)(const Geometry &);
        QPoint by;
        bool frozen;
        QSize size;
    };
    const Drag drags[] = {
        {"the bottom-left corner, inside its rounded curve",
         [](const Geometry &g) { return QPoint(g.x + 6, g.y + g.height - 7); }, QPoint(-60, 40), false,
         QSize(800, 590)},
        {"the left side, dragged far right, stopping at the least width",
         [](const Geometry &g) { return QPoint(g.x + 2, g.y + g.height / 2); }, QPoint(300, 0), false, QSize(640, 590)},
        {"the bottom side, with the program frozen across the press and the move",
         [](const Geometry &g) { return QPoint(g.x + g.width / 2, g.y + g.height - 2); }, QPoint(0, -40), true,
         QSize(640, 550)},
    };
    const int right = at.x + at.width;
    for (const Drag &drag : drags) {
        const QPoint from = drag.grip(at);
        const QString failed = dragUntil(
            panel, from, from + drag.by,
            [&] {
                const Geometry now = geometry(panel);
                return now.width == drag.size.width() && now.height == drag.size.height();
            },
            drag.frozen ? &application : nullptr);
        EXPECT_TRUE(failed.isEmpty()) << drag.name << ": " << failed.toStdString();
        at = geometry(panel);
        EXPECT_EQ(at.x + at.width, right) << drag.name;
    }

    // The window manager kept the releases, yet the window hears the pointer
    // again: resting on the hide button shows its help text.
    const QPoint hideButton(at.x + 24 + 12, at.y + 18 + 13);
    EXPECT_TRUE(tooltipAt(hideButton)) << "no help text after the resizes";

    // A click on the bottom side while the program is frozen reaches it with
    // its release: the window does not go on following the pointer.
    const Geometry clicked = at;
    ::kill(static_cast<pid_t>(application.processId()), SIGSTOP);
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(at.x + at.width / 2), QString::number(at.y + at.height - 2),
          QStringLiteral("click"), QStringLiteral("1")});
    ::kill(static_cast<pid_t>(application.processId()), SIGCONT);
    EXPECT_TRUE(tooltipAt(hideButton)) << "the window followed the pointer after a click on its side";
    at = geometry(panel);
    EXPECT_EQ(at.width, clicked.width);
    EXPECT_EQ(at.height, clicked.height);

    // The hide button folds it to the edge widget (no tray here); a double
    // click there gives the quota view, whose edges resize nothing.
    click(hideButton);
    const std::optional<QString> widget = waitFor([&] {
        return visibleWindow(
            QStringLiteral("^kavelin$"), [](const Geometry &g) { return g.width == 48 && g.height > 48; },
            QStringLiteral("--class"));
    });
    ASSERT_TRUE(widget) << "the hide button did not fold the history view";
    // The panel, already the quota view's width, fades out after the edge
    // widget shows. Only once it has gone does a panel on the screen tell that
    // the double click brought it back; clicks sent before then may reach the
    // desktop, between the panel going and coming back.
    ASSERT_TRUE(waitUntilMapped(panel, false)) << "the folded panel stayed on screen";
    const Geometry collapsed = geometry(*widget);
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(collapsed.x + collapsed.width / 2),
          QString::number(collapsed.y + collapsed.height / 3), QStringLiteral("click"), QStringLiteral("--repeat"),
          QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return geometry(panel).mapped && geometry(panel).width == 340; }))
        << "no quota view after the edge widget";
    EXPECT_TRUE(waitUntilMapped(*widget, false)) << "the edge widget stayed on screen";
    const Geometry quota = geometry(panel);
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(quota.x + quota.width - 7),
          QString::number(quota.y + quota.height - 7), QStringLiteral("mousedown"), QStringLiteral("1"),
          QStringLiteral("mousemove"), QString::number(quota.x + quota.width + 53),
          QString::number(quota.y + quota.height + 33), QStringLiteral("mouseup"), QStringLiteral("1")});

    // The history view opens again at the size the user gave it.
    click(QPoint(quota.x + quota.width / 2, quota.y + quota.height / 2), 3);
    ASSERT_TRUE(waitForPopup()) << "a right-click on the panel opened no menu";
    EXPECT_EQ(geometry(panel).width, 340) << "the quota view was resized";
    key(QStringLiteral("ctrl+h"));
    EXPECT_TRUE(waitFor([&] {
        const Geometry g = geometry(panel);
        return g.width == 640 && g.height == 550;
    })) << "the history view did not open at the size it was given";
}
