#include "app/ApplicationExit.h"

#include "platform/BackgroundTask.h"
#include "platform/ExitDiagnostics.h"
#include "store/KavelinStore.h"

#include <QThreadPool>

void ApplicationExit::applicationWillTerminate(KavelinStore *store, ExitDiagnostics *diagnostics)
{
    if (store)
        store->stop();
    if (diagnostics)
        diagnostics->finish();
}

void ApplicationExit::afterEventLoop()
{
    // Every read's child is ended and every history read cancelled by now;
    // what is left is a thread returning.
    BackgroundTask::waitForAll(std::chrono::seconds(10));
    QThreadPool::globalInstance()->waitForDone();
}
