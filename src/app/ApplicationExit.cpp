#include "app/ApplicationExit.h"

#include "cli/ExitDiagnostics.h"
#include "platform/BackgroundTask.h"
#include "store/KavelinStore.h"

#include <QThreadPool>

void ApplicationExit::applicationWillTerminate(KavelinStore *store)
{
    if (store)
        store->stop();
    ExitDiagnostics::finish();
}

void ApplicationExit::afterEventLoop()
{
    // Every read's child is ended and every history read cancelled by now;
    // what is left is a thread returning.
    BackgroundTask::waitForAll(std::chrono::seconds(10));
    QThreadPool::globalInstance()->waitForDone();
}
