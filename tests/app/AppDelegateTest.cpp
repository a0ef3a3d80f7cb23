/*
 * Tests the application delegate in demo mode on the offscreen screen, driving it the way a user
 * would: through the status menu, by moving windows, and through the callbacks handed to its
 * content views. The fixture's launch builds the delegate's services. These are a store factory;
 * simple content views that record their callbacks; motion, compositing and tray switches read
 * from fixture fields; and counters for termination, quit reasons and diagnostics. The tests find
 * the quota panel, the edge handle and the menu among the top-level widgets by object name. They
 * then check geometry, visibility, the store's clocks and the settings saved in a temporary home.
 * Covered are first placement, restoring and remembering places, collapsing to a screen edge and
 * back, the history view, cross-fades, quitting, tray loss and key equivalents.
 */
#include "app/widgets/AppDelegate.h"
#include "app/SingleInstanceLock.h"
#include "app/widgets/EdgeHandleController.h"
#include "app/widgets/PanelCrossFade.h"
#include "app/widgets/PanelFrameAnimation.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/WindowControlBar.h"
#include "platform/Settings.h"
#include "platform/widgets/Notifications.h"
#include "store/KavelinStore.h"
#include "store/widgets/ApplicationStoreServices.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

using TestSupport::processEventsUntil;

// The application's delegate in demo mode on the offscreen screen, in a temporary home.
class AppDelegateTest : public ::testing::Test
{
protected:
    // Writes directly to the settings the delegate reads, so it must be called before launch to
    // affect the launch; savedDefault reads back what the delegate stored.
    void setDefault(const char *key, const QVariant &value) { Settings::open()->setValue(QLatin1String(key), value); }
    QVariant savedDefault(const char *key) const { return Settings::open()->value(QLatin1String(key)); }

    AppDelegate &launch(QStringList arguments = {})
    {
        AppDelegate::Services services;
        // `--demo` is always appended after any arguments given.
        services.arguments = arguments << QStringLiteral("--demo");
        services.makeStore
            = [](bool demo) { return std::make_unique<KavelinStore>(demo, ApplicationStoreServices::make()); };
        // Each quota view that is built overwrites the stored callbacks, so a test can clear them
        // and later see whether a new quota view was made.
        services.quotaContent = [this](KavelinStore &, AppDelegate::QuotaCallbacks callbacks) {
            m_quotaCallbacks = callbacks;
            return view(QStringLiteral("quota"));
        };
        // The count of history views shows whether the view was built again.
        services.historyContent = [this](KavelinStore &, AppDelegate::HistoryCallbacks callbacks) {
            m_historyCallbacks = callbacks;
            ++m_historyViews;
            return view(QStringLiteral("history"));
        };
        // Each handle content appends its edge and callbacks, so last() is the content now shown
        // and earlier entries belong to replaced content.
        services.handleContent = [this](KavelinStore &, ScreenEdge edge, AppDelegate::HandleCallbacks callbacks) {
            m_handleEdges.append(edge);
            m_handleCallbacks.append(callbacks);
            return new QLabel(QStringLiteral("edge"));
        };
        // These read the fixture fields at call time, so changing a field, even after launch,
        // changes what the delegate sees next.
        services.reduceMotion = [this] { return m_reduceMotion; };
        services.compositing = [this] { return m_compositing; };
        services.terminate = [this] { ++m_terminateRequests; };
        services.recordQuitReason = [this](const QString &reason) { m_quitReasons.append(reason); };
        services.finishDiagnostics = [this] { ++m_finishes; };
        // No real tray icon is created; the tray counts as present only according to
        // trayAvailable.
        services.trayIcon = false;
        // Copied at launch, so m_savesPlaces must be set before launch is called.
        services.savesPlaces = m_savesPlaces;
        services.trayAvailable = [this] { return m_trayAvailable; };
        // The returned reference lives until m_delegate is reset, which the looping tests do
        // before each relaunch.
        m_delegate = std::make_unique<AppDelegate>(services);
        m_delegate->applicationDidFinishLaunching();
        return *m_delegate;
    }

    // A view by its name, under the window controls that both real views carry.
    static QWidget *view(const QString &name)
    {
        // The control bar is put in the view so that controlBar() can find it in the panel.
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->addWidget(new WindowControlBar);
        layout->addWidget(new QLabel(name));
        return content;
    }

    // The application's windows and menu, found as a person finds them: on the screen.
    template<typename Window> static Window *window(const char *name)
    {
        // Returns null when no top-level widget has the name or the widget is not of the requested
        // type.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String(name))
                return qobject_cast<Window *>(widget);
        }
        return nullptr;
    }
    static FloatingQuotaPanel *panel() { return window<FloatingQuotaPanel>("quotaPanel"); }
    static FloatingQuotaPanel *handle() { return window<FloatingQuotaPanel>("edgeHandlePanel"); }
    static QMenu *statusMenu() { return window<QMenu>("statusMenu"); }
    // Which of the two contents the quota panel shows, "quota" or "history",
    // once the one it replaced is gone.
    static QString panelContent()
    {
        // Replaced content is deleted later, so pending deferred deletions are run first. Only
        // then does exactly one label remain. An empty result means zero or several labels.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<QLabel *> labels = panel()->findChildren<QLabel *>();
        return labels.size() == 1 ? labels.first()->text() : QString();
    }
    static WindowControlBar *controlBar() { return panel()->findChild<WindowControlBar *>(); }
    // Both are looked up among the delegate's children, so a test must launch before using them.
    EdgeHandleController &edgeController() const { return *m_delegate->findChild<EdgeHandleController *>(); }
    PanelCrossFade &crossFade() const { return *m_delegate->findChild<PanelCrossFade *>(); }

    // An item of the menu as it opens.
    QAction *item(const char *name) const
    {
        QMenu *menu = statusMenu();
        // Emitting aboutToShow lets the menu refresh its titles and enabled states, as it does
        // when opened.
        emit menu->aboutToShow();
        return menu->findChild<QAction *>(QLatin1String(name));
    }
    QString itemTitle(const char *name) const
    {
        QAction *action = item(name);
        return action ? action->text() : QString();
    }
    void choose(const char *name)
    {
        // Searches the submenus as well as the menu itself and triggers the first action with the
        // name. A missing item fails the test but lets it continue.
        QList<QMenu *> menus = statusMenu()->findChildren<QMenu *>();
        menus.append(statusMenu());
        for (QMenu *menu : std::as_const(menus)) {
            for (QAction *action : menu->actions()) {
                if (action->objectName() == QLatin1String(name)) {
                    action->trigger();
                    return;
                }
            }
        }
        ADD_FAILURE() << "no menu item " << name;
    }

    // The primary screen's available area, as a floating rectangle to compare with panel frames.
    static QRectF available() { return QRectF(QGuiApplication::primaryScreen()->availableGeometry()); }
    static QRectF panelFrame() { return QRectF(panel()->geometry()); }

    TestSupport::TemporaryHome m_home;
    std::unique_ptr<AppDelegate> m_delegate;
    AppDelegate::QuotaCallbacks m_quotaCallbacks;
    AppDelegate::HistoryCallbacks m_historyCallbacks;
    QList<ScreenEdge> m_handleEdges;
    QList<AppDelegate::HandleCallbacks> m_handleCallbacks;
    int m_historyViews = 0;
    bool m_reduceMotion = true;
    bool m_compositing = false;
    bool m_trayAvailable = true;
    bool m_savesPlaces = true;
    int m_terminateRequests = 0;
    QStringList m_quitReasons;
    int m_finishes = 0;
};

} // namespace

TEST_F(AppDelegateTest, FirstLaunchPlacesThePanelAtTheTopRight)
{
    for (const bool compact : {false, true}) {
        setDefault("compact", compact);
        AppDelegate &delegate = launch();
        // The panel is 340 wide, or 320 in compact mode. It sits 12 in from the available right
        // side and 24 below the top, 176 high.
        const double width = compact ? 320 : 340;
        EXPECT_EQ(panelFrame(), QRectF(available().right() - width - 12, available().top() + 24, width, 176));
        EXPECT_TRUE(panel()->isVisible());
        EXPECT_FALSE(handle()->isVisible());
        EXPECT_TRUE(delegate.store()->quotaClockEnabled());
        EXPECT_FALSE(delegate.store()->edgeClockEnabled());
        EXPECT_EQ(itemTitle("togglePanel"), QStringLiteral("隐藏小窗口"));
        EXPECT_EQ(itemTitle("toggleEdge"), QStringLiteral("收起到屏幕边缘"));
        EXPECT_EQ(panel()->windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(panel()->testAttribute(Qt::WA_ShowWithoutActivating));
        // Destroyed before the next pass so that each pass launches a fresh delegate.
        m_delegate.reset();
    }
}

TEST_F(AppDelegateTest, SavedPlacesAreRestored)
{
    // The saved frame keeps its top-right corner; a broken edge frame is ignored.
    setDefault("KavelinFloatingPanel", QStringLiteral("{{100, 200}, {300, 150}}"));
    setDefault("edgeSide", QStringLiteral("bottom"));
    setDefault("collapsedFrame", QStringLiteral("{{0, 0}, {0, 172}}"));
    launch();
    // The saved right side is 100 + 300 = 400. With the default width of 340 that puts x at 60, y
    // stays 200, and the height becomes 176.
    EXPECT_EQ(panelFrame(), QRectF(60, 200, 340, 176));
    // With the collapsed frame ignored, the saved bottom side is not used and the edge is right.
    EXPECT_EQ(edgeController().edge(), ScreenEdge::right);
}

TEST_F(AppDelegateTest, CollapsedAtQuitShowsTheEdgeWidget)
{
    // A saved collapsed flag makes the launch show the handle and run the edge clock instead of
    // the quota clock.
    setDefault("edgeCollapsed", true);
    AppDelegate &delegate = launch();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_TRUE(handle()->isVisible());
    EXPECT_FALSE(delegate.store()->quotaClockEnabled());
    EXPECT_TRUE(delegate.store()->edgeClockEnabled());
    EXPECT_EQ(itemTitle("toggleEdge"), QStringLiteral("展开小窗口"));

    choose("toggleEdge");
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_FALSE(handle()->isVisible());
    // Expanding saves the flag back as false.
    EXPECT_FALSE(savedDefault("edgeCollapsed").toBool());
}

TEST_F(AppDelegateTest, CollapseToTheNearestEdgeAndExpandBesideIt)
{
    launch();
    const QRectF quota = panelFrame();
    const QRectF screen = available();
    EXPECT_EQ(itemTitle("toggleEdge"), QStringLiteral("收起到屏幕边缘"));
    choose("toggleEdge");

    // The panel stands 12 from the right and 24 from the top: the right edge,
    // docked, level with the panel's top.
    EXPECT_TRUE(handle()->isVisible());
    EXPECT_FALSE(panel()->isVisible());
    // The handle's default size is 48 × 172, with its right side on the screen's right and its top
    // at the panel's top.
    const QRect widget(int(screen.right()) - 48, int(quota.top()), 48, 172);
    EXPECT_EQ(handle()->geometry(), widget);
    EXPECT_EQ(m_handleEdges, QList<ScreenEdge> {ScreenEdge::right});
    EXPECT_EQ(savedDefault("edgeCollapsed").toBool(), true);
    EXPECT_EQ(savedDefault("edgeSide").toString(), QStringLiteral("right"));
    EXPECT_EQ(savedDefault("collapsedDocked").toBool(), true);
    EXPECT_EQ(savedDefault("collapsedFrame").toString(), PanelGeometry::rectText(QRectF(widget)));
    EXPECT_EQ(itemTitle("toggleEdge"), QStringLiteral("展开小窗口"));

    // A double click on the widget: the panel's right side at the widget's, tops aligned.
    m_handleCallbacks.last().onExpand();
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_FALSE(handle()->isVisible());
    // The panel keeps its width of 340, its right side on the screen's right, its top and its
    // height.
    EXPECT_EQ(panelFrame(), QRectF(screen.right() - 340, quota.top(), 340, quota.height()));
    EXPECT_EQ(savedDefault("edgeCollapsed").toBool(), false);

    // Collapsing again without moving the panel returns to the same frame
    // and keeps the content built for that edge.
    choose("toggleEdge");
    EXPECT_EQ(handle()->geometry(), widget);
    // Still one handle content: the one built for the right edge was kept.
    EXPECT_EQ(m_handleEdges.size(), 1);
}

TEST_F(AppDelegateTest, FirstCollapseFarFromEveryEdgeDocksLeft)
{
    launch();
    const QRectF screen = available();
    // At 100 from the left and 200 down the panel is far from every edge; the handle docks left at
    // the panel's top, at its default size.
    panel()->move(int(screen.left()) + 100, int(screen.top()) + 200);
    choose("toggleEdge");
    EXPECT_EQ(savedDefault("edgeSide").toString(), QStringLiteral("left"));
    EXPECT_EQ(handle()->geometry(), QRect(int(screen.left()), int(screen.top()) + 200, 48, 172));
}

TEST_F(AppDelegateTest, EdgeWidgetFollowsItsSizeReportsAndDrags)
{
    launch();
    const QRectF screen = available();
    choose("toggleEdge");
    ASSERT_EQ(m_handleCallbacks.size(), 1);
    const AppDelegate::HandleCallbacks right = m_handleCallbacks.last();

    // A report arrives on the main queue, rounded up; the widget stays flush right.
    right.onSizeChange(QSizeF(63.2, 120));
    EXPECT_EQ(handle()->width(), 48);
    // 63.2 rounds up to 64 once the posted report has been processed.
    EXPECT_TRUE(processEventsUntil([&] { return handle()->width() == 64; }));
    // Growing keeps the right side at the screen's right. QRect's right() is inclusive, hence the
    // +1.
    EXPECT_EQ(handle()->geometry().right() + 1, int(screen.right()));
    EXPECT_EQ(handle()->height(), 120);
    // Zero, negative, infinite and NaN widths are ignored, so the natural size stays 64 × 120.
    for (const QSizeF bad : {QSizeF(0, 120), QSizeF(-3, 50), QSizeF(qInf(), 50), QSizeF(qQNaN(), 50)})
        edgeController().resizeHandle(bad);
    EXPECT_EQ(edgeController().placement().naturalSize, QSizeF(64, 120));

    // While the user presses the widget a new size waits for the next positioning.
    handle()->setTrackingCollapsedInteraction(true);
    // The natural size takes the new value at once, while the window keeps 64 × 120 as long as it
    // is pressed.
    edgeController().resizeHandle(QSizeF(60, 130));
    EXPECT_EQ(edgeController().placement().naturalSize, QSizeF(60, 130));
    EXPECT_EQ(handle()->size(), QSize(64, 120));
    handle()->setTrackingCollapsedInteraction(false);

    // Dropped 10 from the top and 20 from the left: the top edge wins, with
    // its default size (centred where the widget was, kept on the screen)
    // and content built for it.
    handle()->move(int(screen.left()) + 20, int(screen.top()) + 10);
    right.onDragEnded();
    EXPECT_EQ(edgeController().edge(), ScreenEdge::top);
    EXPECT_TRUE(edgeController().placement().docked);
    // The top edge's default size is 220 × 32. The old centre was at left + 20 + 64/2 = left + 52,
    // so 220 wide around it would start 58 left of the screen; it is kept at the screen's left
    // instead.
    EXPECT_EQ(handle()->geometry(), QRect(int(screen.left()), int(screen.top()), 220, 32));
    // New content was built for the top edge.
    EXPECT_EQ(m_handleEdges.last(), ScreenEdge::top);
    EXPECT_EQ(savedDefault("edgeSide").toString(), QStringLiteral("top"));

    // The replaced content's reports are dropped; the new content's count.
    right.onSizeChange(QSizeF(300, 40));
    m_handleCallbacks.last().onSizeChange(QSizeF(180.4, 33));
    // 180.4 rounds up to 181.
    EXPECT_TRUE(processEventsUntil([&] { return handle()->width() == 181; }));
    EXPECT_EQ(handle()->height(), 33);

    // Dragged into the middle: free, keeps the top edge and its size.
    handle()->move(int(screen.center().x()), int(screen.center().y()));
    m_handleCallbacks.last().onDragEnded();
    EXPECT_FALSE(edgeController().placement().docked);
    EXPECT_EQ(edgeController().edge(), ScreenEdge::top);
    EXPECT_EQ(handle()->geometry(), QRect(int(screen.center().x()), int(screen.center().y()), 181, 33));
    // A free handle is saved as not docked.
    EXPECT_EQ(savedDefault("collapsedDocked").toBool(), false);
}

TEST_F(AppDelegateTest, FromTheHistoryViewTheSizeToggleCollapsesAndExpandsToTheQuotaView)
{
    launch();
    choose("openHistory");
    ASSERT_EQ(panelContent(), QStringLiteral("history"));
    // Cleared so the final check proves that a new quota view was built along the way.
    m_quotaCallbacks = {};
    // The history view's size toggle collapses the panel to the edge and puts the quota content
    // back behind the handle.
    m_historyCallbacks.onToggleExpanded();
    EXPECT_TRUE(savedDefault("edgeCollapsed").toBool());
    EXPECT_EQ(panelContent(), QStringLiteral("quota"));
    EXPECT_TRUE(handle()->isVisible());
    m_handleCallbacks.last().onExpand();
    EXPECT_EQ(panelContent(), QStringLiteral("quota"));
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_TRUE(bool(m_quotaCallbacks.onClose));
}

TEST_F(AppDelegateTest, HideAndRevealFromTheMenuAndFromASecondStart)
{
    AppDelegate &delegate = launch();
    const QRectF frame = panelFrame();
    // Hiding from the menu hides both windows and stops the quota clock.
    choose("togglePanel");
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(handle()->isVisible());
    EXPECT_FALSE(delegate.store()->quotaClockEnabled());
    EXPECT_EQ(itemTitle("togglePanel"), QStringLiteral("显示小窗口"));

    choose("togglePanel");
    EXPECT_TRUE(panel()->isVisible());
    // Showing again restores the frame the panel had.
    EXPECT_EQ(panelFrame(), frame);
    EXPECT_TRUE(delegate.store()->quotaClockEnabled());

    // A later start posts the reveal notification on the session bus.
    m_quotaCallbacks.onClose();
    ASSERT_TRUE(Notifications::post(QString::fromLatin1(SingleInstanceLock::revealNotificationName)));
    // The reveal arrives asynchronously, so events are processed until the panel shows.
    EXPECT_TRUE(processEventsUntil([&] { return panel()->isVisible(); }));
}

TEST_F(AppDelegateTest, HeightReportsAndCompactModeKeepTheTopRightCorner)
{
    AppDelegate &delegate = launch();
    const QRectF first = panelFrame();
    // A content height of 100 gives a frame 116 high, so the frame adds 16 to the content's
    // report.
    m_quotaCallbacks.onHeightChange(100);
    EXPECT_TRUE(processEventsUntil([&] { return panelFrame().height() == 116; }));
    EXPECT_EQ(panelFrame(), QRectF(first.x(), first.y(), 340, 116));

    choose("toggleCompact");
    EXPECT_TRUE(delegate.store()->compact());
    EXPECT_TRUE(savedDefault("compact").toBool());
    // In compact mode the width is 320, and x moves right by 20 so the right side stays put; the
    // saved frame text records the new frame.
    EXPECT_EQ(panelFrame(), QRectF(first.x() + 20, first.y(), 320, 116));
    EXPECT_EQ(savedDefault("KavelinFloatingPanel").toString(),
              QStringLiteral("{{%1, %2}, {320, 116}}").arg(first.x() + 20).arg(first.y()));
}

TEST_F(AppDelegateTest, UserMovesAreRemembered)
{
    launch();
    // A user move is saved at once, and hiding and showing return the panel to it.
    panel()->move(100, 120);
    EXPECT_EQ(savedDefault("KavelinFloatingPanel").toString(), QStringLiteral("{{100, 120}, {340, 176}}"));
    choose("togglePanel");
    choose("togglePanel");
    EXPECT_EQ(panelFrame(), QRectF(100, 120, 340, 176));
}

TEST_F(AppDelegateTest, ARunWithoutADisplayLeavesTheSavedPlacesAsTheyWere)
{
    setDefault("KavelinFloatingPanel", QStringLiteral("{{1248, 24}, {340, 176}}"));
    setDefault("collapsedFrame", QStringLiteral("{{1540, 300}, {48, 172}}"));
    setDefault("collapsedDocked", true);
    setDefault("edgeSide", QStringLiteral("right"));
    const auto settingsBytes = [] {
        QFile file(Settings::filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The file's bytes are kept so the whole file can be compared after the run.
    const QByteArray saved = settingsBytes();
    ASSERT_FALSE(saved.isEmpty());

    // Everything that saves a place on the desktop, on the stand-in screen.
    m_savesPlaces = false;
    AppDelegate &delegate = launch();
    panel()->move(100, 120);
    choose("toggleEdge");
    handle()->move(int(available().left()) + 20, int(available().top()) + 10);
    m_handleCallbacks.last().onDragEnded();
    choose("toggleEdge");
    choose("openHistory");
    delegate.applicationWillTerminate();
    m_delegate.reset();
    // The file must be byte for byte as before: with places not saved, no move, collapse, drag,
    // history visit or termination wrote to it.
    EXPECT_EQ(settingsBytes().toStdString(), saved.toStdString());
}

TEST_F(AppDelegateTest, HistoryViewTakesThePanelAndGivesItBack)
{
    AppDelegate &delegate = launch();
    const QRectF quota = panelFrame();
    choose("openHistory");
    EXPECT_EQ(panelContent(), QStringLiteral("history"));
    EXPECT_EQ(m_historyViews, 1);
    EXPECT_FALSE(delegate.store()->quotaClockEnabled());
    EXPECT_TRUE(panel()->allowsKeyboardFocus());
    // The expected frame for the detailed size, placed against the right edge within the available
    // area.
    const QRectF expected
        = PanelGeometry::frameForView(quota, PanelGeometry::detailedSize, ScreenEdge::right, {available()});
    EXPECT_EQ(panelFrame(), expected.toRect());
    // A move of the history view is not saved as the quota panel's place.
    panel()->move(10, 10);
    EXPECT_EQ(savedDefault("KavelinFloatingPanel").toString(), PanelGeometry::rectText(quota));
    // The user resizes it by its edges, down to 640 × 440.
    EXPECT_TRUE(panel()->isResizableByEdges());
    EXPECT_EQ(panel()->minimumSize(), QSize(640, 440));
    // This size is the one the next history visit opens at.
    panel()->resize(800, 600);

    // The menu's collapse leaves the history view; the edge widget gives back the quota view, which keeps its size.
    choose("toggleEdge");
    m_handleCallbacks.last().onExpand();
    EXPECT_EQ(panelContent(), QStringLiteral("quota"));
    EXPECT_TRUE(delegate.store()->quotaClockEnabled());
    // The quota view comes back at 340 × 176, with no minimum size and no resizing by edges.
    EXPECT_EQ(panelFrame().size(), QSizeF(340, 176));
    EXPECT_FALSE(panel()->isResizableByEdges());
    EXPECT_EQ(panel()->minimumSize(), QSize(0, 0));
    EXPECT_EQ(savedDefault("KavelinFloatingPanel").toString(), PanelGeometry::rectText(panelFrame()));

    // The next visit opens at the size the user gave.
    choose("openHistory");
    EXPECT_EQ(panelFrame().size(), QSizeF(800, 600));
}

TEST_F(AppDelegateTest, HistoryViewGlidesInOnlyWhereACompositorShowsIt)
{
    const struct
    {
        const char *name;
        bool reduceMotion;
        bool compositing;
        bool glides;
    } cases[] = {
        {"compositor", false, true, true},
        {"no compositor", false, false, false},
        {"less motion asked", true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_reduceMotion = c.reduceMotion;
        m_compositing = c.compositing;
        launch();
        const QRect target
            = PanelGeometry::frameForView(panelFrame(), PanelGeometry::detailedSize, ScreenEdge::right, {available()})
                  .toRect();
        choose("openHistory");
        const PanelFrameAnimation &glide = *m_delegate->findChild<PanelFrameAnimation *>();
        EXPECT_EQ(glide.isRunning(), c.glides);
        if (c.glides) {
            // Mid-glide the frame has not yet reached the target.
            EXPECT_NE(panel()->geometry(), target);
            // Set on arrival: a minimum would jump the window to the history view's size at once.
            EXPECT_EQ(panel()->minimumSize(), QSize(0, 0));
            EXPECT_TRUE(processEventsUntil([&] { return !glide.isRunning(); }));
        }
        // After the glide, or at once without one, the frame is the target and the 640 × 440
        // minimum applies.
        EXPECT_EQ(panel()->geometry(), target);
        EXPECT_EQ(panel()->minimumSize(), QSize(640, 440));
        m_delegate.reset();
    }
}

TEST_F(AppDelegateTest, TrayGoingAwayWhileBothWindowsAreHiddenBringsBackTheOneShownLast)
{
    for (const bool collapsed : {false, true}) {
        SCOPED_TRACE(collapsed ? "edge widget" : "quota panel");
        setDefault("edgeCollapsed", collapsed);
        m_trayAvailable = true;
        AppDelegate &delegate = launch();
        // Both windows are hidden while a tray is still there.
        choose("togglePanel");
        ASSERT_FALSE(panel()->isVisible());
        ASSERT_FALSE(handle()->isVisible());

        m_trayAvailable = false;
        // Losing the tray while nothing is shown brings back the window shown last, together with
        // its clock.
        delegate.trayAvailabilityChanged();
        EXPECT_EQ(panel()->isVisible(), !collapsed);
        EXPECT_EQ(handle()->isVisible(), collapsed);
        EXPECT_EQ(delegate.store()->quotaClockEnabled(), !collapsed);
        EXPECT_EQ(delegate.store()->edgeClockEnabled(), collapsed);
        m_delegate.reset();
    }
}

TEST_F(AppDelegateTest, CrossFadeEndsWithOneWindowShown)
{
    m_reduceMotion = false;
    AppDelegate &delegate = launch();
    choose("toggleEdge");
    // With motion allowed, collapsing starts a cross-fade; the edge clock runs at once and the
    // quota clock stops.
    EXPECT_TRUE(crossFade().isTransitioning());
    EXPECT_TRUE(delegate.store()->edgeClockEnabled());
    EXPECT_FALSE(delegate.store()->quotaClockEnabled());
    // Wait until the handle has faded in past 0.2 opacity.
    EXPECT_TRUE(processEventsUntil([&] { return handle()->windowOpacity() > 0.2; }));

    // Turning back mid-way starts from where the quota panel already faded to.
    const double panelAlpha = panel()->windowOpacity();
    m_handleCallbacks.last().onExpand();
    // The panel's opacity must not jump up; the 1e-9 allows for floating-point rounding.
    EXPECT_LE(panel()->windowOpacity(), panelAlpha + 1e-9);
    EXPECT_TRUE(processEventsUntil([&] { return !crossFade().isTransitioning(); }));
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_FALSE(handle()->isVisible());
    // When the fade is done, both windows end at full opacity and only the panel is shown.
    EXPECT_EQ(panel()->windowOpacity(), 1.0);
    EXPECT_EQ(handle()->windowOpacity(), 1.0);

    // Hiding drops a running fade without finishing it.
    choose("toggleEdge");
    ASSERT_TRUE(crossFade().isTransitioning());
    choose("togglePanel");
    EXPECT_FALSE(crossFade().isTransitioning());
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(handle()->isVisible());
}

TEST_F(AppDelegateTest, ReducedMotionSwitchesAtOnce)
{
    launch();
    choose("toggleEdge");
    // Reduced motion is the fixture's default, so the switch happens without a fade.
    EXPECT_FALSE(crossFade().isTransitioning());
    EXPECT_TRUE(handle()->isVisible());
    EXPECT_FALSE(panel()->isVisible());
}

TEST_F(AppDelegateTest, QuitRecordsTheReasonStopsAndEndsInOrder)
{
    AppDelegate &delegate = launch();
    // Quitting records the reason "menu", asks for termination once and hides the panel, but does
    // not finish diagnostics yet.
    choose("quit");
    EXPECT_EQ(m_quitReasons, QStringList {QStringLiteral("menu")});
    EXPECT_EQ(m_terminateRequests, 1);
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(m_finishes, 0);

    choose("openHistory");
    // Terminating twice finishes diagnostics once. It also swaps the history view back for the
    // quota content and saves the quota panel's frame.
    delegate.applicationWillTerminate();
    delegate.applicationWillTerminate();
    EXPECT_EQ(m_finishes, 1);
    EXPECT_EQ(panelContent(), QStringLiteral("quota"));
    EXPECT_EQ(savedDefault("KavelinFloatingPanel").toString(), PanelGeometry::rectText(panelFrame()));
}

TEST_F(AppDelegateTest, ClaudeSourceItemsAndTheTaskActivityHook)
{
    // Choosing the status-line source before launch makes the source title and the checked item
    // follow it.
    setDefault("claudeUsesStatusLine", true);
    AppDelegate &delegate = launch();
    EXPECT_EQ(itemTitle("claudeSource"), QStringLiteral("Claude 读取方式：状态栏推送"));
    QMenu *source = statusMenu()->findChild<QMenu *>(QStringLiteral("claudeSourceMenu"));
    ASSERT_TRUE(source);
    emit source->aboutToShow();
    EXPECT_FALSE(source->findChild<QAction *>(QStringLiteral("liveClaudeSource"))->isChecked());
    EXPECT_TRUE(source->findChild<QAction *>(QStringLiteral("statusLineClaudeSource"))->isChecked());

    QMenu *menu = statusMenu();
    QAction *activity = menu->findChild<QAction *>(QStringLiteral("taskActivity"));
    ASSERT_TRUE(activity);
    // The task activity item stays disabled until a toggle handler is set.
    EXPECT_FALSE(activity->isEnabled());
    int toggles = 0;
    delegate.setTaskActivityToggle([&] { ++toggles; });
    EXPECT_TRUE(activity->isEnabled());
    setDefault("claudeActivityEnabled", true);
    emit menu->aboutToShow();
    // With activity enabled in settings, the item carries the mixed property once the menu opens.
    EXPECT_TRUE(activity->property("mixed").toBool());
    activity->trigger();
    EXPECT_EQ(toggles, 1);
}

TEST_F(AppDelegateTest, WithoutATrayHidingCollapsesAndARightClickOpensTheMenu)
{
    // Without a tray, a right-click on a window opens the status menu, and the hide button
    // collapses the panel to the edge.
    m_trayAvailable = false;
    AppDelegate &delegate = launch();
    const auto rightClick = [](QWidget *window) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(window, &event);
        // Reports whether the menu opened, then hides it so the next check starts with it closed.
        const bool opened = statusMenu()->isVisible();
        statusMenu()->hide();
        return opened;
    };
    EXPECT_TRUE(rightClick(panel()));
    EXPECT_TRUE(controlBar()->hideCollapses());

    // The hide button leaves the edge widget, and from there the menu, whose
    // hide item has nothing left to do.
    m_quotaCallbacks.onClose();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_TRUE(handle()->isVisible());
    EXPECT_TRUE(savedDefault("edgeCollapsed").toBool());
    EXPECT_TRUE(rightClick(handle()));
    EXPECT_EQ(itemTitle("togglePanel"), QStringLiteral("隐藏小窗口"));
    EXPECT_FALSE(item("togglePanel")->isEnabled());

    // So does the history view's.
    choose("openHistory");
    ASSERT_EQ(panelContent(), QStringLiteral("history"));
    // In the history view the hide item is enabled again.
    EXPECT_TRUE(item("togglePanel")->isEnabled());
    EXPECT_TRUE(controlBar()->hideCollapses());
    m_historyCallbacks.onClose();
    EXPECT_TRUE(handle()->isVisible());
    EXPECT_FALSE(panel()->isVisible());

    // The menu's hide item never leaves the user without a window either.
    choose("togglePanel");
    EXPECT_TRUE(handle()->isVisible());
    m_handleCallbacks.last().onExpand();
    ASSERT_TRUE(panel()->isVisible());
    choose("togglePanel");
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_TRUE(handle()->isVisible());

    // With a tray back, hiding hides, and a right-click is the window's own.
    m_trayAvailable = true;
    delegate.trayAvailabilityChanged();
    EXPECT_TRUE(item("togglePanel")->isEnabled());
    m_handleCallbacks.last().onExpand();
    EXPECT_FALSE(controlBar()->hideCollapses());
    // With the tray back, a right-click no longer opens the status menu, and the hide button hides
    // both windows.
    EXPECT_FALSE(rightClick(panel()));
    m_quotaCallbacks.onClose();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(handle()->isVisible());
}

TEST_F(AppDelegateTest, KeyEquivalentsChooseTheirItemsInTheOpenMenuAndTheHistoryView)
{
    const struct
    {
        const char *name;
        Qt::Key key;
        bool opensHistory;
        int quits;
    } cases[] = {
        {"Ctrl+H", Qt::Key_H, true, 0},
        {"Ctrl+Q", Qt::Key_Q, false, 1},
        {"a key of no item", Qt::Key_X, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        launch();
        // Reset after launch so that only the key press is counted.
        m_terminateRequests = 0;
        // The menu is really opened at the screen's centre, and the test waits until it shows
        // before the key is sent.
        statusMenu()->popup(available().center().toPoint());
        ASSERT_TRUE(processEventsUntil([] { return statusMenu()->isVisible(); }));
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::ControlModifier);
        QApplication::sendEvent(statusMenu(), &press);
        // The menu stays open only in the case where the key chose no item.
        EXPECT_EQ(statusMenu()->isVisible(), !c.opensHistory && c.quits == 0);
        EXPECT_EQ(panelContent(), c.opensHistory ? QStringLiteral("history") : QStringLiteral("quota"));
        EXPECT_EQ(m_terminateRequests, c.quits);
        statusMenu()->hide();
        m_delegate.reset();
    }

    // The history view has the keyboard: the menu's keys work there too.
    launch();
    choose("openHistory");
    // Wait until the history panel is the active window so that the key click reaches it.
    ASSERT_TRUE(processEventsUntil([] { return QApplication::activeWindow() == panel(); }));
    QTest::keyClick(panel(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(m_terminateRequests, 1);
}
