/*
 * Runs one QVariantAnimation over QRectF frames. Each interpolated value goes to the place
 * callback, and the finished signal runs the stored arrival callback once. animate first ends any
 * running glide, so the earlier arrival callback runs before the new one is stored.
 */
#include "app/widgets/PanelFrameAnimation.h"

#include "app/PanelGeometry.h"

#include <QEasingCurve>
#include <utility>

PanelFrameAnimation::PanelFrameAnimation(std::function<void(const QRectF &)> place, QObject *parent)
    : QObject(parent), m_place(std::move(place))
{
    // The duration is kept in whole milliseconds and any fraction is cut off, so 0.2 s becomes
    // 200.
    m_animation.setDuration(static_cast<int>(PanelTransition::duration * 1000));
    QEasingCurve curve;
    curve.setCustomType(&PanelTransition::smoothstep);
    m_animation.setEasingCurve(curve);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &frame) { m_place(frame.toRectF()); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        // std::exchange clears the member before the call, so an arrival callback that starts a
        // new glide keeps its own callback, and the old one never runs twice.
        if (std::function<void()> arrived = std::exchange(m_arrived, nullptr))
            arrived();
    });
}

void PanelFrameAnimation::animate(const QRectF &from, const QRectF &to, std::function<void()> arrived)
{
    finish();
    m_arrived = std::move(arrived);
    m_animation.setStartValue(from);
    m_animation.setEndValue(to);
    m_animation.start();
}

void PanelFrameAnimation::finish()
{
    if (isRunning())
        m_animation.setCurrentTime(m_animation.duration());
}
