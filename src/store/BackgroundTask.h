#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <utility>

namespace BackgroundTask {

// Runs `work` on the global thread pool and hands its result to `apply` on the
// main thread, but only while `owner` still exists. The owner is tracked with
// a guarded pointer that is read on the main thread alone, so a result that
// arrives after the owner died is dropped without touching it.
template<typename Work, typename Apply> void run(QObject *owner, Work work, Apply apply)
{
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = work();
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [guard, apply = std::move(apply), result = std::move(result)]() mutable {
                if (guard)
                    apply(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace BackgroundTask
