// The real application on a virtual X display while a compositing manager
// comes and goes: the panel's X shape, read back from the server, is its
// plain rectangle while one runs (the manager draws the rounded glass) and
// its rounded box at its size of the moment while none runs (clear corners
// would show black). The manager that counts is the one of the X screen the
// application runs on, and a server without XFixes, which tells nothing of
// the manager's changes, is asked again at the next resize.

#include "support/TestSupport.h"
#include "support/VirtualDesktop.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace {

const int toolTimeoutMs = 60000;

// A compositing manager as far as the rest of the desktop can tell: a client
// of its own that owns the selection of one X screen ("_NET_WM_CM_S0" for
// the first). Ending it closes its connection, as a manager's end does, which
// the server takes for giving up the selection.
class CompositorStandIn final
{
public:
    explicit CompositorStandIn(const QString &display, const char *name = "_NET_WM_CM_S0")
        : m_connection(xcb_connect(qPrintable(display), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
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

// A reply of the server, freed with its owner.
template<typename Reply> std::unique_ptr<Reply, void (*)(void *)> owned(Reply *reply)
{
    return {reply, std::free};
}

class DesktopCompositorTest : public ::testing::Test
{
protected:
    // The display the test runs on: by default one screen with every extension.
    virtual TestSupport::DisplayOptions displayOptions() const { return {}; }

    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (./dev test installs it)";
        }
        const QString failure = m_desktop.start(toolTimeoutMs, displayOptions());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        m_connection = xcb_connect(qPrintable(m_desktop.display()), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_connection));
    }

    void TearDown() override
    {
        // A server without XFixes has to go before any of its clients.
        if (!displayOptions().xfixes)
            m_desktop.stop();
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

    // The application's windows on every screen of the display, read through
    // the test's own connection: another client's coming and going would end
    // a server without XFixes.
    QList<xcb_window_t> applicationWindows()
    {
        QList<xcb_window_t> found;
        const std::function<void(xcb_window_t)> walk = [&](xcb_window_t parent) {
            const auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
            if (!tree)
                return;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                if (isApplicationWindow(children[i]))
                    found.append(children[i]);
                walk(children[i]);
            }
        };
        for (xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); screens.rem;
             xcb_screen_next(&screens))
            walk(screens.data->root);
        return found;
    }

    bool isApplicationWindow(xcb_window_t window)
    {
        const auto reply = owned(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
            nullptr));
        if (!reply)
            return false;
        // The instance and then the class, each ended by a zero byte.
        const QByteArray names(static_cast<const char *>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
        return names.split('\0').value(1) == "kavelin";
    }

    // The frame of a window on its screen; empty while it is not shown.
    QRect frame(xcb_window_t window)
    {
        const auto attributes = owned(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        const auto geometry
            = owned(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry)
            return {};
        const auto origin = owned(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, geometry->root, 0, 0), nullptr));
        return origin ? QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height) : QRect();
    }

    // A shown window of the application whose frame `is` accepts.
    std::optional<xcb_window_t> waitForWindow(const std::function<bool(const QRect &)> &is)
    {
        std::optional<xcb_window_t> found;
        waitFor([&] {
            for (const xcb_window_t window : applicationWindows()) {
                if (is(frame(window))) {
                    found = window;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::optional<xcb_window_t> waitForPanel()
    {
        return waitForWindow([](const QRect &frame) { return frame.width() == 340; });
    }

    // The window's bounding shape, read through the SHAPE extension, which
    // every server here has.
    Shape shape(xcb_window_t window)
    {
        Shape result;
        const auto reply = owned(xcb_shape_get_rectangles_reply(
            m_connection, xcb_shape_get_rectangles(m_connection, window, XCB_SHAPE_SK_BOUNDING), nullptr));
        if (!reply)
            return result;
        const xcb_rectangle_t *rectangles = xcb_shape_get_rectangles_rectangles(reply.get());
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i) {
            const QRect rectangle(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
            result.rectangles.append(rectangle);
            result.extents |= rectangle;
        }
        return result;
    }

    // The window's whole rectangle at its size of the moment: the compositing manager rounds what it draws.
    bool isSquare(xcb_window_t window)
    {
        const QRect now = frame(window);
        const QList<QRect> whole {QRect(QPoint(0, 0), now.size())};
        return !now.isEmpty() && shape(window).rectangles == whole;
    }

    // Its rounded box at its size of the moment: the corner pixels cut, the middle of every side kept.
    bool isRounded(xcb_window_t window)
    {
        const QSize size = frame(window).size();
        const Shape now = shape(window);
        const int right = size.width() - 1;
        const int bottom = size.height() - 1;
        if (size.isEmpty() || now.extents != QRect(QPoint(0, 0), size))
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

    // What a failed check saw.
    std::string describe(xcb_window_t window)
    {
        const QSize size = frame(window).size();
        const Shape now = shape(window);
        return QStringLiteral("; the window is %1x%2, its shape %3 rectangles within %4x%5")
            .arg(size.width())
            .arg(size.height())
            .arg(now.rectangles.size())
            .arg(now.extents.width())
            .arg(now.extents.height())
            .toStdString();
    }

    void click(QPoint point, const QString &repeat = QStringLiteral("1"))
    {
        const QStringList env {QStringLiteral("DISPLAY=") + m_desktop.display(), QStringLiteral("-WAYLAND_DISPLAY")};
        TestSupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                          QStringLiteral("click"), QStringLiteral("--repeat"), repeat, QStringLiteral("--delay"),
                          QStringLiteral("80"), QStringLiteral("1")},
                         env, {}, toolTimeoutMs);
    }

    // Asks for a new size, as any client may; the window manager passes it on.
    void resize(xcb_window_t window, QSize size)
    {
        const std::uint32_t values[] {static_cast<std::uint32_t>(size.width()),
                                      static_cast<std::uint32_t>(size.height())};
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(m_connection);
    }

    TestSupport::TemporaryHome m_home;
    TestSupport::VirtualDesktop m_desktop;
    xcb_connection_t *m_connection = nullptr;
    QProcess m_application;
};

// Kavelin on the second X screen of a display that has two.
class SecondScreenCompositorTest : public DesktopCompositorTest
{
protected:
    TestSupport::DisplayOptions displayOptions() const override { return {.screens = 2, .screen = 1}; }
};

// A server without the XFixes extension, which tells no client of a selection's new owner.
class CompositorWithoutXFixesTest : public DesktopCompositorTest
{
protected:
    TestSupport::DisplayOptions displayOptions() const override { return {.xfixes = false}; }

    // A member, not a local: it has to outlive the display (see TearDown).
    std::optional<CompositorStandIn> m_compositor;
};

} // namespace

TEST_F(DesktopCompositorTest, ManagerFromTheStartThatEndsLeavesRoundedCorners)
{
    CompositorStandIn compositor(m_desktop.display());
    ASSERT_TRUE(compositor.take());
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const std::optional<xcb_window_t> panel = waitForPanel();
    ASSERT_TRUE(panel) << "no quota panel";
    EXPECT_TRUE(waitFor([&] { return isSquare(*panel); })) << "shaped under a compositing manager" << describe(*panel);

    // It gives the selection up: the corners are cut, or they would show black.
    ASSERT_TRUE(compositor.release());
    EXPECT_TRUE(waitFor([&] { return isRounded(*panel); })) << "not rounded once the manager ended" << describe(*panel);
}

TEST_F(DesktopCompositorTest, ManagerStartingLaterLetsTheHistoryViewShowWhole)
{
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const std::optional<xcb_window_t> found = waitForPanel();
    ASSERT_TRUE(found) << "no quota panel";
    const xcb_window_t panel = *found;
    EXPECT_TRUE(waitFor([&] { return isRounded(panel); }))
        << "not rounded without a compositing manager" << describe(panel);

    // One starts a moment after the session's programs.
    auto compositor = std::make_unique<CompositorStandIn>(m_desktop.display());
    ASSERT_TRUE(compositor->take());
    EXPECT_TRUE(waitFor([&] { return isSquare(panel); }))
        << "still shaped after the manager started" << describe(panel);

    // The history view opens over its whole size, not in the quota view's shape.
    const QRect placed = frame(panel);
    click(placed.topLeft() + QPoint(52, 25));
    const QSize history(740, 550);
    EXPECT_TRUE(waitFor([&] { return frame(panel).size() == history && isSquare(panel); }))
        << "the history view is not its whole rectangle" << describe(panel);

    // The manager ends without a word (its connection closes): the history view's own corners are cut.
    compositor.reset();
    EXPECT_TRUE(waitFor([&] { return frame(panel).size() == history && isRounded(panel); }))
        << "the history view not rounded" << describe(panel);

    // Its size toggle folds it into the edge widget, rounded too; a double
    // click there brings the quota view back in a shape of its own size.
    const QRect detailed = frame(panel);
    click(detailed.topLeft() + QPoint(64, 31));
    const std::optional<xcb_window_t> widget
        = waitForWindow([](const QRect &frame) { return frame.width() == 48 && frame.height() > 48; });
    ASSERT_TRUE(widget) << "no edge widget";
    const QRect collapsed = frame(*widget);
    EXPECT_TRUE(waitFor([&] { return isRounded(*widget); })) << "the edge widget not rounded" << describe(*widget);
    click(collapsed.topLeft() + QPoint(collapsed.width() / 2, collapsed.height() / 3), QStringLiteral("2"));
    EXPECT_TRUE(waitFor([&] { return frame(panel).width() == 340 && isRounded(panel); }))
        << "the quota view not rounded at its size" << describe(panel);
}

TEST_F(SecondScreenCompositorTest, OnlyAManagerOfItsOwnScreenLetsThePanelShowWhole)
{
    // A manager that draws the other screen only: the corners here are still Kavelin's to cut.
    CompositorStandIn other(m_desktop.display(), "_NET_WM_CM_S0");
    ASSERT_TRUE(other.take());
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const std::optional<xcb_window_t> panel = waitForPanel();
    ASSERT_TRUE(panel) << "no quota panel";
    EXPECT_TRUE(waitFor([&] { return isRounded(*panel); }))
        << "not rounded under the other screen's manager" << describe(*panel);

    // One starts on Kavelin's own screen, and ends again.
    CompositorStandIn own(m_desktop.display(), "_NET_WM_CM_S1");
    ASSERT_TRUE(own.take());
    EXPECT_TRUE(waitFor([&] { return isSquare(*panel); }))
        << "shaped under its own screen's manager" << describe(*panel);
    ASSERT_TRUE(own.release());
    EXPECT_TRUE(waitFor([&] { return isRounded(*panel); }))
        << "not rounded once its screen's manager ended" << describe(*panel);
}

TEST_F(CompositorWithoutXFixesTest, ManagerThatEndsUnreportedLeavesRoundedCornersAtTheNextResize)
{
    m_compositor.emplace(m_desktop.display());
    ASSERT_TRUE(m_compositor->take());
    ASSERT_NO_FATAL_FAILURE(startApplication());
    const std::optional<xcb_window_t> panel = waitForPanel();
    ASSERT_TRUE(panel) << "no quota panel";
    EXPECT_TRUE(waitFor([&] { return isSquare(*panel); })) << "shaped under a compositing manager" << describe(*panel);

    // It gives the selection up without a word to Kavelin; the panel's next resize asks again.
    ASSERT_TRUE(m_compositor->release());
    resize(*panel, frame(*panel).size() + QSize(0, 60));
    EXPECT_TRUE(waitFor([&] { return isRounded(*panel); })) << "not rounded after a resize" << describe(*panel);
}
