#pragma once

#include "look/ProviderBrandRotationState.h"
#include "quota/ProviderBrand.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <optional>

class QWindow;

// The logo of one brand that turns while its provider works, one full turn
// per requested period, in step with every other icon of the brand. It
// turns only while it can be seen: a hidden view, a hidden, minimised or
// unexposed window suspends it upright and stops its frames. Clicks and
// hovers pass through to whatever lies beneath. Main thread only.
class ProviderBrandLayerView final : public QWidget
{
    Q_OBJECT

public:
    explicit ProviderBrandLayerView(ProviderBrand brand, QWidget *parent = nullptr);
    ~ProviderBrandLayerView() override;

    // Called on every update of the activity; with an unchanged brand and
    // period and a rotation running it changes nothing.
    void configure(ProviderBrand brand, std::optional<double> rotationDuration);
    // Detaches the view before it is taken down: no rotation, no frames,
    // no longer listed in the diagnostics.
    void disconnectView();

    ProviderBrand brand() const { return m_rotation.brand(); }
    const ProviderBrandRotationState &rotation() const { return m_rotation; }
    // The angle drawn now, radians.
    double presentationAngle() const;
    bool canAnimate() const;

    // One entry per live icon view, for the activity diagnostics.
    static QJsonArray diagnosticSnapshots();
    QJsonObject diagnosticSnapshot() const;

    // The colour a brand's logo is filled with in a palette.
    static QColor fillColor(ProviderBrand brand, const QPalette &palette);

    // Called by the brand's ticker for each frame.
    void advanceFrame();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateAnimation();
    void updateAnimationLater();
    void syncFrames();
    void watchWindow();
    void stopFrames();

    ProviderBrandRotationState m_rotation;
    QPainterPath m_path;
    QPointer<QWidget> m_watchedWindow;
    QPointer<QWindow> m_watchedHandle;
    bool m_connected = true;
};
