#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

// Whether a system tray can show the program's icon, and word when that
// changes: a tray host that starts or ends announces it to the X server's
// clients (a message to the root window, the end of its window), after
// which the tray is asked again.
class TrayWatch final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit TrayWatch(QObject *parent = nullptr);
    ~TrayWatch() override;

    static bool available();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void changed(bool available);

private:
    void check();

    QTimer m_checkSoon;
    bool m_available;
};
