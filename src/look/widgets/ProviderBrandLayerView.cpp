/*
 * Draws one provider logo turned by a rotation model, and feeds that model the current time and
 * whether its window can show motion. configure() and updateAnimation() read the angle before and
 * after each change and repaint only when it visibly moved. syncFrames() keeps the view subscribed
 * to its brand's ticker only while the rotation needs frames. The view watches its top-level
 * widget and that widget's QWindow, so showing, hiding, minimizing and exposure changes recheck
 * canAnimate() through the event loop. A static registry of live views feeds
 * diagnosticSnapshots(); disconnectView() takes a view out of it and makes later updates no-ops.
 */
#include "look/widgets/ProviderBrandLayerView.h"

#include "look/widgets/BrandVectorPaths.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/ProviderBrandTicker.h"

#include <QEvent>
#include <QPainter>
#include <QWindow>
#include <cmath>
#include <numbers>

namespace {

// Holds guards rather than raw pointers, so a destroyed view leaves a null entry instead of a
// dangling one. pruneRegistry() clears those entries before each append and each snapshot.
QList<QPointer<ProviderBrandLayerView>> &registry()
{
    static QList<QPointer<ProviderBrandLayerView>> views;
    return views;
}

void pruneRegistry()
{
    registry().removeIf([](const QPointer<ProviderBrandLayerView> &view) { return view.isNull(); });
}

double now()
{
    return ProviderBrandRotationClock::mediaTime();
}

// Whether two angles draw the logo alike. A new period goes on from the
// angle reached, and a turn back starts where the logo stands: neither is
// worth a frame of its own before the next tick brings one.
bool sameTurn(double angle, double other)
{
    // std::remainder folds the difference into [-π, π]. For example, 0.1 and 0.1 + 2π differ by
    // 2π, which folds to 0, so they count as the same turn.
    return std::abs(std::remainder(angle - other, 2.0 * std::numbers::pi)) < 1e-6;
}

QJsonValue optionalNumber(std::optional<double> value)
{
    // Absent values are written as JSON null rather than left out, so every snapshot carries the
    // same keys.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

ProviderBrandLayerView::ProviderBrandLayerView(ProviderBrand brand, QWidget *parent)
    : QWidget(parent), m_rotation(brand)
{
    // The view lies over its icon; letting mouse events through leaves clicks and hovers to the
    // widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    pruneRegistry();
    registry().append(this);
}

ProviderBrandLayerView::~ProviderBrandLayerView()
{
    stopFrames();
}

QColor ProviderBrandLayerView::fillColor(ProviderBrand brand, const QPalette &palette)
{
    // The codex logo takes the palette's label colour; every other brand takes the brand orange
    // resolved against the same palette.
    return brand == ProviderBrand::codex ? Color::label(palette)
                                         : Color::resolved(PaletteColor::claudeBrandOrange, palette);
}

void ProviderBrandLayerView::configure(ProviderBrand brand, std::optional<double> rotationDuration)
{
    // After disconnectView() the view ignores new durations.
    if (!m_connected)
        return;
    const double time = now();
    const double before = m_rotation.angleAt(time);
    // The returned flag marks a brand change, and only then is the outline rebuilt, at the current
    // size.
    const bool brandChanged = m_rotation.configure(brand, rotationDuration, canAnimate(), time);
    if (brandChanged)
        m_path = ProviderBrandShape::path(brand, QRectF(rect()));
    syncFrames();
    if (brandChanged || !sameTurn(m_rotation.angleAt(time), before))
        update();
}

void ProviderBrandLayerView::disconnectView()
{
    registry().removeAll(this);
    m_connected = false;
    // Configures the same brand with no duration and animation off, before its frames are dropped
    // and the window filters removed.
    m_rotation.configure(m_rotation.brand(), std::nullopt, false, now());
    stopFrames();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    if (m_watchedHandle)
        m_watchedHandle->removeEventFilter(this);
    m_watchedWindow.clear();
    m_watchedHandle.clear();
    update();
}

bool ProviderBrandLayerView::canAnimate() const
{
    const QWidget *top = window();
    const QWindow *handle = top->windowHandle();
    // The QWindow may not exist before the window is first created. isVisible() on this view is
    // false when it or any ancestor is hidden.
    return handle && top->isVisible() && !top->isMinimized() && handle->isExposed() && isVisible();
}

double ProviderBrandLayerView::presentationAngle() const
{
    return m_rotation.angleAt(now());
}

void ProviderBrandLayerView::updateAnimation()
{
    if (!m_connected)
        return;
    const double time = now();
    const double before = m_rotation.angleAt(time);
    m_rotation.update(canAnimate(), time);
    syncFrames();
    if (!sameTurn(m_rotation.angleAt(time), before))
        update();
}

void ProviderBrandLayerView::updateAnimationLater()
{
    // Queued, so canAnimate() reads the state only after the event that triggered the check has
    // been handled.
    QMetaObject::invokeMethod(this, &ProviderBrandLayerView::updateAnimation, Qt::QueuedConnection);
}

void ProviderBrandLayerView::syncFrames()
{
    ProviderBrandTicker &ticker = ProviderBrandTicker::forBrand(m_rotation.brand());
    // needsFrames() is asked at the current time, so a rotation that no longer needs frames drops
    // its subscription here.
    if (m_connected && m_rotation.needsFrames(now())) {
        ticker.subscribe(this, ProviderBrandTicker::frameInterval(m_rotation.animatedDuration()));
    } else {
        ticker.unsubscribe(this);
    }
    // A change of brand leaves the other brand's ticker behind.
    for (ProviderBrand other : allProviderBrands) {
        if (other != m_rotation.brand())
            ProviderBrandTicker::forBrand(other).unsubscribe(this);
    }
}

void ProviderBrandLayerView::stopFrames()
{
    for (ProviderBrand brand : allProviderBrands)
        ProviderBrandTicker::forBrand(brand).unsubscribe(this);
}

void ProviderBrandLayerView::advanceFrame()
{
    // Repaints first, then asks whether frames are still needed, so the frame at which motion ends
    // is still drawn before syncFrames() unsubscribes.
    update();
    if (!m_rotation.needsFrames(now()))
        syncFrames();
}

void ProviderBrandLayerView::watchWindow()
{
    QWidget *top = window();
    QWindow *handle = top->windowHandle();
    // A reparent can change the top-level widget. The old one's filter is removed first, so a
    // window this view has left no longer reaches it.
    if (m_watchedWindow != top) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        if (top != this)
            top->installEventFilter(this);
    }
    // The handle is null until the native window exists. WinIdChange on the top-level widget leads
    // back here, which is when the handle is picked up and its Expose events start to be filtered.
    if (m_watchedHandle != handle) {
        if (m_watchedHandle)
            m_watchedHandle->removeEventFilter(this);
        m_watchedHandle = handle;
        if (handle)
            handle->installEventFilter(this);
    }
}

bool ProviderBrandLayerView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
        // A reparent can move the view into another window, and showing or hiding it changes
        // canAnimate(), so each of these rewatches and rechecks.
        if (m_connected) {
            watchWindow();
            updateAnimationLater();
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool ProviderBrandLayerView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_connected) {
        const QEvent::Type type = event->type();
        if (watched == m_watchedWindow
            && (type == QEvent::WindowStateChange || type == QEvent::Show || type == QEvent::Hide
                || type == QEvent::WinIdChange)) {
            watchWindow();
            updateAnimationLater();
        } else if (watched == m_watchedHandle && type == QEvent::Expose) {
            updateAnimationLater();
        }
    }
    // The filter only watches; events always go on to their targets.
    return QWidget::eventFilter(watched, event);
}

void ProviderBrandLayerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The outline is built in widget coordinates, so each new size needs a new one. Until the
    // first resize or brand change it stays empty, and paintEvent draws nothing.
    m_path = ProviderBrandShape::path(m_rotation.brand(), QRectF(rect()));
}

void ProviderBrandLayerView::paintEvent(QPaintEvent *)
{
    if (m_path.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Angles grow counter-clockwise; the painter turns clockwise for positive degrees.
    painter.translate(centre);
    // Example: an angle of π/2 gives rotate(-90), a quarter turn counter-clockwise on screen,
    // about the centre set by the two translations.
    painter.rotate(-presentationAngle() * 180.0 / std::numbers::pi);
    painter.translate(-centre);
    painter.fillPath(m_path, fillColor(m_rotation.brand(), palette()));
}

QJsonArray ProviderBrandLayerView::diagnosticSnapshots()
{
    // Pruned first, so the loop dereferences no destroyed view. Disconnected views have already
    // left the registry and are not listed.
    pruneRegistry();
    QJsonArray snapshots;
    for (const QPointer<ProviderBrandLayerView> &view : std::as_const(registry()))
        snapshots.append(view->diagnosticSnapshot());
    return snapshots;
}

QJsonObject ProviderBrandLayerView::diagnosticSnapshot() const
{
    const QWidget *top = window();
    const QWindow *handle = top->windowHandle();
    // A window counts only once it has a native platform window, not merely a QWindow object.
    const bool hasWindow = handle != nullptr && handle->handle() != nullptr;
    const bool windowVisible = hasWindow && top->isVisible();
    const bool windowMinimized = hasWindow && top->isMinimized();
    const bool windowExposed = hasWindow && handle->isExposed();
    // isVisibleTo(top) is false when any widget between this view and its window is hidden.
    const bool hiddenAncestor = isHidden() || !isVisibleTo(top);
    const double time = now();
    const bool rotating = m_rotation.animatedDuration().has_value();
    const QSize visible = visibleRegion().boundingRect().size();

    QJsonObject snapshot;
    snapshot.insert(QStringLiteral("brand"), rawValue(m_rotation.brand()));
    snapshot.insert(QStringLiteral("requestedDuration"), optionalNumber(m_rotation.requestedDuration()));
    snapshot.insert(QStringLiteral("animatedDuration"), optionalNumber(m_rotation.animatedDuration()));
    snapshot.insert(QStringLiteral("hasRotationAnimation"), rotating);
    snapshot.insert(QStringLiteral("rotationAnimationDuration"), optionalNumber(m_rotation.animatedDuration()));
    snapshot.insert(QStringLiteral("hasReturnAnimation"), m_rotation.isReturning(time));
    snapshot.insert(QStringLiteral("presentationAngleRadians"), m_rotation.angleAt(time));
    snapshot.insert(QStringLiteral("modelAngleRadians"), m_rotation.modelAngle());
    snapshot.insert(QStringLiteral("windowNumber"),
                    hasWindow ? QJsonValue(static_cast<qint64>(handle->winId())) : QJsonValue(QJsonValue::Null));
    snapshot.insert(QStringLiteral("windowVisible"), windowVisible);
    snapshot.insert(QStringLiteral("windowMiniaturized"), windowMinimized);
    snapshot.insert(QStringLiteral("windowOcclusionVisible"), windowExposed);
    snapshot.insert(QStringLiteral("hasHiddenAncestor"), hiddenAncestor);
    // The desktop has neither a hidden application nor a reduce-motion setting that Qt reads.
    snapshot.insert(QStringLiteral("appHidden"), false);
    snapshot.insert(QStringLiteral("reduceMotion"), false);
    // Built from the fields above rather than by calling canAnimate(), so it requires a native
    // platform window, where canAnimate() only requires a QWindow.
    snapshot.insert(QStringLiteral("canAnimate"),
                    windowVisible && !windowMinimized && windowExposed && !hiddenAncestor);
    snapshot.insert(QStringLiteral("width"), width());
    snapshot.insert(QStringLiteral("height"), height());
    // The bounding size of the region where this view can receive paint events.
    snapshot.insert(QStringLiteral("visibleRectWidth"), visible.width());
    snapshot.insert(QStringLiteral("visibleRectHeight"), visible.height());
    snapshot.insert(QStringLiteral("layerSpeed"), 1.0);
    return snapshot;
}
