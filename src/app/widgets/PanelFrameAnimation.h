#pragma once

#include <QObject>
#include <QRectF>
#include <functional>

class QVariantAnimation;

// The quota panel's frame gliding to a new one when it switches between the
// quota view and the history view: 0.2 s of smoothstep, as the cross-fade.
// At most one glide runs; a new one, or `finish`, first puts the window at
// the end of the one before. Main thread only.
class PanelFrameAnimation final : public QObject
{
    Q_OBJECT

public:
    // `place` sets the window's frame, at every step and at the end.
    explicit PanelFrameAnimation(std::function<void(const QRectF &)> place, QObject *parent = nullptr);
    ~PanelFrameAnimation() override;

    // Glides from `from` to `to`; `arrived` runs once the frame is `to`.
    void animate(const QRectF &from, const QRectF &to, std::function<void()> arrived);
    // Jumps a running glide to its end.
    void finish();
    bool isRunning() const;

private:
    std::function<void(const QRectF &)> m_place;
    std::function<void()> m_arrived;
    QVariantAnimation *m_animation;
};
