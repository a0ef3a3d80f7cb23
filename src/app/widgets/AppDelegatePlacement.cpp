#include "app/widgets/AppDelegate.h"
#include "history/UsageHistoryStore.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/FloatingWindowGlassView.h"
#include "store/KavelinStore.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

QList<QRectF> AppDelegate::visibleFrames() const
{
    QList<QRectF> frames;
    for (const QScreen *screen : QGuiApplication::screens())
        frames.append(QRectF(screen->availableGeometry()));
    return frames;
}

QScreen *AppDelegate::screen(const QRectF &rect) const
{
    const std::optional<qsizetype> index = PanelGeometry::screenIndexFor(rect, visibleFrames());
    return index ? QGuiApplication::screens().at(*index) : nullptr;
}

double AppDelegate::currentQuotaWidth() const
{
    return PanelGeometry::quotaWidth(m_store && m_store->compact());
}

bool AppDelegate::reducesMotion() const
{
    return m_services.reduceMotion();
}

void AppDelegate::hostContent(FloatingQuotaPanel *window, QWidget *content, const QRectF &frame, qreal cornerRadius)
{
    auto *layout = qobject_cast<QVBoxLayout *>(window->layout());
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window's size is ours to set, whatever the content would like.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
    }
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    layout->addWidget(FloatingWindowGlassView::hosting(content, frame, cornerRadius));
}

void AppDelegate::setExpandedFrame(const QRectF &frame)
{
    m_expandedFrame = PanelGeometry::fittedToScreens(frame, visibleFrames());
    m_isPositioning = true;
    m_panel->setGeometry(m_expandedFrame.toRect());
    saveFrame();
    m_isPositioning = false;
}

void AppDelegate::resizeContent(double height)
{
    if (!m_panel)
        return;
    const std::optional<double> natural = PanelGeometry::naturalHeightFor(height);
    if (!natural)
        return;
    m_naturalHeight = *natural;
    if (m_isDetailed)
        return;
    const std::optional<QRectF> frame = PanelGeometry::frameForHeight(
        m_expandedFrame, m_naturalHeight, m_store && m_store->compact(), edge(), visibleFrames());
    if (frame)
        setExpandedFrame(*frame);
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && m_panel) {
        if (event->type() == QEvent::Move)
            windowDidMove();
        else if (event->type() == QEvent::Resize)
            windowDidResize();
        return false;
    }
    // While a window fades out, it takes no pointer input.
    if (m_mouseBlockedWindow && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            return static_cast<QWidget *>(watched)->window() == m_mouseBlockedWindow;
        default:
            break;
        }
    }
    return false;
}

// The window system reports our own moves later as well; those leave the
// frame where it already is and change nothing.
void AppDelegate::windowDidMove()
{
    if (m_isPositioning || m_isCollapsed)
        return;
    const QRectF frame(m_panel->geometry());
    if (frame == m_expandedFrame.toRect())
        return;
    m_expandedFrame = frame;
    saveFrame();
}

void AppDelegate::windowDidResize()
{
    if (!m_isDetailed || m_isPositioning)
        return;
    const QRectF frame(m_panel->geometry());
    if (frame == m_expandedFrame.toRect())
        return;
    m_detailedSize = frame.size();
    m_expandedFrame = frame;
}

void AppDelegate::observeScreens()
{
    // A change of screens arrives as several signals; one placement follows them.
    m_screensChangedSoon = new QTimer(this);
    m_screensChangedSoon->setSingleShot(true);
    m_screensChangedSoon->setInterval(0);
    connect(m_screensChangedSoon, &QTimer::timeout, this, &AppDelegate::screensChanged);
    const auto watch = [this](QScreen *screen) {
        m_observers << connect(screen, &QScreen::availableGeometryChanged, m_screensChangedSoon,
                               qOverload<>(&QTimer::start));
        m_observers << connect(screen, &QScreen::geometryChanged, m_screensChangedSoon, qOverload<>(&QTimer::start));
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    m_observers << connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen *screen) {
        watch(screen);
        m_screensChangedSoon->start();
    });
    m_observers << connect(qApp, &QGuiApplication::screenRemoved, m_screensChangedSoon, qOverload<>(&QTimer::start));
}

void AppDelegate::screensChanged()
{
    if (!m_panel)
        return;
    finishPendingTransition();
    const QSizeF content = m_isDetailed ? m_detailedSize : QSizeF(currentQuotaWidth(), m_naturalHeight);
    setExpandedFrame(PanelGeometry::frameAfterScreensChanged(m_expandedFrame, content, visibleFrames()));
    if (m_handlePlacement.collapsedFrame)
        positionHandle();
}

void AppDelegate::setDetailed(bool detailed, bool animated)
{
    Q_UNUSED(animated)
    if (!m_panel || detailed == m_isDetailed)
        return;
    finishPendingTransition();
    const QRectF frame(m_panel->geometry());
    m_isPositioning = true;
    if (detailed) {
        saveFrame();
        m_isDetailed = true;
        m_store->setQuotaClockEnabled(false);
        m_panel->setAllowsKeyboardFocus(true);
    } else {
        m_detailedSize = frame.size();
        m_isDetailed = false;
        m_store->setQuotaClockEnabled(m_panel->isVisible() && !m_isCollapsed);
        m_panel->setAllowsKeyboardFocus(false);
    }
    const QSizeF minimum = detailed ? PanelGeometry::detailedMinimumSize : QSizeF(0, 0);
    m_panel->setMinimumSize(minimum.toSize());

    const QSizeF size = detailed ? m_detailedSize : QSizeF(currentQuotaWidth(), m_naturalHeight);
    const QRectF target = PanelGeometry::frameForView(frame, size, edge(), visibleFrames());
    if (detailed) {
        hostContent(m_panel, historyContent(), QRectF(QPointF(), target.size()), PanelGeometry::cornerRadius);
    } else {
        hostContent(m_panel, quotaContent(), QRectF(QPointF(), target.size()), PanelGeometry::cornerRadius);
        m_store->history().closePanel();
    }

    // The frame changes at once: a window system without a compositor would
    // only flicker through an animated resize.
    m_expandedFrame = target;
    m_panel->setGeometry(target.toRect());
    m_isPositioning = false;

    if (detailed) {
        m_panel->activateWindow();
    } else {
        saveFrame();
    }
}

bool AppDelegate::isTransitioning() const
{
    return m_transitionTimer != nullptr;
}

void AppDelegate::finishPendingTransition()
{
    std::function<void()> completion = std::move(m_transitionCompletion);
    cancelPanelTransition();
    if (completion)
        completion();
}

void AppDelegate::show(FloatingQuotaPanel *target, FloatingQuotaPanel *other, bool animated)
{
    cancelPanelTransition();
    const bool animate = animated && other && other->isVisible() && !reducesMotion();
    const double startAlpha = target->isVisible() ? target->windowOpacity() : 0.0;
    const double otherAlpha = other ? other->windowOpacity() : 1.0;
    target->setWindowOpacity(animate ? startAlpha : 1.0);
    if (m_store) {
        m_store->setQuotaClockEnabled(target == m_panel && !m_isDetailed);
        m_store->setEdgeClockEnabled(target == m_handle);
    }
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
        completion();
        return;
    }

    m_mouseBlockedWindow = other;
    qApp->installEventFilter(this);
    m_transitionStartedAt.start();
    m_transitionStep = [shown, hidden, startAlpha, otherAlpha](double p) {
        const PanelTransition::Alphas alphas = PanelTransition::step(startAlpha, otherAlpha, p);
        if (shown)
            shown->setWindowOpacity(alphas.target);
        if (hidden)
            hidden->setWindowOpacity(alphas.other);
    };
    m_transitionCompletion = completion;
    m_transitionTimer = new QTimer(this);
    m_transitionTimer->setTimerType(Qt::PreciseTimer);
    m_transitionTimer->setInterval(PanelTransition::intervalMs);
    QTimer *timer = m_transitionTimer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (timer != m_transitionTimer) {
            timer->stop();
            return;
        }
        advancePanelTransition();
    });
    m_transitionTimer->start();
}

void AppDelegate::advancePanelTransition()
{
    if (!m_transitionTimer)
        return;
    const double t = PanelTransition::progress(m_transitionStartedAt.nsecsElapsed() / 1e9);
    if (m_transitionStep)
        m_transitionStep(PanelTransition::smoothstep(t));
    if (t >= 1.0)
        finishPendingTransition();
}

void AppDelegate::cancelPanelTransition()
{
    if (m_transitionTimer) {
        m_transitionTimer->stop();
        m_transitionTimer->deleteLater();
        m_transitionTimer = nullptr;
    }
    m_transitionStep = nullptr;
    m_transitionCompletion = nullptr;
    if (m_mouseBlockedWindow || qApp) {
        m_mouseBlockedWindow = nullptr;
        if (qApp)
            qApp->removeEventFilter(this);
    }
}
