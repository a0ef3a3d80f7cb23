#pragma once

#include <QBasicTimer>
#include <QWidget>

class QPainter;

// A small arc turning clockwise in the secondary text colour, for work whose
// end is not known, in a 16 × 16 frame. As a widget it turns in twelve steps
// and only while shown; IconAction draws one into its own face instead.
class Spinner final : public QWidget
{
    Q_OBJECT

public:
    // The arc at rest, in the painter's angles: degrees counter-clockwise from
    // three o'clock, a negative span running clockwise.
    struct Look
    {
        qreal diameter;
        qreal lineWidth;
        int startDegrees;
        int spanDegrees;
        // A faint full ring under the arc.
        bool track;
    };

    // The reset list's: three quarters of a thin ring.
    static constexpr Look listLook {11.0, 1.8, 0, 270, false};
    // The icon buttons': a short arc from the top over its track.
    static constexpr Look buttonLook {13.0, 2.0, 90, -100, true};

    explicit Spinner(const Look &look, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {16, 16}; }

    // Draws the spinner centred on `centre`, turned `degrees` clockwise.
    static void paint(QPainter &painter, QPointF centre, const QPalette &palette, double degrees, const Look &look);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    Look m_look;
    QBasicTimer m_timer;
    int m_step = 0;
};
