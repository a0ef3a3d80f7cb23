// The real application on a virtual X display while a compositing manager
// comes and goes: the panel's X shape, read back from the server, is its
// plain rectangle while one runs (the manager draws the rounded glass) and
// its rounded box at its size of the moment while none runs (clear corners
// would show black).

#include "support/TestSupport.h"
#include "support/VirtualDesktop.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace {

const int toolTimeoutMs = 60000;

// A compositing manager as far as the rest of the desktop can tell: a client
// of its own that owns "_NET_WM_CM_S0". Ending it closes its connection, as
// a manager's end does, which the server takes for giving up the selection.
class CompositorStandIn final
{
public:
    explicit CompositorStandIn(const QString &display) : m_connection(xcb_connect(qPrintable(display), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        m_selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(atom);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    ~CompositorStandIn() { xcb_disconnect(m_connection); }
    CompositorStandIn(const CompositorStandIn &) = delete;
    CompositorStandIn &operator=(const CompositorStandIn &) = delete;

    // Whether the selection is ours once the server has answered.
    bool take() { return setOwner(m_window); }
    bool release() { return setOwner(XCB_WINDOW_NONE); }

private:
    bool setOwner(xcb_window_t owner)
    {
        if (xcb_connection_has_error(m_connection) || m_selection == XCB_ATOM_NONE)
            return false;
        xcb_set_selection_owner(m_connection, owner, m_selection, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t *reply
            = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
        const bool done = reply && reply->owner == owner;
        std::free(reply);
        return done;
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

// A window's bounding shape as the X server holds it, in the window's coordinates.
struct Shape
{
    QRect extents;
    QList<QRect> rectangles;

    bool contains(QPoint point) const
    {
        for (const QRect &rectangle : rectangles) {
            if (rectangle.contains(point))
                return true;
        }
        return false;
    }
};

class DesktopCompositorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (./dev test installs it)";
        }
        const QString failure = m_desktop.start(toolTimeoutMs);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        m_connection = xcb_connect(qPrintable(m_desktop.display()), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_connection));
        // The server answers the extension's later requests only once the client has named its version.
        xcb_xfixes_query_version_reply_t *version = xcb_xfixes_query_version_reply(
            m_connection, xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr);
        ASSERT_TRUE(version) << "the display has no XFixes";
        std::free(version);
    }

    void TearDown() override
    {
        if (m_application.state() != QProcess::NotRunning) {
            m_application.terminate();
            if (!m_application.waitForFinished(toolTimeoutMs))
                m_application.kill();
            m_application.waitForFinished(toolTimeoutMs);
        }
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    void startApplication()
    {
        QProcessEnvironment env = m_desktop.environment();
        env.remove(QStringLiteral("KAVELIN_DATA_DIR"));
        m_application.setProcessEnvironment(env);
        m_application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_application.setStandardOutputFile(QProcess::nullDevice());
        m_application.start(TestSupport::kavelinBinary(), {QStringLiteral("--demo")});
        ASSERT_TRUE(m_application.waitForStarted(toolTimeoutMs));
    }

    QString output(const QString &program, const QStringList &arguments)
    {
        const QStringList env {QStringLiteral("DISPLAY=") + m_desktop.display(), QStringLiteral("-WAYLAND_DISPLAY")};
        return QString::fromUtf8(TestSupport::run(program, arguments, env, {}, toolTimeoutMs).standardOutput);
    }

    // Waits, as long as a busy machine may need, for `done` to hold.
    template<typename Done> bool waitFor(Done done)
    {
        QDeadlineTimer deadline(toolTimeoutMs);
        while (!deadline.hasExpired()) {
            if (done())
                return true;
            QThread::msleep(50);
        }
        return done();
    }

    // The frame of a window on the screen; empty while it is not shown.
    QRect frame(const QString &window)
    {
        const QString text = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        if (!text.contains(QStringLiteral("IsViewable")))
            return {};
        const auto field = [&](const char *name) {
            const QRegularExpression pattern(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)"));
            return pattern.match(text).captured(1).toInt();
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    }

    // A shown window of the application whose frame `is` accepts.
    std::optional<QString> waitForWindow(const std::function<bool(const QRect &)> &is)
    {
        std::optional<QString> found;
        waitFor([&] {
            for (const QString &window : output(QStringLiteral("xdotool"),
                                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--class"), QStringLiteral("^kavelin$")})
                                             .split(u'\n', Qt::SkipEmptyParts)) {
                if (is(frame(window.trimmed()))) {
                    found = window.trimmed();
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::optional<QString> waitForPanel()
    {
        return waitForWindow([](const QRect &frame) { return frame.width() == 340; });
    }

    Shape shape(const QString &window)
    {
        Shape result;
        const xcb_xfixes_region_t region = xcb_generate_id(m_connection);
        xcb_xfixes_create_region_from_window(m_connection, region, window.toUInt(), XCB_SHAPE_SK_BOUNDING);
        xcb_xfixes_fetch_region_reply_t *reply
            = xcb_xfixes_fetch_region_reply(m_connection, xcb_xfixes_fetch_region(m_connection, region), nullptr);
        xcb_xfixes_destroy_region(m_connection, region);
        xcb_flush(m_connection);
        if (!reply)
            return result;
        result.extents = QRect(reply->extents.x, reply->extents.y, reply->extents.width, reply->extents.height);
        const xcb_rectangle_t *rectangles = xcb_xfixes_fetch_region_rectangles(reply);
        for (int i = 0; i < xcb_xfixes_fetch_region_rectangles_length(reply); ++i)
            result.rectangles.append(
                QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height));
        std::free(reply);
        return result;
    }

    // The window's whole rectangle: the compositing manager rounds what it draws.
    bool isSquare(const QString &window, QSize size)
    {
        const QList<QRect> expected {QRect(QPoint(0, 0), size)};
        return frame(window).size() == size && shape(window).rectangles == expected;
    }

    // Its rounded box at that size: the corner pixels cut, the middle of every side kept.
    bool isRounded(const QString &window, QSize size)
    {
        const Shape now = shape(window);
        const int right = size.width() - 1;
        const int bottom = size.height() - 1;
        if (frame(window).size() != size || now.extents != QRect(QPoint(0, 0), size))
            return false;
        for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
            if (now.contains(corner))
                return false;
        }
        for (const QPoint side :
             {QPoint(right / 2, 0), QPoint(0, bottom / 2), QPoint(right, bottom / 2), QPoint(right / 2, bottom)}) {
            if (!now.contains(side))
                return false;
        }
        return true;
    }

    void click(QPoint point, const QString &repeat = QStringLiteral("1"))
    {
        output(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                QStringLiteral("click"), QStringLiteral("--repeat"), repeat, QStringLiteral("--delay"),
                QStringLiteral("80"), QStringLiteral("1")});
    }

    TestSupport::TemporaryHome m_home;
    TestSupport::VirtualDesktop m_desktop;
    xcb_connection_t *m_connection = nullptr;
    QProcess m_application;
};

} // namespace

TEST_F(DesktopCompositorTest, ManagerFromTheStartThatEndsLeavesRoundedCorners)
{
    CompositorStandIn compositor(m_desktop.display());
    ASSERT_TRUE(compositor.take());
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const std::optional<QString> panel = waitForPanel();
    ASSERT_TRUE(panel) << "no quota panel";
    const QSize quota = frame(*panel).size();
    EXPECT_TRUE(waitFor([&] { return isSquare(*panel, quota); })) << "shaped under a compositing manager";

    // It gives the selection up: the corners are cut, or they would show black.
    ASSERT_TRUE(compositor.release());
    EXPECT_TRUE(waitFor([&] { return isRounded(*panel, quota); })) << "not rounded once the manager ended";
}

TEST_F(DesktopCompositorTest, ManagerStartingLaterLetsTheHistoryViewShowWhole)
{
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const std::optional<QString> found = waitForPanel();
    ASSERT_TRUE(found) << "no quota panel";
    const QString panel = *found;
    const QSize quota = frame(panel).size();
    EXPECT_TRUE(waitFor([&] { return isRounded(panel, quota); })) << "not rounded without a compositing manager";

    // One starts a moment after the session's programs.
    auto compositor = std::make_unique<CompositorStandIn>(m_desktop.display());
    ASSERT_TRUE(compositor->take());
    EXPECT_TRUE(waitFor([&] { return isSquare(panel, quota); })) << "still shaped after the manager started";

    // The history view opens over its whole size, not in the quota view's shape.
    const QRect placed = frame(panel);
    click(placed.topLeft() + QPoint(52, 25));
    const QSize history(740, 550);
    EXPECT_TRUE(waitFor([&] { return isSquare(panel, history); }))
        << "the history view is not its whole rectangle; its shape reaches " << shape(panel).extents.width() << "x"
        << shape(panel).extents.height();

    // The manager ends without a word (its connection closes): the history view's own corners are cut.
    compositor.reset();
    EXPECT_TRUE(waitFor([&] { return isRounded(panel, history); })) << "the history view not rounded";

    // Its size toggle folds it into the edge widget, rounded too; a double
    // click there brings the quota view back in a shape of its own size.
    const QRect detailed = frame(panel);
    click(detailed.topLeft() + QPoint(64, 31));
    const std::optional<QString> widget
        = waitForWindow([](const QRect &frame) { return frame.width() == 48 && frame.height() > 48; });
    ASSERT_TRUE(widget) << "no edge widget";
    const QRect collapsed = frame(*widget);
    EXPECT_TRUE(waitFor([&] { return isRounded(*widget, collapsed.size()); })) << "the edge widget not rounded";
    click(collapsed.topLeft() + QPoint(collapsed.width() / 2, collapsed.height() / 3), QStringLiteral("2"));
    EXPECT_TRUE(waitFor([&] { return isRounded(panel, quota); })) << "the quota view not rounded at its size";
}
