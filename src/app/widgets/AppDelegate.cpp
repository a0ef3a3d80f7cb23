/*
 * Runs the application's windows and tray. At launch it creates the store, the floating quota
 * panel and the edge-handle controller, then the status menu and tray icon, and wires wake,
 * activation, screen and second-start notifications. Menu actions, tray clicks and close requests
 * converge on a few flags, m_isCollapsed, m_isDetailed and m_trayAvailable, that decide whether
 * the panel or the edge handle shows. The constructor fills in defaults for missing services.
 * applicationWillTerminate saves frames and settings once and stops the store; the destructor then
 * deletes the windows.
 */
#include "app/widgets/AppDelegate.h"

#include "app/SingleInstanceLock.h"
#include "app/widgets/MenuBarIcon.h"
#include "app/widgets/PanelCrossFade.h"
#include "app/widgets/PanelFrameAnimation.h"
#include "app/widgets/PanelWindows.h"
#include "app/widgets/StatusMenu.h"
#include "app/widgets/TrayWatch.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/X11WindowState.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/SystemEvents.h"
#include "platform/widgets/Notifications.h"
#include "store/KavelinStore.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <utility>

namespace {

// Printed to standard error whenever the tray goes from available to unavailable.
const char *const noTrayNotice = "Kavelin：没有找到系统托盘。小窗口的隐藏按钮会把它收起到屏幕边缘，"
                                 "右键点击小窗口或边缘小条可打开菜单。\n";

} // namespace

AppDelegate::AppDelegate(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_settings(Settings::open())
{
    // The collapsed state is read first, so launch can show the handle instead of the panel.
    m_isCollapsed = Settings::value(*m_settings, SettingsKeys::edgeCollapsed);
    // Defaults are filled in here, so terminate and reduceMotion can later be called without
    // checks.
    if (!m_services.terminate)
        m_services.terminate = [] { QCoreApplication::quit(); };
    if (!m_services.reduceMotion)
        m_services.reduceMotion = [] { return false; };
    if (!m_services.compositing)
        m_services.compositing = &X11WindowState::compositingManagerRuns;
    m_crossFade = new PanelCrossFade(m_services.reduceMotion, this);
    m_crossFade->setObjectName(QStringLiteral("panelCrossFade"));
    m_frameAnimation = new PanelFrameAnimation(
        [this](const QRectF &frame) {
            if (!m_panel)
                return;
            // The previous flag value is restored, not cleared, so an animated frame set inside
            // another positioning step leaves that step's flag raised.
            const bool positioning = std::exchange(m_isPositioning, true);
            m_panel->setGeometry(frame.toRect());
            m_isPositioning = positioning;
        },
        this);
    m_frameAnimation->setObjectName(QStringLiteral("panelFrameAnimation"));
}

AppDelegate::~AppDelegate()
{
    // The windows and their contents go before the store they show.
    m_crossFade->cancelPanelTransition();
    delete m_panel;
    delete m_edge;
    delete m_statusItem;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The store exists only from here on, which is why the handlers below check m_store. "--demo"
    // among the arguments requests a demo store.
    m_store = m_services.makeStore(m_services.arguments.contains(QLatin1String("--demo")));

    // The width follows the store's compact setting; the height starts at m_naturalHeight.
    const double width = PanelGeometry::quotaWidth(m_store->compact());
    const QSizeF size(width, m_naturalHeight);
    m_panel = new FloatingQuotaPanel;
    m_panel->setObjectName(QStringLiteral("quotaPanel"));
    m_panel->setWindowTitle(QStringLiteral("Kavelin"));
    m_panel->setMovableByWindowBackground(true);
    m_panel->resize(size.toSize());
    PanelWindows::hostContent(m_panel, quotaContent(), QRectF(QPointF(), size), PanelGeometry::cornerRadius);

    QRectF frame(m_panel->geometry());
    // A saved frame that parses wins. Otherwise the default frame on the primary screen's
    // available area is used, and with neither, the panel's current geometry stays.
    if (const std::optional<QRectF> saved
        = PanelGeometry::rectFromText(Settings::value(*m_settings, SettingsKeys::floatingPanelFrame)))
        frame = *saved;
    else if (const QScreen *primary = QGuiApplication::primaryScreen())
        frame = PanelGeometry::defaultFrame(QRectF(primary->availableGeometry()), size);
    // The chosen frame is adjusted to the panel's size and then fitted onto the visible screens
    // before the panel uses it.
    m_expandedFrame
        = PanelGeometry::fittedToScreens(PanelGeometry::keepTopRight(frame, size), PanelWindows::visibleFrames());
    m_panel->setGeometry(m_expandedFrame.toRect());
    m_panel->installEventFilter(this);

    EdgeHandleController::Services edgeServices;
    edgeServices.panelFrame = [this] { return m_expandedFrame; };
    edgeServices.panelSize = [this] { return quotaPanelSize(); };
    // Without a handleContent service the controller receives a null widget.
    edgeServices.content = [this](ScreenEdge edge, HandleCallbacks callbacks) -> QWidget * {
        return m_services.handleContent ? m_services.handleContent(*m_store, edge, std::move(callbacks)) : nullptr;
    };
    edgeServices.expand = [this] { expandFromEdge(); };
    edgeServices.savesPlacement = m_services.savesPlaces;
    // The controller gets references to the settings and the cross-fade, both held by this object
    // for its whole life.
    m_edge = new EdgeHandleController(*m_settings, *m_crossFade, std::move(edgeServices), this);
    m_edge->setObjectName(QStringLiteral("edgeHandleController"));
    handle()->installEventFilter(this);

    // Collapsed at launch, only the handle appears and the quota clock stays off. Otherwise the
    // panel is shown with its clock running.
    if (m_isCollapsed) {
        m_edge->positionHandle();
        showWindow(handle(), false);
    } else {
        m_store->setQuotaClockEnabled(true);
        m_panel->orderFrontRegardless();
    }

    buildStatusMenu();
    // Without trayIcon no icon is made and trayAvailable is left as given; an unset check later
    // counts as available.
    if (m_services.trayIcon) {
        m_statusItem = new QSystemTrayIcon;
        MenuBarIcon::configure(*m_statusItem);
        m_statusItem->setContextMenu(m_menu->menu());
        // A click opens the same menu, as the icon's tooltip says; a click
        // soon after the menu closed arrives as a double click.
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Both a click and a double click open the menu, but not while it is already showing.
            const bool click = reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
            if (click && !m_menu->menu()->isVisible())
                m_menu->menu()->popup(QCursor::pos());
        });
        // Docks as soon as a tray host exists, also one that starts later.
        m_statusItem->show();
        auto *trayWatch = new TrayWatch(this);
        connect(trayWatch, &TrayWatch::changed, this, &AppDelegate::trayAvailabilityChanged);
        // The default availability check is used only when none was supplied.
        if (!m_services.trayAvailable)
            m_services.trayAvailable = &TrayWatch::available;
    }
    // Runs once at launch to settle m_trayAvailable from the current check; it does nothing when
    // the value already matches.
    trayAvailabilityChanged();

    // Connections collected in m_observers are cut in applicationWillTerminate.
    m_observers << connect(&SystemEvents::instance(), &SystemEvents::didWake, this, &AppDelegate::wokeUp);
    m_observers << connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            restoreWindowOrder();
    });
    observeScreens();
    m_revealObserver
        = std::make_unique<Notifications::Observer>(QString::fromLatin1(SingleInstanceLock::revealNotificationName));
    connect(m_revealObserver.get(), &Notifications::Observer::posted, this, &AppDelegate::instanceReopened);

    if (m_services.arguments.contains(QLatin1String("--history")))
        openHistory();
}

void AppDelegate::buildStatusMenu()
{
    m_menu = std::make_unique<StatusMenu>();
    // Each name is looked up with StatusMenu::action and bound to the member slot beside it, so
    // names and slots must stay paired.
    const std::pair<const char *, void (AppDelegate::*)()> actions[] = {
        {"togglePanel", &AppDelegate::togglePanel},
        {"toggleEdge", &AppDelegate::toggleEdge},
        {"refresh", &AppDelegate::refresh},
        {"openHistory", &AppDelegate::openHistory},
        {"liveClaudeSource", &AppDelegate::liveClaudeSource},
        {"statusLineClaudeSource", &AppDelegate::statusLineClaudeSource},
        {"connect", &AppDelegate::connectClaude},
        {"login", &AppDelegate::loginClaude},
        {"taskActivity", &AppDelegate::runTaskActivityToggle},
        {"toggleCompact", &AppDelegate::toggleCompact},
        {"quit", &AppDelegate::quit},
    };
    for (const auto &[name, action] : actions)
        connect(m_menu->action(QLatin1String(name)), &QAction::triggered, this, action);
    // Both the main menu and the source submenu recompute their state just before opening.
    for (QMenu *menu : {m_menu->menu(), m_menu->sourceMenu()})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    // History and task activity are enabled only when their service or toggle is set;
    // setTaskActivityToggle keeps the latter current later.
    m_menu->action(QStringLiteral("openHistory"))->setEnabled(bool(m_services.historyContent));
    m_menu->action(QStringLiteral("taskActivity"))->setEnabled(bool(m_taskActivityToggle));
}

void AppDelegate::setTaskActivityToggle(std::function<void()> toggle)
{
    m_taskActivityToggle = std::move(toggle);
    // The toggle may arrive before the menu exists; buildStatusMenu then reads it from
    // m_taskActivityToggle.
    if (m_menu)
        m_menu->action(QStringLiteral("taskActivity"))->setEnabled(bool(m_taskActivityToggle));
}

void AppDelegate::runTaskActivityToggle()
{
    if (m_taskActivityToggle)
        m_taskActivityToggle();
}

void AppDelegate::menuNeedsUpdate(QMenu *menu)
{
    if (!menu || !m_store)
        return;
    // The command-line install modes write these from another process.
    m_settings->sync();
    StatusMenuModel::Inputs inputs;
    inputs.panelVisible = anyWindowShown();
    inputs.isCollapsed = m_isCollapsed;
    inputs.claudeUsesStatusLine = m_store->claudeUsesStatusLine();
    inputs.claudeActivityEnabled = Settings::value(*m_settings, SettingsKeys::claudeActivityEnabled);
    inputs.claudeTelemetryEnabled = Settings::value(*m_settings, SettingsKeys::claudeTelemetryEnabled);
    inputs.trayAvailable = m_trayAvailable;
    // The menu's state is derived afresh from these inputs each time it opens.
    StatusMenu::apply(*menu, StatusMenuModel::stateFor(inputs));
}

void AppDelegate::togglePanel()
{
    // Without a tray, hiding would leave no way back: the item collapses as the hide button does.
    if (anyWindowShown())
        closeRequested();
    else
        revealExisting();
}

void AppDelegate::hidePanels()
{
    // Transitions are stopped before hiding, and both store clocks are turned off while nothing is
    // shown.
    m_crossFade->cancelPanelTransition();
    m_frameAnimation->finish();
    if (m_store) {
        m_store->setQuotaClockEnabled(false);
        m_store->setEdgeClockEnabled(false);
    }
    for (FloatingQuotaPanel *window : {m_panel.data(), handle()}) {
        if (window) {
            window->hide();
            // Opacity is reset to 1, so a window hidden partway through a fade reappears fully
            // opaque.
            window->setWindowOpacity(1.0);
        }
    }
}

void AppDelegate::closeRequested()
{
    // With a tray the windows hide outright. Without one the panel collapses to the edge instead,
    // and an already collapsed handle is left alone.
    if (m_trayAvailable)
        hidePanels();
    else if (!m_isCollapsed)
        toggleEdge();
}

void AppDelegate::trayAvailabilityChanged()
{
    // An unset check means the tray counts as available.
    const bool available = !m_services.trayAvailable || m_services.trayAvailable();
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    // The hide buttons are described again on every change, before the early return for an
    // available tray.
    describeHideButtons();
    if (available)
        return;
    std::fputs(noTrayNotice, stderr);
    // Hidden windows came back by the tray's menu alone.
    if (!anyWindowShown())
        revealExisting();
}

void AppDelegate::revealExisting()
{
    if (!m_panel || !m_edge)
        return;
    // Shows whichever window the collapsed flag selects, restoring the panel at its stored
    // expanded frame.
    if (m_isCollapsed) {
        m_edge->positionHandle();
        showWindow(handle(), false);
    } else {
        setExpandedFrame(m_expandedFrame);
        showWindow(m_panel, false);
    }
}

void AppDelegate::refresh()
{
    if (m_store)
        m_store->refreshNow(true);
}

void AppDelegate::openHistory()
{
    if (!m_panel || !m_services.historyContent)
        return;
    // History needs the expanded panel: a collapsed one is expanded first, then the detailed view
    // is turned on.
    if (m_isCollapsed)
        expandFromEdge();
    if (!m_isDetailed)
        setDetailed(true, true);
    m_panel->orderFrontRegardless();
    m_panel->activateWindow();
}

void AppDelegate::liveClaudeSource()
{
    if (m_store)
        m_store->useClaudeStatusLine(false);
}

void AppDelegate::statusLineClaudeSource()
{
    if (m_store)
        m_store->useClaudeStatusLine(true);
}

void AppDelegate::connectClaude()
{
    if (m_store)
        m_store->connectClaude();
}

void AppDelegate::loginClaude()
{
    if (m_store)
        m_store->loginClaude();
}

void AppDelegate::toggleCompact()
{
    if (!m_store)
        return;
    // The new compact value is saved, then the content is resized at the natural height.
    m_store->setCompact(!m_store->compact());
    Settings::setValue(*m_settings, SettingsKeys::compact, m_store->compact());
    resizeContent(m_naturalHeight);
}

void AppDelegate::quit()
{
    terminateApp(QStringLiteral("menu"));
}

void AppDelegate::terminateApp(const QString &reason)
{
    // The quit reason is recorded first; the windows hide and the store stops before terminate
    // runs.
    if (m_services.recordQuitReason)
        m_services.recordQuitReason(reason);
    hidePanels();
    if (m_store)
        m_store->stop();
    m_services.terminate();
}

void AppDelegate::wokeUp()
{
    // After a wake, data refreshes at once and the visible windows are raised again.
    refresh();
    restoreWindowOrder();
}

bool AppDelegate::anyWindowShown() const
{
    // Either the panel or the handle being visible counts as shown.
    return (m_panel && m_panel->isVisible()) || (handle() && handle()->isVisible());
}

void AppDelegate::restoreWindowOrder()
{
    for (FloatingQuotaPanel *window : {m_panel.data(), handle()}) {
        if (window && window->isVisible())
            window->orderFrontRegardless();
    }
}

void AppDelegate::instanceReopened()
{
    revealExisting();
}

void AppDelegate::applicationWillTerminate()
{
    // A second call returns at once, so the saves and finishDiagnostics happen only once.
    if (m_terminated)
        return;
    m_terminated = true;
    m_crossFade->cancelPanelTransition();
    m_frameAnimation->finish();
    // The detailed view is closed before the panel's frame is saved, so the saved frame is taken
    // with it closed.
    if (m_isDetailed)
        setDetailed(false, false);
    if (m_panel)
        saveFrame();
    if (m_edge)
        m_edge->saveHandlePlacement();
    if (m_store)
        m_store->stop();
    for (const QMetaObject::Connection &observer : std::as_const(m_observers))
        disconnect(observer);
    m_observers.clear();
    m_revealObserver.reset();
    // Settings are flushed after all the saves above and before diagnostics finish.
    m_settings->sync();
    if (m_services.finishDiagnostics)
        m_services.finishDiagnostics();
}
