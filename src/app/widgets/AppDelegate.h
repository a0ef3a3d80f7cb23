#pragma once

#include "app/PanelGeometry.h"
#include "app/widgets/EdgeHandleController.h"
#include "look/widgets/FloatingQuotaPanel.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <functional>
#include <memory>

class KavelinStore;
class PanelCrossFade;
class PanelFrameAnimation;
class QMenu;
class QSettings;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class StatusMenu;
namespace Notifications {
class Observer;
}

// The application on the desktop: it owns the store, the quota panel, the
// edge widget's controller, the tray icon with its menu and the observers of
// wake, screens and later starts, answers the menu and ends the process in
// order. It coordinates; placement numbers come from PanelGeometry, the edge
// widget's place from EdgeHandleController, the switch between the two
// windows from PanelCrossFade and the menu's titles from StatusMenuModel.
// Main thread only.
class AppDelegate final : public QObject
{
    Q_OBJECT

public:
    // The quota view's callbacks; each holds the delegate weakly.
    struct QuotaCallbacks
    {
        std::function<void()> onClose;
        std::function<void()> onToggleCompact;
        std::function<void()> onToggleEdge;
        std::function<void()> onOpenHistory;
        std::function<void(double)> onHeightChange;
    };

    // The history view's callbacks.
    struct HistoryCallbacks
    {
        std::function<void()> onToggleExpanded;
        std::function<void()> onClose;
        std::function<void()> onRefresh;
    };

    // The edge widget's callbacks.
    using HandleCallbacks = EdgeHandleController::ViewCallbacks;

    struct Services
    {
        QStringList arguments;
        // Makes the store; `demo` with "--demo" among the arguments.
        std::function<std::unique_ptr<KavelinStore>(bool demo)> makeStore;
        // The panel's contents. Without a history view, "用量历史…" stays disabled.
        std::function<QWidget *(KavelinStore &, QuotaCallbacks)> quotaContent;
        std::function<QWidget *(KavelinStore &, HistoryCallbacks)> historyContent;
        // The edge widget's content for one screen edge; without it the widget is a bare glass.
        std::function<QWidget *(KavelinStore &, ScreenEdge, HandleCallbacks)> handleContent;
        // True when the desktop asks for less motion: no cross-fade, no animated resize. Unset: animations on.
        std::function<bool()> reduceMotion;
        // True while a compositing manager draws the desktop, asked at each
        // switch of the panel's view: only then does its frame glide to the
        // new size. Unset: whether one owns the X11 screen's selection.
        std::function<bool()> compositing;
        // Asks the application to quit; the termination sequence follows.
        std::function<void()> terminate;
        // Keeps why the application quits, unless a reason is kept already.
        std::function<void(const QString &reason)> recordQuitReason;
        // The last step of the termination sequence: the quit record.
        std::function<void()> finishDiagnostics;
        // Whether to put an icon in the tray (where one exists).
        bool trayIcon = true;
        // Whether the windows' places (the panel's frame, the edge widget's
        // placement, which of the two shows) are saved. Off without a display:
        // the windows then sit on a stand-in screen, and the desktop's places
        // must stay as the desktop last saved them.
        bool savesPlaces = true;
        // Whether a tray shows the icon, asked at launch and whenever
        // trayAvailabilityChanged() says so. Unset: the window system's
        // tray with an icon, and as good as one without.
        std::function<bool()> trayAvailable;
    };

    explicit AppDelegate(Services services, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The launch: the store, both windows, the tray icon and menu, the observers.
    void applicationDidFinishLaunching();
    // Runs once while the application quits, whatever asked it to: the windows
    // save their places, the store stops (no new read starts, the running
    // children are ended: SIGTERM, up to a second, SIGKILL; a running history
    // read gives up at its next read from a file), then the quit record.
    void applicationWillTerminate();

    // The menu's task-activity item runs this; until one is set the item is disabled.
    void setTaskActivityToggle(std::function<void()> toggle);

    KavelinStore *store() const { return m_store.get(); }

public slots:
    // Without a tray the windows keep the way to the menu and back: the hide
    // button collapses to the edge widget, and a right-click on either window
    // opens the menu. One line on standard error says so when the tray goes;
    // had the user hidden both windows, the one they had comes back.
    void trayAvailabilityChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Menu actions.
    void togglePanel();
    void hidePanels();
    // The windows' hide button.
    void closeRequested();
    void revealExisting();
    void toggleEdge();
    void expandFromEdge();
    void refresh();
    void openHistory();
    void liveClaudeSource();
    void statusLineClaudeSource();
    void connectClaude();
    void loginClaude();
    void runTaskActivityToggle();
    void toggleCompact();
    void quit();
    void terminateApp(const QString &reason);
    void buildStatusMenu();
    void menuNeedsUpdate(QMenu *menu);

    // Observers.
    void wokeUp();
    void restoreWindowOrder();
    void observeScreens();
    void screensChanged();
    void instanceReopened();

    // The quota panel's place and content.
    void setExpandedFrame(const QRectF &frame);
    void resizeContent(double height);
    void setDetailed(bool detailed, bool animated);
    void windowDidMove();
    void windowDidResize();
    void saveFrame();
    // The hide buttons' help texts say what the button does with or without a tray.
    void describeHideButtons();
    QSizeF quotaPanelSize() const;
    double currentQuotaWidth() const;
    QWidget *quotaContent();
    QWidget *historyContent();
    std::function<void()> sizeToggle();

    // Shows `target` (the quota panel or the edge widget's window) with its
    // clock running and hides the other, cross-fading when asked.
    void showWindow(FloatingQuotaPanel *target, bool animated);
    FloatingQuotaPanel *handle() const;
    // The quota panel or the edge widget is on the screen.
    bool anyWindowShown() const;
    ScreenEdge edge() const;

    Services m_services;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<KavelinStore> m_store;
    QPointer<FloatingQuotaPanel> m_panel;
    PanelCrossFade *m_crossFade;
    PanelFrameAnimation *m_frameAnimation;
    EdgeHandleController *m_edge = nullptr;
    std::unique_ptr<StatusMenu> m_menu;
    QSystemTrayIcon *m_statusItem = nullptr;
    std::function<void()> m_taskActivityToggle;
    QList<QMetaObject::Connection> m_observers;
    std::unique_ptr<Notifications::Observer> m_revealObserver;
    QTimer *m_screensChangedSoon = nullptr;

    bool m_isDetailed = false;
    QSizeF m_detailedSize = PanelGeometry::detailedSize;
    QRectF m_expandedFrame;
    double m_naturalHeight = PanelGeometry::launchHeight;
    bool m_isCollapsed = false;
    bool m_trayAvailable = true;
    bool m_isPositioning = false;
    bool m_terminated = false;
};
