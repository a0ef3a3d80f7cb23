#include "app/module/ApplicationRole.h"

#include "activity/ActivityDiagnosticsExchange.h"
#include "app/ApplicationExit.h"
#include "app/ExitDiagnostics.h"
#include "app/SingleInstanceLock.h"
#include "app/module/ActivityDiagnosticsProvider.h"
#include "platform/Notifications.h"
#include "reset_news/ResetNewsService.h"
#include "store/ApplicationStoreServices.h"
#include "store/KavelinStore.h"

#include "Version.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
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

// Without a display the application still runs (for instance under a test or
// over ssh): the offscreen platform stands in for the screen.
void chooseHeadlessPlatform()
{
    if (!displayAvailable() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void reportLockError(int argc, char **argv)
{
    if (displayAvailable()) {
        QApplication application(argc, argv);
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(lockErrorTitle), QString::fromUtf8(lockErrorTitle),
                        QMessageBox::Ok);
        box.setInformativeText(QString::fromUtf8(lockErrorText));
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

std::unique_ptr<KavelinStore> store;
// Answers "--activity-status" from the store while the application runs.
std::unique_ptr<QObject> activityDiagnosticResponder;

bool hasArgument(int argc, char **argv, const char *option)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

// The store and the windows are made here, once exit diagnostics run. The
// store issues its first refresh at once; the windows arrive with their own code.
void createStoreAndWindows(int argc, char **argv)
{
    store = std::make_unique<KavelinStore>(hasArgument(argc, argv, "--demo"), ApplicationStoreServices::make());
}

// A later start asked this instance to show itself; the panel is brought to the front here.
void revealExisting()
{
}

// Runs once while the application quits, whatever asked it to: the store
// stops and the windows save their places before this, exit diagnostics last.
void applicationWillTerminate()
{
    activityDiagnosticResponder.reset();
    ApplicationExit::applicationWillTerminate(store.get());
}

} // namespace

int ApplicationRole::run(int argc, char **argv)
{
    chooseHeadlessPlatform();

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
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, &applicationWillTerminate);

    ExitDiagnostics::begin();
    createStoreAndWindows(argc, argv);
    activityDiagnosticResponder = ActivityDiagnosticsExchange::installResponseHandler(
        [] { return ActivityDiagnosticsProvider::snapshot(store.get()); }, QStringLiteral(KAVELIN_VERSION));

    Notifications::Observer revealObserver(QString::fromLatin1(SingleInstanceLock::revealNotificationName));
    QObject::connect(&revealObserver, &Notifications::Observer::posted, &application, &revealExisting);

    application.exec();
    // The store goes before the application object it lives in; the reads it
    // started must not hand their results to an application object being destroyed.
    store.reset();
    ResetNewsService::shutdown();
    ApplicationExit::afterEventLoop();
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
