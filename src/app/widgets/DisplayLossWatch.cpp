#include "app/widgets/DisplayLossWatch.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

DisplayLossWatch *current = nullptr;
bool ending = false;

// Both of Qt's reports: its own event queue's, and Xlib's input/output error handler's.
bool isLossMessage(const QString &message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

bool onMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

[[noreturn]] void leave()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> endInOrder)
    : m_endInOrder(std::move(endInOrder)), m_previousHandler(nullptr)
{
    current = this;
    m_previousHandler = qInstallMessageHandler(&DisplayLossWatch::handleMessage);
}

DisplayLossWatch::~DisplayLossWatch()
{
    qInstallMessageHandler(m_previousHandler);
    current = nullptr;
}

void DisplayLossWatch::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    DisplayLossWatch *watch = current;
    if (!watch)
        return;
    if (watch->m_previousHandler)
        watch->m_previousHandler(type, context, message);
    // Off the main thread nothing of the application may be touched: Qt's exit stands.
    if (!isLossMessage(message) || !onMainThread())
        return;
    // A second report while ending in order: leave before Qt's exit follows it.
    if (ending)
        leave();
    ending = true;
    watch->m_endInOrder();
    leave();
}
