#include "app/ApplicationExit.h"

#include "platform/BackgroundTask.h"

#include <QThreadPool>

void ApplicationExit::afterEventLoop()
{
    // Every read's child is ended and every history read cancelled by now;
    // what is left is a thread returning.
    BackgroundTask::waitForAll(std::chrono::seconds(10));
    QThreadPool::globalInstance()->waitForDone();
}
