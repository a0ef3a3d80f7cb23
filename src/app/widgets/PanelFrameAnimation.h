#pragma once

#include <QObject>
#include <QRectF>
#include <QVariantAnimation>
#include <functional>

// The quota panel's frame gliding to a new one when it switches between the
// quota view and the history view: 0.2 s of smoothstep, as the cross-fade.
// At most one glide runs; a new one, or `finish`, first puts the window at
// the end of the one before. Ending with its owner, a glide leaves the window
// where its last step put it. Main thread only.
class PanelFrameAnimation final : public QObject
{
    Q_OBJECT

public:
    // `place` sets the window's frame, at every step and at the end.
    explicit PanelFrameAnimation(std::function<void(const QRectF &)> place, QObject *parent = nullptr);

    // Glides from `from` to `to`; `arrived` runs once the frame is `to`.
    void animate(const QRectF &from, const QRectF &to, std::function<void()> arrived);
    // Jumps a running glide to its end.
    void finish();
    bool isRunning() const { return m_animation.state() == QAbstractAnimation::Running; }

private:
    std::function<void(const QRectF &)> m_place;
    std::function<void()> m_arrived;
    // Last, so that it goes first: a glide cut short by the owner's end places nothing more.
    QVariantAnimation m_animation;
};
