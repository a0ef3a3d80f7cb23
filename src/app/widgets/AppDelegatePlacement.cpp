/*
 * Keeps the quota panel's frame in m_expandedFrame, fitted to the screens by PanelGeometry and
 * written to the settings, and switches the panel between the quota view, the history view and the
 * edge widget. Geometry the delegate sets itself is wrapped in m_isPositioning, and frame glides
 * run on m_frameAnimation. The move and resize reports that eventFilter forwards during either are
 * not taken as the user's. Every callback handed to a view holds the delegate through a QPointer,
 * so it does nothing once the delegate is gone. showWindow and setDetailed also turn the store's
 * quota and edge clocks on and off to match the window that shows.
 */
#include "app/widgets/AppDelegate.h"
#include "app/widgets/PanelCrossFade.h"
#include "app/widgets/PanelFrameAnimation.h"
#include "app/widgets/PanelWindows.h"
#include "app/widgets/StatusMenu.h"
#include "history/UsageHistoryStore.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/WindowControlBar.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "store/KavelinStore.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTimer>

// The quota panel's frames and views, and the switch between it and the edge
// widget. The numbers come from PanelGeometry, the edge widget's frame from
// EdgeHandleController.

double AppDelegate::currentQuotaWidth() const
{
    // Before the store exists the width is the non-compact one.
    return PanelGeometry::quotaWidth(m_store && m_store->compact());
}

void AppDelegate::setExpandedFrame(const QRectF &frame)
{
    // A running glide is finished first; otherwise its later steps would overwrite the frame set
    // here.
    m_frameAnimation->finish();
    m_expandedFrame = PanelGeometry::fittedToScreens(frame, PanelWindows::visibleFrames());
    // Reports delivered while the flag is set are ignored. Reports arriving later match
    // m_expandedFrame and are dropped in windowDidMove.
    m_isPositioning = true;
    m_panel->setGeometry(m_expandedFrame.toRect());
    saveFrame();
    m_isPositioning = false;
}

void AppDelegate::resizeContent(double height)
{
    if (!m_panel)
        return;
    const std::optional<double> natural = PanelGeometry::naturalHeightFor(height);
    // Heights that PanelGeometry turns down leave the natural height and the frame unchanged.
    if (!natural)
        return;
    m_naturalHeight = *natural;
    // In the history view the height is only remembered; setDetailed applies it on the way back to
    // the quota view.
    if (m_isDetailed)
        return;
    const std::optional<QRectF> frame = PanelGeometry::frameForHeight(
        m_expandedFrame, m_naturalHeight, m_store && m_store->compact(), edge(), PanelWindows::visibleFrames());
    // No frame means the current one already fits the new height.
    if (frame)
        setExpandedFrame(*frame);
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The menu opens on a right-click only when there is no tray, and only over the panel or the
    // edge widget; the event is then consumed.
    if (event->type() == QEvent::ContextMenu && !m_trayAvailable && m_menu
        && (watched == m_panel.data() || watched == handle())) {
        m_menu->menu()->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    if (watched == m_panel && m_panel) {
        if (event->type() == QEvent::Move)
            windowDidMove();
        else if (event->type() == QEvent::Resize)
            windowDidResize();
    }
    // Returning false lets the panel still handle its own move and resize events.
    return false;
}

// The window system reports our own moves later as well; those leave the
// frame where it already is and change nothing. While the frame glides to a
// new view, the reports are of its steps.
void AppDelegate::windowDidMove()
{
    if (m_isPositioning || m_isCollapsed || m_frameAnimation->isRunning())
        return;
    const QRectF frame(m_panel->geometry());
    // Compared as integers because window geometry is whole pixels. For example, a kept x of 10.4
    // rounds to 10, so a report of x 10 is taken as the delegate's own move.
    if (frame == m_expandedFrame.toRect())
        return;
    m_expandedFrame = frame;
    saveFrame();
}

// The user resizes the history view by its edges; the next visit opens at that size.
void AppDelegate::windowDidResize()
{
    if (!m_isDetailed || m_isPositioning || m_frameAnimation->isRunning())
        return;
    const QRectF frame(m_panel->geometry());
    if (frame == m_expandedFrame.toRect())
        return;
    // Kept in memory only; saveFrame never writes while the history view shows.
    m_detailedSize = frame.size();
    m_expandedFrame = frame;
}

void AppDelegate::observeScreens()
{
    // A change of screens arrives as several signals; one placement follows them.
    m_screensChangedSoon = new QTimer(this);
    m_screensChangedSoon->setSingleShot(true);
    // Every signal restarts the zero-interval single shot, so all signals from one event-loop turn
    // end in a single screensChanged.
    m_screensChangedSoon->setInterval(0);
    connect(m_screensChangedSoon, &QTimer::timeout, this, &AppDelegate::screensChanged);
    const auto watch = [this](QScreen *screen) {
        m_observers << connect(screen, &QScreen::availableGeometryChanged, m_screensChangedSoon,
                               qOverload<>(&QTimer::start));
        m_observers << connect(screen, &QScreen::geometryChanged, m_screensChangedSoon, qOverload<>(&QTimer::start));
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    // An added screen is watched from then on and also triggers a placement; a removed screen only
    // triggers one.
    m_observers << connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen *screen) {
        watch(screen);
        m_screensChangedSoon->start();
    });
    m_observers << connect(qApp, &QGuiApplication::screenRemoved, m_screensChangedSoon, qOverload<>(&QTimer::start));
}

void AppDelegate::screensChanged()
{
    if (!m_panel)
        return;
    // The cross-fade is finished so the frame is refitted from settled geometry.
    m_crossFade->finishPendingTransition();
    setExpandedFrame(
        PanelGeometry::frameAfterScreensChanged(m_expandedFrame, quotaPanelSize(), PanelWindows::visibleFrames()));
    // The edge widget is repositioned only once it has a collapsed frame.
    if (m_edge && m_edge->placement().collapsedFrame)
        m_edge->positionHandle();
}

QWidget *AppDelegate::quotaContent()
{
    QPointer<AppDelegate> self(this);
    QuotaCallbacks callbacks;
    callbacks.onClose = [self] {
        if (self)
            self->closeRequested();
    };
    callbacks.onToggleCompact = [self] {
        if (self)
            self->toggleCompact();
    };
    callbacks.onToggleEdge = sizeToggle();
    callbacks.onOpenHistory = [self] {
        if (self)
            self->openHistory();
    };
    // Never applied inside the view's own update.
    callbacks.onHeightChange = [self](double height) {
        QMetaObject::invokeMethod(
            self,
            [self, height] {
                if (self)
                    self->resizeContent(height);
            },
            Qt::QueuedConnection);
    };
    // Without the service an empty widget is hosted, so the panel always has content.
    return m_services.quotaContent ? m_services.quotaContent(*m_store, std::move(callbacks)) : new QWidget;
}

QWidget *AppDelegate::historyContent()
{
    QPointer<AppDelegate> self(this);
    HistoryCallbacks callbacks;
    callbacks.onToggleExpanded = sizeToggle();
    callbacks.onClose = [self] {
        if (self)
            self->closeRequested();
    };
    callbacks.onRefresh = [self] {
        if (self)
            self->refresh();
    };
    QWidget *content
        = m_services.historyContent ? m_services.historyContent(*m_store, std::move(callbacks)) : new QWidget;
    // The menu's key equivalents also work here while the view has the keyboard.
    if (m_menu)
        content->addActions(m_menu->keyEquivalentActions());
    return content;
}

// The panel's size button and double clicks: out of the edge, else back from
// the history view to the edge, else into the history view.
std::function<void()> AppDelegate::sizeToggle()
{
    QPointer<AppDelegate> self(this);
    return [self] {
        if (!self)
            return;
        // The pending cross-fade ends before the state is read, so m_isCollapsed and m_isDetailed
        // match the window that shows. Without a history service, the quota view's toggle does
        // nothing.
        self->m_crossFade->finishPendingTransition();
        if (self->m_isCollapsed)
            self->expandFromEdge();
        else if (self->m_isDetailed)
            self->toggleEdge();
        else if (self->m_services.historyContent)
            self->setDetailed(true, true);
    };
}

void AppDelegate::describeHideButtons()
{
    if (!m_panel)
        return;
    // Only bars inside the panel are updated; with no tray, their hide button collapses the panel
    // to the edge instead of hiding it.
    for (WindowControlBar *bar : m_panel->findChildren<WindowControlBar *>())
        bar->setHideCollapses(!m_trayAvailable);
}

void AppDelegate::saveFrame()
{
    // Only the quota view's frame is saved, and only when places are saved, so the stored frame is
    // never the history view's.
    if (m_panel && !m_isDetailed && m_services.savesPlaces)
        Settings::setValue(*m_settings, SettingsKeys::floatingPanelFrame,
                           PanelGeometry::rectText(QRectF(m_panel->geometry())));
}

void AppDelegate::setDetailed(bool detailed, bool animated)
{
    // Asking for the view that already shows does nothing.
    if (!m_panel || detailed == m_isDetailed)
        return;
    m_crossFade->finishPendingTransition();
    m_frameAnimation->finish();
    const QRectF frame(m_panel->geometry());
    m_isPositioning = true;
    if (detailed) {
        // Saved before m_isDetailed turns true, because saveFrame skips the history view.
        saveFrame();
        m_isDetailed = true;
        m_store->setQuotaClockEnabled(false);
        m_panel->setAllowsKeyboardFocus(true);
    } else {
        // The history view's current size is kept, so the next visit opens at it.
        m_detailedSize = frame.size();
        m_isDetailed = false;
        // The quota clock resumes only if the panel shows and is not collapsed to the edge.
        m_store->setQuotaClockEnabled(m_panel->isVisible() && !m_isCollapsed);
        m_panel->setAllowsKeyboardFocus(false);
        m_panel->setResizableByEdges(false);
        // Lifted before the frame shrinks, or it would hold the window at the history view's size.
        m_panel->setMinimumSize(0, 0);
    }

    // The history view uses its remembered size; the quota view uses the current width and the
    // last natural height.
    const QSizeF size = detailed ? m_detailedSize : QSizeF(currentQuotaWidth(), m_naturalHeight);
    const QRectF target = PanelGeometry::frameForView(frame, size, edge(), PanelWindows::visibleFrames());
    if (detailed) {
        PanelWindows::hostContent(m_panel, historyContent(), QRectF(QPointF(), target.size()),
                                  PanelGeometry::cornerRadius);
        m_panel->setResizableByEdges(true);
    } else {
        PanelWindows::hostContent(m_panel, quotaContent(), QRectF(QPointF(), target.size()),
                                  PanelGeometry::cornerRadius);
        m_store->history().closePanel();
    }
    describeHideButtons();

    // The history view's minimum is set once the frame has arrived: a
    // minimum takes effect at once and would jump the window there.
    QPointer<AppDelegate> self(this);
    const auto arrived = [self, detailed] {
        if (!self || !self->m_panel)
            return;
        if (detailed)
            self->m_panel->setMinimumSize(PanelGeometry::detailedMinimumSize.toSize());
        else
            self->saveFrame();
    };
    // m_expandedFrame holds the target even while the window is still gliding there; reports
    // during the glide are filtered by isRunning.
    m_expandedFrame = target;
    // Without a compositing manager every step of a glide would flicker through the whole window.
    if (animated && !m_services.reduceMotion() && m_services.compositing()) {
        m_frameAnimation->animate(frame, target, arrived);
    } else {
        m_panel->setGeometry(target.toRect());
        arrived();
    }
    m_isPositioning = false;
    // Only the history view takes the keyboard, so only it is activated.
    if (detailed)
        m_panel->activateWindow();
}

QSizeF AppDelegate::quotaPanelSize() const
{
    return m_isDetailed ? m_detailedSize : QSizeF(currentQuotaWidth(), m_naturalHeight);
}

FloatingQuotaPanel *AppDelegate::handle() const
{
    return m_edge ? m_edge->handle() : nullptr;
}

ScreenEdge AppDelegate::edge() const
{
    // Without a controller there is no edge widget, and the right edge is assumed.
    return m_edge ? m_edge->edge() : ScreenEdge::right;
}

void AppDelegate::toggleEdge()
{
    if (!m_panel || !handle())
        return;
    if (m_isCollapsed) {
        expandFromEdge();
        return;
    }
    // The quota view returns without animation before collapsing.
    if (m_isDetailed)
        setDetailed(false, false);
    // The current geometry is fitted and saved, so the edge widget is placed from where the panel
    // really sits.
    setExpandedFrame(QRectF(m_panel->geometry()));
    m_isCollapsed = true;
    if (m_services.savesPlaces)
        Settings::setValue(*m_settings, SettingsKeys::edgeCollapsed, true);
    // The controller receives the panel's frame and places the edge widget from it.
    m_edge->collapse(m_expandedFrame);
    showWindow(handle(), true);
}

void AppDelegate::expandFromEdge()
{
    if (!m_panel || !handle())
        return;
    if (!m_isCollapsed) {
        revealExisting();
        return;
    }
    // The expanded frame is read from the controller before the collapsed state is cleared.
    const QRectF frame = m_edge->expandedFrame();
    m_isCollapsed = false;
    if (m_services.savesPlaces)
        Settings::setValue(*m_settings, SettingsKeys::edgeCollapsed, false);
    setExpandedFrame(frame);
    showWindow(m_panel, true);
}

void AppDelegate::showWindow(FloatingQuotaPanel *target, bool animated)
{
    // The other window is the edge widget when the panel is shown, and the panel otherwise.
    FloatingQuotaPanel *other = target == m_panel ? handle() : m_panel.data();
    if (m_store) {
        // Showing the edge widget, for example, turns the quota clock off and the edge clock on;
        // showing the history view turns both off.
        m_store->setQuotaClockEnabled(target == m_panel && !m_isDetailed);
        m_store->setEdgeClockEnabled(target == handle());
    }
    m_crossFade->show(target, other, animated);
}
