#pragma once

#include <QtGlobal>
#include <functional>

// The display going away under the running application: the X server ends
// with the desktop session, or a virtual display is stopped. Qt reports it
// with "The X11 connection broke …" and ends the process with exit(1) from
// inside the event loop, which skips the ordered termination (nothing saved,
// no quit record) and runs the static destructors under threads still at work.
//
// While a watch lives, that report on the main thread runs `endInOrder` there
// and then ends the process with status 0 without static destructors, before
// Qt's exit can. One watch at a time; it restores the previous message handler.
class DisplayLossWatch final
{
public:
    explicit DisplayLossWatch(std::function<void()> endInOrder);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch &) = delete;
    DisplayLossWatch &operator=(const DisplayLossWatch &) = delete;

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

    std::function<void()> m_endInOrder;
    QtMessageHandler m_previousHandler;
};
