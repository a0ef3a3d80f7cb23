#include "app/widgets/ApplicationRole.h"

#include "activity/ProviderActivityStore.h"
#include "activity/widgets/ActivityDiagnosticsExchange.h"
#include "activity/widgets/ApplicationActivityStore.h"
#include "app/ApplicationExit.h"
#include "app/SingleInstanceLock.h"
#include "app/widgets/ActivityDiagnosticsProvider.h"
#include "app/widgets/AppDelegate.h"
#include "app/widgets/ClaudeActivityToggle.h"
#include "app/widgets/DesktopAppearance.h"
#include "app/widgets/DisplayLossWatch.h"
#include "history_panel/widgets/HistoryPanelView.h"
#include "history_panel/widgets/HistorySettingsView.h"
#include "look/widgets/Alert.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "panel/widgets/EdgeHandleView.h"
#include "panel/widgets/KavelinView.h"
#include "platform/ExitDiagnostics.h"
#include "platform/widgets/DesktopPreferences.h"
#include "platform/widgets/LogindSleepMonitor.h"
#include "platform/widgets/Notifications.h"
#include "reset_news/widgets/ResetNewsService.h"
#include "store/KavelinStore.h"
#include "store/widgets/ApplicationStoreServices.h"

#include "Version.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

namespace {

const char *const lockErrorTitle = "无法启动 Kavelin";
const char *const lockErrorText = "无法建立单实例锁。请检查应用数据目录的权限后重试。";

bool displayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

const char *const runningWithoutWindows
    = "Kavelin：未找到显示器（DISPLAY 与 WAYLAND_DISPLAY 均未设置），将不显示窗口继续运行并记录额度历史；"
      "按 Ctrl+C 结束。\n";

QtMessageHandler defaultMessageHandler = nullptr;

// WORKAROUND: the offscreen platform warns "This plugin does not support
// raise()" each time a window is shown or raised (Qt raises tool windows
// itself), which reads like a fault to the person at the terminal.
void quietOffscreenLimits(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    defaultMessageHandler(type, context, message);
}

// Without a display the application still runs (for instance under a test or
// over ssh): the offscreen platform stands in for the screen, and a person at
// the terminal is told why nothing appears. Under Wayland a client cannot
// place its own windows, so X11 through XWayland comes first where it is there.
void choosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    if (!displayAvailable()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fputs(runningWithoutWindows, stderr);
        defaultMessageHandler = qInstallMessageHandler(quietOffscreenLimits);
    } else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    }
}

const char *const windowsCannotBePlaced
    = "Kavelin：当前是 Wayland 会话且没有可用的 XWayland，小窗口无法放到屏幕右上角，也无法记住拖动后的位置。"
      "请安装 XWayland 后重新启动 Kavelin。\n";

void reportLockError(int argc, char **argv)
{
    if (displayAvailable()) {
        QApplication application(argc, argv);
        PanelFonts::useApplicationFaces();
        Alert box(QMessageBox::Warning, QString::fromUtf8(lockErrorTitle), QString::fromUtf8(lockErrorText));
        box.addAcknowledgeButton();
        box.exec();
        return;
    }
    std::fprintf(stderr, "%s\n%s\n", lockErrorTitle, lockErrorText);
}

// A second start: ask the running instance to show itself, then leave.
void revealRunningInstance(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Notifications::post(QString::fromLatin1(SingleInstanceLock::revealNotificationName));
}

// The brand icons turn with the local activity the store's activity sink gathers.
void showActivity(QWidget *view, KavelinStore &store)
{
    ProviderBrandIcon::setActivitySource(view, dynamic_cast<ProviderActivityStore *>(store.activity()));
}

QWidget *quotaView(KavelinStore &store, AppDelegate::QuotaCallbacks callbacks)
{
    KavelinView::Services services;
    // The gear of the quota panel opens the history's settings.
    services.settingsForm = HistorySettingsView::bubbleForm(store.history());
    auto *view = new KavelinView(store,
                                 {std::move(callbacks.onClose), std::move(callbacks.onToggleCompact),
                                  std::move(callbacks.onOpenHistory), std::move(callbacks.onToggleEdge),
                                  std::move(callbacks.onHeightChange)},
                                 std::move(services));
    showActivity(view, store);
    return view;
}

QWidget *historyView(KavelinStore &store, AppDelegate::HistoryCallbacks callbacks)
{
    auto *view = new HistoryPanelView(&store.history());
    QObject::connect(view, &HistoryPanelView::closeRequested, view, std::move(callbacks.onClose));
    QObject::connect(view, &HistoryPanelView::toggleExpandedRequested, view, std::move(callbacks.onToggleExpanded));
    QObject::connect(view, &HistoryPanelView::refreshRequested, view, std::move(callbacks.onRefresh));
    showActivity(view, store);
    return view;
}

QWidget *handleView(KavelinStore &store, ScreenEdge edge, AppDelegate::HandleCallbacks callbacks)
{
    std::function<void(QSizeF)> sizeChange = std::move(callbacks.onSizeChange);
    auto *view = new EdgeHandleView(
        store, edge, {std::move(callbacks.onExpand), std::move(callbacks.onDragEnded), [sizeChange](QSize size) {
                          if (sizeChange)
                              sizeChange(QSizeF(size));
                      }});
    showActivity(view, store);
    return view;
}

AppDelegate::Services applicationServices(int argc, char **argv, const DesktopAppearance &appearance,
                                          ExitDiagnostics &diagnostics)
{
    AppDelegate::Services services;
    for (int i = 1; i < argc; ++i)
        services.arguments.append(QString::fromLocal8Bit(argv[i]));
    services.makeStore = [](bool demo) {
        KavelinStoreServices storeServices = ApplicationStoreServices::make();
        storeServices.makeActivity
            = [] { return std::unique_ptr<QuotaActivitySink>(ApplicationActivityStore::make()); };
        return std::make_unique<KavelinStore>(demo, std::move(storeServices));
    };
    services.quotaContent = &quotaView;
    services.historyContent = &historyView;
    services.handleContent = &handleView;
    services.reduceMotion = [&appearance] { return appearance.reduceMotion(); };
    services.recordQuitReason = [&diagnostics](const QString &reason) { diagnostics.recordQuitReason(reason); };
    services.finishDiagnostics = [&diagnostics] { diagnostics.finish(); };
    services.trayIcon = displayAvailable();
    services.savesPlaces = displayAvailable();
    return services;
}

} // namespace

int ApplicationRole::run(int argc, char **argv)
{
    choosePlatform();

    // The lock is held until the process ends; the system drops it even after a crash.
    const SingleInstanceLock::Result instanceLock = SingleInstanceLock::acquire();
    if (instanceLock.error != 0) {
        reportLockError(argc, argv);
        return 0;
    }
    if (instanceLock.heldElsewhere()) {
        revealRunningInstance(argc, argv);
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // "--activity-status" may ask as soon as the lock is taken: the responder
    // listens before the slow part of the start, holds what comes meanwhile
    // and answers it from the store once the delegate has launched.
    std::unique_ptr<ActivityDiagnosticsExchange::Responder> activityDiagnosticResponder
        = ActivityDiagnosticsExchange::installResponseHandler({}, QStringLiteral(KAVELIN_VERSION));
    PanelFonts::useApplicationFaces();
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        std::fputs(windowsCannotBePlaced, stderr);

    // Asks the desktop for its look and motion at once; the answer comes while the windows are made.
    const DesktopPreferences desktopPreferences;
    const DesktopAppearance appearance(desktopPreferences);

    // Outlives the delegate, whose quit it records.
    ExitDiagnostics exitDiagnostics;
    exitDiagnostics.begin();
    LogindSleepMonitor::start();
    auto delegate = std::make_unique<AppDelegate>(applicationServices(argc, argv, appearance, exitDiagnostics));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, delegate.get(),
                     &AppDelegate::applicationWillTerminate);
    delegate->applicationDidFinishLaunching();
    auto *activityToggle = new ClaudeActivityToggle(delegate.get());
    delegate->setTaskActivityToggle([activityToggle] { activityToggle->toggle(); });
    // Answers "--activity-status" from the store while the application runs.
    activityDiagnosticResponder->setProvider(
        [&delegate] { return ActivityDiagnosticsProvider::snapshot(delegate ? delegate->store() : nullptr); });

    // The store and the windows go before the application object they live
    // in. A probe still running on the pool ends within its own deadline (and
    // reaps its child); it must not hand its result to an application object
    // being destroyed.
    const auto afterEventLoop = [&] {
        activityDiagnosticResponder.reset();
        delegate.reset();
        ResetNewsService::shutdown();
        ApplicationExit::afterEventLoop();
    };
    // The session manager's request to end arrives as an ordinary quit; the
    // display going away with the session does not: it ends the same way.
    const DisplayLossWatch displayLoss([&] {
        delegate->applicationWillTerminate();
        afterEventLoop();
    });

    application.exec();
    afterEventLoop();
    return 0;
}

int ApplicationRole::activityStatus(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const std::optional<QString> answer = ActivityDiagnosticsExchange::readRunningApp(5.0);
    const QByteArray text = answer ? answer->toUtf8() : QByteArrayLiteral("正在运行的 Kavelin 未响应活动诊断。");
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return answer ? 0 : 1;
}
