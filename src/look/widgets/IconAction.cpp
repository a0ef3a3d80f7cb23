/*
 * A 32 × 32 round button with animated hover and press feedback. Entering, leaving, pressing and
 * releasing all call restyle(), which tweens the disc opacity and the scale from their shown
 * values toward the values GlassIconButtonStyle gives for the current state. While loading, the
 * symbol gives way to a spinner drawn in paintEvent, the tooltip and accessible name change, and
 * the button is disabled. The real enabled state combines the owner's allowance with not loading.
 * The spin animation runs only while the button is loading and visible.
 */
#include "look/widgets/IconAction.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/Spinner.h"
#include "look/widgets/SystemSymbols.h"

#include <QEnterEvent>
#include <QPainter>

IconAction::IconAction(const QString &symbol, const QString &label, Tint color, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_label(label), m_color(color)
{
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
    m_backgroundAnimation.setEasingCurve(QEasingCurve::OutQuad);
    m_scaleAnimation.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_backgroundAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_background = value.toDouble();
        update();
    });
    connect(&m_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_scale = value.toDouble();
        update();
    });
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(1000);
    // A loop count of -1 repeats without end: one 360° turn per second until stop().
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::pressed, this, [this] { restyle(GlassIconButtonStyle::pressSeconds); });
    connect(this, &QAbstractButton::released, this, [this] { restyle(GlassIconButtonStyle::pressSeconds); });
    updateTexts();
}

GlassIconButtonStyle IconAction::style() const
{
    return {m_hovered, isDown(), isEnabled()};
}

void IconAction::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void IconAction::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    // Enabled means allowed and not loading. When loading ends, the button returns to whatever the
    // owner last allowed.
    setEnabled(m_actionEnabled && !m_loading);
    updateTexts();
    updateSpinner();
    update();
}

void IconAction::setActionEnabled(bool enabled)
{
    m_actionEnabled = enabled;
    setEnabled(m_actionEnabled && !m_loading);
}

void IconAction::updateTexts()
{
    // While loading, both texts report that the quota is being synced instead of showing the
    // button's label.
    setToolTip(m_loading ? QStringLiteral("正在同步额度…") : m_label);
    setAccessibleName(m_loading ? QStringLiteral("正在同步额度") : m_label);
}

void IconAction::updateSpinner()
{
    // A hidden button stops its spinner so that the spinner does not drive repaints. showEvent and
    // hideEvent call this again to keep it in step.
    if (m_loading && isVisible())
        m_spin.start();
    else
        m_spin.stop();
}

void IconAction::restyle(double seconds)
{
    const GlassIconButtonStyle target = style();
    const auto animate = [this, seconds](QVariantAnimation &animation, double from, double to, double &shown) {
        // The running tween is stopped first so that it cannot keep overwriting the shown value
        // after a new target is chosen.
        animation.stop();
        if (from == to)
            return;
        // An unseen button takes the new look at once.
        if (!isVisible()) {
            shown = to;
            return;
        }
        // Durations are given in seconds, and QVariantAnimation takes milliseconds.
        animation.setDuration(static_cast<int>(seconds * 1000));
        animation.setStartValue(from);
        animation.setEndValue(to);
        animation.start();
    };
    // Each tween starts from the value now shown, so a hover reversed mid-tween continues from
    // where it is instead of jumping.
    animate(m_backgroundAnimation, m_background, target.backgroundOpacity(), m_background);
    animate(m_scaleAnimation, m_scale, target.scale(), m_scale);
    update();
}

void IconAction::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    restyle(GlassIconButtonStyle::hoverSeconds);
    QAbstractButton::enterEvent(event);
}

void IconAction::leaveEvent(QEvent *event)
{
    m_hovered = false;
    restyle(GlassIconButtonStyle::hoverSeconds);
    QAbstractButton::leaveEvent(event);
}

void IconAction::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    updateSpinner();
}

void IconAction::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    updateSpinner();
}

void IconAction::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // The drawn opacity comes from style(), which reads isEnabled(), so an enabled change needs a
    // repaint.
    if (event->type() == QEvent::EnabledChange)
        update();
}

void IconAction::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // These three steps scale about the button's centre rather than its top-left corner.
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    painter.setOpacity(style().opacity());
    // The disc's alpha is the animated background value. At 0, nothing is drawn.
    if (m_background > 0) {
        QColor disc = Color::label(palette());
        disc.setAlphaF(static_cast<float>(m_background));
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(rect()));
    }
    if (!m_loading) {
        SystemSymbols::paint(painter, m_symbol, QRectF(rect()), 17.0, Color::resolved(m_color, palette()));
        return;
    }
    // Drawn here rather than as a child, so that it takes the button's scale and opacity.
    Spinner::paint(painter, centre, palette(), m_spin.currentValue().toDouble(), Spinner::buttonLook);
}
