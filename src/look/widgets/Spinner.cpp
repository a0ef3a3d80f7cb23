/*
 * Draws an arc spinner. Callers can draw it into their own painter through the static paint, or
 * use it as a widget. The widget's basic timer steps it through twelve positions 30° apart, every
 * 80 ms while it is shown, about one turn per second.
 */
#include "look/widgets/Spinner.h"

#include "look/widgets/PaletteColors.h"

#include <QPainter>
#include <QTimerEvent>

namespace {

constexpr int steps = 12;
constexpr int stepMilliseconds = 80;

} // namespace

Spinner::Spinner(const Look &look, QWidget *parent) : QWidget(parent), m_look(look)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::paint(QPainter &painter, QPointF centre, const QPalette &palette, double degrees, const Look &look)
{
    const QPointF half(look.diameter / 2, look.diameter / 2);
    const QRectF ring(centre - half, centre + half);
    if (look.track) {
        QColor track = Color::secondaryLabel(palette);
        // The track is the arc's colour at 40% of its own opacity.
        track.setAlphaF(track.alphaF() * 0.4f);
        painter.setPen(QPen(track, look.lineWidth));
        painter.drawEllipse(ring);
    }
    // Example for the arc below: the button look at 30° starts at (90 − 30) × 16 = 960, and its
    // span of −1600 draws 100° clockwise.
    painter.setPen(QPen(Color::secondaryLabel(palette), look.lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Angles in sixteenths of a degree; a clockwise turn lowers them.
    painter.drawArc(ring, static_cast<int>(-degrees * 16) + look.startDegrees * 16, look.spanDegrees * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(stepMilliseconds, this);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void Spinner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Wraps after step 11, so the angle passed to paint stays between 0° and 330°.
    m_step = (m_step + 1) % steps;
    update();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(rect()).center(), palette(), m_step * (360.0 / steps), m_look);
}
