#include "app/widgets/TrayWatch.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <xcb/xcb.h>

TrayWatch::TrayWatch(QObject *parent) : QObject(parent), m_available(available())
{
    // Many windows end at once when a desktop session ends: one question follows them.
    m_checkSoon.setSingleShot(true);
    m_checkSoon.setInterval(0);
    connect(&m_checkSoon, &QTimer::timeout, this, &TrayWatch::check);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayWatch::~TrayWatch()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayWatch::available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto type = static_cast<xcb_generic_event_t *>(message)->response_type & ~0x80;
    // Asked once the toolkit has handled the event itself, which forgets a tray window that ended.
    if (type == XCB_DESTROY_NOTIFY || type == XCB_CLIENT_MESSAGE)
        m_checkSoon.start();
    return false;
}

void TrayWatch::check()
{
    const bool now = available();
    if (now == m_available)
        return;
    m_available = now;
    emit changed(now);
}
