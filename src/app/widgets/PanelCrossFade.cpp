/*
 * Cross-fades between two panel windows. show brings the target to the front, then either finishes
 * at once or starts a precise timer that steps both windows' opacity along PanelTransition's curve
 * until progress reaches 1. When the fade ends, the other window is hidden and both opacities go
 * back to 1. While a fade runs, an application-wide event filter swallows mouse and wheel input
 * aimed at the outgoing window. A new show cancels a running fade without running its completion.
 */
#include "app/widgets/PanelCrossFade.h"

#include "app/PanelGeometry.h"
#include "look/widgets/FloatingQuotaPanel.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

PanelCrossFade::PanelCrossFade(std::function<bool()> reduceMotion, QObject *parent)
    : QObject(parent), m_reduceMotion(std::move(reduceMotion))
{
}

PanelCrossFade::~PanelCrossFade()
{
    cancelPanelTransition();
}

void PanelCrossFade::show(FloatingQuotaPanel *target, FloatingQuotaPanel *other, bool animated)
{
    cancelPanelTransition();
    // It fades only when the other window is showing and motion is not reduced. A missing
    // reduceMotion function counts as motion allowed.
    const bool animate = animated && other && other->isVisible() && !(m_reduceMotion && m_reduceMotion());
    // An already visible target fades on from its current opacity; a hidden one starts at 0.
    const double startAlpha = target->isVisible() ? target->windowOpacity() : 0.0;
    const double otherAlpha = other ? other->windowOpacity() : 1.0;
    target->setWindowOpacity(animate ? startAlpha : 1.0);
    target->orderFrontRegardless();

    QPointer<FloatingQuotaPanel> shown(target);
    QPointer<FloatingQuotaPanel> hidden(other);
    auto completion = [shown, hidden] {
        if (hidden) {
            hidden->hide();
            hidden->setWindowOpacity(1.0);
        }
        if (shown)
            shown->setWindowOpacity(1.0);
    };
    if (!animate) {
        // Without a fade, the other window is still hidden and both opacities are reset right
        // away.
        completion();
        return;
    }

    m_mouseBlockedWindow = other;
    qApp->installEventFilter(this);
    m_startedAt.start();
    m_step = [shown, hidden, startAlpha, otherAlpha](double p) {
        const PanelTransition::Alphas alphas = PanelTransition::step(startAlpha, otherAlpha, p);
        if (shown)
            shown->setWindowOpacity(alphas.target);
        if (hidden)
            hidden->setWindowOpacity(alphas.other);
    };
    m_completion = completion;
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(PanelTransition::intervalMs);
    QTimer *timer = m_timer;
    // A tick of a timer that a later fade replaced only stops that timer.
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (timer != m_timer) {
            timer->stop();
            return;
        }
        advancePanelTransition();
    });
    m_timer->start();
}

void PanelCrossFade::advancePanelTransition()
{
    // Elapsed seconds become progress, and smoothstep eases the steps applied to both windows.
    const double t = PanelTransition::progress(m_startedAt.nsecsElapsed() / 1e9);
    if (m_step)
        m_step(PanelTransition::smoothstep(t));
    // The final step is applied before finishing, so the last frame shows the end opacities.
    if (t >= 1.0)
        finishPendingTransition();
}

void PanelCrossFade::cancelPanelTransition()
{
    if (m_timer) {
        m_timer->stop();
        // deleteLater is used because this can run inside the timer's own timeout, through
        // advancePanelTransition and finishPendingTransition.
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_step = nullptr;
    m_completion = nullptr;
    m_mouseBlockedWindow = nullptr;
    if (qApp)
        qApp->removeEventFilter(this);
}

void PanelCrossFade::finishPendingTransition()
{
    // The completion is moved out before cancelPanelTransition clears it, then run once.
    std::function<void()> completion = std::move(m_completion);
    cancelPanelTransition();
    if (completion)
        completion();
}

bool PanelCrossFade::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_mouseBlockedWindow || !watched->isWidgetType())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        // Returning true drops the event only for widgets inside the outgoing window.
        return static_cast<QWidget *>(watched)->window() == m_mouseBlockedWindow;
    default:
        return false;
    }
}
