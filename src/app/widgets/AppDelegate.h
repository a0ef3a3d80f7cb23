#pragma once

#include "app/EdgePlacement.h"
#include "app/PanelGeometry.h"
#include "look/widgets/FloatingQuotaPanel.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class KavelinStore;
class QMenu;
class QScreen;
class QSettings;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class StatusMenu;
namespace Notifications {
class Observer;
}

// The application on the desktop: it owns the store, the quota panel, the
// edge widget's window, the tray icon with its menu and the observers of
// wake, screens and later starts, answers the menu and ends the process in
// order. It coordinates; placement numbers come from PanelGeometry and the
// menu's titles from StatusMenuModel. Main thread only.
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

    // The edge widget's callbacks; each holds the delegate weakly.
    struct HandleCallbacks
    {
        std::function<void()> onExpand;
        std::function<void()> onDragEnded;
        // The widget's measured size; applied later, on the main thread.
        std::function<void(QSizeF)> onSizeChange;
    };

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
        // True when the desktop asks for less motion: no cross-fade, no animated resize.
        std::function<bool()> reduceMotion;
        // Asks the application to quit; the termination sequence follows.
        std::function<void()> terminate;
        // The last step of the termination sequence: the quit record.
        std::function<void()> finishDiagnostics;
        // Whether to put an icon in the tray (where one exists).
        bool trayIcon = true;
    };

    explicit AppDelegate(Services services, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The launch: the store, both windows, the tray icon and menu, the observers.
    void applicationDidFinishLaunching();
    // Runs once while the application quits, whatever asked it to.
    void applicationWillTerminate();

    // Menu actions.
    void togglePanel();
    void hidePanels();
    void revealExisting();
    void toggleEdge();
    void refresh();
    void openHistory();
    void liveClaudeSource();
    void statusLineClaudeSource();
    void connectClaude();
    void loginClaude();
    void toggleCompact();
    void quit();
    void terminateApp(const QString &reason);

    // Observers.
    void wokeUp();
    void restoreWindowOrder();
    void screensChanged();
    void instanceReopened();

    // The quota panel's place and content.
    QScreen *screen(const QRectF &rect) const;
    void setExpandedFrame(const QRectF &frame);
    void resizeContent(double height);
    void setDetailed(bool detailed, bool animated);
    // Shows `target` and hides `other`, cross-fading when asked and allowed.
    void show(FloatingQuotaPanel *target, FloatingQuotaPanel *other, bool animated);
    void advancePanelTransition();
    void cancelPanelTransition();

    // The edge widget: its frame now, the quota panel's frame next to the
    // widget at `anchor`, edge and docking before a collapse, placing (and
    // rebuilding the content when its edge changed), size reports and the
    // end of a drag. The numbers come from EdgePlacement.
    std::optional<QRectF> handleFrame() const;
    QRectF expandedFrame(const QRectF &anchor) const;
    void prepareHandlePlacement(const QRectF &panelFrame);
    void positionHandle();
    void applyHandleFrame();
    void saveHandlePlacement();
    void resizeHandle(QSizeF size);
    void finishHandleDrag();
    void expandFromEdge();

    // The menu's task-activity item runs this; until one is set the item is disabled.
    void setTaskActivityToggle(std::function<void()> toggle);
    void runTaskActivityToggle();

    // Refreshes the titles and states of `menu` (the tray menu or its submenu).
    void menuNeedsUpdate(QMenu *menu);

    KavelinStore *store() const { return m_store.get(); }
    FloatingQuotaPanel *panel() const { return m_panel; }
    FloatingQuotaPanel *handle() const { return m_handle; }
    QMenu *statusMenu() const;
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    bool isCollapsed() const { return m_isCollapsed; }
    bool isDetailed() const { return m_isDetailed; }
    QRectF expandedFrame() const { return m_expandedFrame; }
    double naturalHeight() const { return m_naturalHeight; }
    QSizeF detailedSize() const { return m_detailedSize; }
    ScreenEdge edge() const { return m_handlePlacement.edge; }
    const EdgePlacement::Placement &handlePlacement() const { return m_handlePlacement; }
    bool isTransitioning() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *quotaContent();
    QWidget *historyContent();
    std::function<void()> sizeToggle();
    static void hostContent(FloatingQuotaPanel *window, QWidget *content, const QRectF &frame, qreal cornerRadius);
    void setHandleFrame(const QRectF &frame);
    QSizeF quotaPanelSize() const;
    void finishPendingTransition();
    void windowDidMove();
    void windowDidResize();
    void saveFrame();
    void restoreEdgePlacement();
    void buildStatusMenu();
    void observeScreens();
    bool reducesMotion() const;
    QList<QRectF> visibleFrames() const;
    double currentQuotaWidth() const;

    Services m_services;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<KavelinStore> m_store;
    QPointer<FloatingQuotaPanel> m_panel;
    QPointer<FloatingQuotaPanel> m_handle;
    std::unique_ptr<StatusMenu> m_menu;
    QSystemTrayIcon *m_statusItem = nullptr;
    std::function<void()> m_taskActivityToggle;
    QList<QMetaObject::Connection> m_observers;
    std::unique_ptr<Notifications::Observer> m_revealObserver;
    QPointer<QWidget> m_mouseBlockedWindow;
    QTimer *m_screensChangedSoon = nullptr;

    bool m_isDetailed = false;
    QSizeF m_detailedSize = PanelGeometry::detailedSize;
    QRectF m_expandedFrame;
    double m_naturalHeight = PanelGeometry::launchHeight;
    // The widget's frame, size, docking and edge.
    EdgePlacement::Placement m_handlePlacement;
    // The edge the widget's content was built for, and the count of builds.
    std::optional<ScreenEdge> m_renderedHandleEdge;
    int m_handleViewGeneration = 0;
    bool m_isCollapsed = false;
    bool m_isPositioning = false;
    bool m_terminated = false;

    QTimer *m_transitionTimer = nullptr;
    QElapsedTimer m_transitionStartedAt;
    std::function<void(double)> m_transitionStep;
    std::function<void()> m_transitionCompletion;
};
