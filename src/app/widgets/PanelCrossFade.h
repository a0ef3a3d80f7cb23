#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <functional>

class FloatingQuotaPanel;
class QTimer;
class QWidget;

// The switch between the quota panel and the edge widget: one window is
// shown and the other hidden, cross-fading over 0.2 s when asked. The window
// fading out takes no pointer input. At most one fade runs: every `show`
// cancels the one before. Main thread only.
class PanelCrossFade final : public QObject
{
    Q_OBJECT

public:
    // `reduceMotion` is asked at every `show`; while it answers true the switch is immediate.
    explicit PanelCrossFade(std::function<bool()> reduceMotion, QObject *parent = nullptr);
    ~PanelCrossFade() override;

    // Shows `target` and hides `other`; the fade runs only when animated and
    // `other` is visible, and starts from the target's current opacity.
    void show(FloatingQuotaPanel *target, FloatingQuotaPanel *other, bool animated);
    // Drops a running fade where it stands: the opacities stay, the other
    // window stays shown.
    void cancelPanelTransition();
    // Jumps a running fade to its end.
    void finishPendingTransition();
    bool isTransitioning() const { return m_timer != nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void advancePanelTransition();

    std::function<bool()> m_reduceMotion;
    QPointer<QWidget> m_mouseBlockedWindow;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_startedAt;
    std::function<void(double)> m_step;
    std::function<void()> m_completion;
};
