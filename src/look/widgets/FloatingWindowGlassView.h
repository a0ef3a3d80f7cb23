#pragma once

#include "look/WindowPointerTracking.h"

#include <QPointer>
#include <QWidget>

// The rounded background of a floating panel: a semi-opaque fill of the
// window colour with a fine edge, painted the same whether or not the
// application is active. The desktop offers no blur behind windows, so the
// glass is a tint only. A press on the bare background moves the panel when
// the panel allows it.
class FloatingWindowGlassView final : public QWidget
{
    Q_OBJECT

public:
    // Radius in points: 16 for the quota and history content, 9 for the edge widget.
    explicit FloatingWindowGlassView(qreal cornerRadius, QWidget *parent = nullptr);

    qreal cornerRadius() const { return m_cornerRadius; }

    // A panel's content view: `content` (may be null) on a glass of `frame`'s
    // size, pinned to all four sides.
    static FloatingWindowGlassView *hosting(QWidget *content, const QRectF &frame, qreal cornerRadius);

    // A radius that is not finite or below 0 draws square corners.
    static qreal maskRadius(qreal cornerRadius);

    // The shape of a window that shows a glass at `glass` (in the window's
    // coordinates): its rounded box when the window must cut its corners
    // itself, else none (an empty region, which clears a window's mask).
    static QRegion windowMask(bool cutsCorners, const QRect &glass, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Fits the window's shape and the fill to the glass's size and to the
    // compositing manager as they are now.
    void updateWindowShape();

    qreal m_cornerRadius;
    // The window's mask cuts the corners (no compositing manager runs).
    bool m_shaped = false;
    WindowPointerTracking m_move;
};

// Carries a panel's content on its glass. Presses on the content never move
// the panel: they stop here unless a view inside takes them.
class FloatingWindowHostingView final : public QWidget
{
    Q_OBJECT

public:
    explicit FloatingWindowHostingView(QWidget *rootView, QWidget *parent = nullptr);

    QWidget *rootView() const { return m_rootView; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> m_rootView;
};
