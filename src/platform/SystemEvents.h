#pragma once

#include <QObject>

class QSocketNotifier;

// Machine-wide events that views and stores react to: the machine going to
// sleep and waking, and the wall clock being set. One instance, made on first
// use on the main thread, where its signals are emitted. The clock change is
// watched here; sleep and wake come from the session manager through
// LogindSleepMonitor, which the application starts.
class SystemEvents final : public QObject
{
    Q_OBJECT

public:
    static SystemEvents &instance();
    ~SystemEvents() override;

    // False when the kernel offers no clock-change notice.
    bool watchesClockChanges() const { return m_clockFd >= 0; }

public slots:
    // What logind says before sleep (true) and after waking (false).
    void notifySleepChange(bool goingToSleep);
    void notifyClockChanged();

signals:
    void willSleep();
    void didWake();
    void systemClockChanged();

private:
    SystemEvents();
    bool armClockWatch();
    void readClockWatch();

    int m_clockFd = -1;
    QSocketNotifier *m_clockNotifier = nullptr;
};
