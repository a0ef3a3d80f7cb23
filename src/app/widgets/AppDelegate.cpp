#include "app/widgets/AppDelegate.h"

#include "app/SingleInstanceLock.h"
#include "app/widgets/MenuBarIcon.h"
#include "app/widgets/StatusMenu.h"
#include "cli/ExitDiagnostics.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/FloatingWindowGlassView.h"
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

AppDelegate::AppDelegate(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_settings(Settings::open())
{
    m_isCollapsed = Settings::value(*m_settings, SettingsKeys::edgeCollapsed);
    if (!m_services.terminate)
        m_services.terminate = [] { QCoreApplication::quit(); };
    if (!m_services.reduceMotion)
        m_services.reduceMotion = [] { return !QApplication::isEffectEnabled(Qt::UI_General); };
}

AppDelegate::~AppDelegate()
{
    cancelPanelTransition();
    delete m_panel;
    delete m_handle;
    delete m_statusItem;
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_store = m_services.makeStore(m_services.arguments.contains(QLatin1String("--demo")));

    const double width = PanelGeometry::quotaWidth(m_store->compact());
    const QSizeF size(width, m_naturalHeight);
    m_panel = new FloatingQuotaPanel;
    m_panel->setObjectName(QStringLiteral("quotaPanel"));
    m_panel->setWindowTitle(QStringLiteral("Kavelin"));
    m_panel->setMovableByWindowBackground(true);
    m_panel->resize(size.toSize());
    hostContent(m_panel, quotaContent(), QRectF(QPointF(), size), PanelGeometry::cornerRadius);

    QRectF frame(m_panel->geometry());
    if (const std::optional<QRectF> saved
        = PanelGeometry::rectFromText(Settings::value(*m_settings, SettingsKeys::floatingPanelFrame)))
        frame = *saved;
    else if (const QScreen *primary = QGuiApplication::primaryScreen())
        frame = PanelGeometry::defaultFrame(QRectF(primary->availableGeometry()), size);
    m_expandedFrame = PanelGeometry::fittedToScreens(PanelGeometry::keepTopRight(frame, size), visibleFrames());
    m_panel->setGeometry(m_expandedFrame.toRect());
    m_panel->installEventFilter(this);

    m_handle = new FloatingQuotaPanel;
    m_handle->setObjectName(QStringLiteral("edgeHandlePanel"));
    m_handle->setWindowTitle(QStringLiteral("额度缩略窗"));
    m_handle->resize(m_handlePlacement.naturalSize.toSize());
    restoreEdgePlacement();

    if (m_isCollapsed) {
        positionHandle();
        show(m_handle, m_panel, false);
    } else {
        m_store->setQuotaClockEnabled(true);
        m_panel->orderFrontRegardless();
    }

    buildStatusMenu();
    if (m_services.trayIcon) {
        m_statusItem = new QSystemTrayIcon;
        MenuBarIcon::configure(*m_statusItem);
        m_statusItem->setContextMenu(m_menu->menu());
        // A click opens the same menu, as the icon's tooltip says; a click
        // soon after the menu closed arrives as a double click.
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            const bool click = reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
            if (click && !m_menu->menu()->isVisible())
                m_menu->menu()->popup(QCursor::pos());
        });
        // Docks as soon as a tray host exists, also one that starts later.
        m_statusItem->show();
    }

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

void AppDelegate::restoreEdgePlacement()
{
    EdgePlacement::Placement &placement = m_handlePlacement;
    if (const std::optional<ScreenEdge> side = screenEdgeFromText(Settings::value(*m_settings, SettingsKeys::edgeSide)))
        placement.edge = *side;
    placement.naturalSize = EdgePlacement::defaultSize(placement.edge);
    if (const std::optional<QRectF> saved
        = PanelGeometry::rectFromText(Settings::value(*m_settings, SettingsKeys::collapsedFrame))) {
        placement.collapsedFrame = saved;
        placement.naturalSize = saved->size();
    }
    if (m_settings->contains(QLatin1String(SettingsKeys::collapsedDocked.name)))
        placement.docked = Settings::value(*m_settings, SettingsKeys::collapsedDocked);
}

void AppDelegate::buildStatusMenu()
{
    m_menu = std::make_unique<StatusMenu>();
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
    for (QMenu *menu : {m_menu->menu(), m_menu->sourceMenu()})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    m_menu->action(QStringLiteral("openHistory"))->setEnabled(bool(m_services.historyContent));
    m_menu->action(QStringLiteral("taskActivity"))->setEnabled(bool(m_taskActivityToggle));
}

QMenu *AppDelegate::statusMenu() const
{
    return m_menu ? m_menu->menu() : nullptr;
}

void AppDelegate::setTaskActivityToggle(std::function<void()> toggle)
{
    m_taskActivityToggle = std::move(toggle);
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
    inputs.panelVisible = (m_panel && m_panel->isVisible()) || (m_handle && m_handle->isVisible());
    inputs.isCollapsed = m_isCollapsed;
    inputs.claudeUsesStatusLine = m_store->claudeUsesStatusLine();
    inputs.claudeActivityEnabled = Settings::value(*m_settings, SettingsKeys::claudeActivityEnabled);
    inputs.claudeTelemetryEnabled = Settings::value(*m_settings, SettingsKeys::claudeTelemetryEnabled);
    StatusMenu::apply(*menu, StatusMenuModel::stateFor(inputs));
}

void AppDelegate::togglePanel()
{
    if ((m_panel && m_panel->isVisible()) || (m_handle && m_handle->isVisible()))
        hidePanels();
    else
        revealExisting();
}

void AppDelegate::hidePanels()
{
    cancelPanelTransition();
    if (m_store) {
        m_store->setQuotaClockEnabled(false);
        m_store->setEdgeClockEnabled(false);
    }
    for (FloatingQuotaPanel *window : {m_panel.data(), m_handle.data()}) {
        if (window) {
            window->hide();
            window->setWindowOpacity(1.0);
        }
    }
}

void AppDelegate::revealExisting()
{
    if (!m_panel || !m_handle)
        return;
    if (m_isCollapsed) {
        positionHandle();
        show(m_handle, m_panel, false);
    } else {
        setExpandedFrame(m_expandedFrame);
        show(m_panel, m_handle, false);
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
    ExitDiagnostics::recordQuitReason(reason);
    hidePanels();
    if (m_store)
        m_store->stop();
    m_services.terminate();
}

void AppDelegate::wokeUp()
{
    refresh();
    restoreWindowOrder();
}

void AppDelegate::restoreWindowOrder()
{
    for (FloatingQuotaPanel *window : {m_panel.data(), m_handle.data()}) {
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
    if (m_terminated)
        return;
    m_terminated = true;
    cancelPanelTransition();
    if (m_isDetailed)
        setDetailed(false, false);
    if (m_panel)
        saveFrame();
    saveHandlePlacement();
    if (m_store)
        m_store->stop();
    for (const QMetaObject::Connection &observer : std::as_const(m_observers))
        disconnect(observer);
    m_observers.clear();
    m_revealObserver.reset();
    m_settings->sync();
    if (m_services.finishDiagnostics)
        m_services.finishDiagnostics();
}

QWidget *AppDelegate::quotaContent()
{
    QPointer<AppDelegate> self(this);
    QuotaCallbacks callbacks;
    callbacks.onClose = [self] {
        if (self)
            self->hidePanels();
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
    return m_services.quotaContent ? m_services.quotaContent(*m_store, std::move(callbacks)) : new QWidget;
}

QWidget *AppDelegate::historyContent()
{
    QPointer<AppDelegate> self(this);
    HistoryCallbacks callbacks;
    callbacks.onToggleExpanded = sizeToggle();
    callbacks.onClose = [self] {
        if (self)
            self->hidePanels();
    };
    callbacks.onRefresh = [self] {
        if (self)
            self->refresh();
    };
    return m_services.historyContent ? m_services.historyContent(*m_store, std::move(callbacks)) : new QWidget;
}

// The panel's size button and double clicks: out of the edge, else back from
// the history view to the edge, else into the history view.
std::function<void()> AppDelegate::sizeToggle()
{
    QPointer<AppDelegate> self(this);
    return [self] {
        if (!self)
            return;
        self->finishPendingTransition();
        if (self->m_isCollapsed)
            self->expandFromEdge();
        else if (self->m_isDetailed)
            self->toggleEdge();
        else if (self->m_services.historyContent)
            self->setDetailed(true, true);
    };
}

void AppDelegate::saveFrame()
{
    if (m_panel && !m_isDetailed)
        Settings::setValue(*m_settings, SettingsKeys::floatingPanelFrame,
                           PanelGeometry::rectText(QRectF(m_panel->geometry())));
}
