/*
 * Builds a segmented control from a horizontal layout of checkable Segment buttons over a rounded
 * track that the picker paints itself. A click never toggles a segment. It emits segmentClicked
 * with the segment's index, and only setChosen changes which segment is checked.
 */
#include "look/widgets/SegmentedPicker.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// Segments round their key and focus ring with 1.5 less than this, 4.5 against the track's 6.
constexpr double trackRadius = 6.0;
constexpr int trackPadding = 2;

class Segment final : public QAbstractButton
{
public:
    Segment(const QString &title, QWidget *parent) : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setFont(PanelFonts::font(13, QFont::Medium));
        // Fixing the minimum at the 52 × 22 hint keeps the layout from squeezing a segment
        // smaller.
        setMinimumSize(sizeHint());
    }

    QSize sizeHint() const override { return {52, 22}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px focus pen on whole pixels.
        const QRectF key = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Color::chosenSegment(palette()));
            painter.drawRoundedRect(key, trackRadius - 1.5, trackRadius - 1.5);
        }
        // The chosen segment stays as it is while pressed.
        const PointerTint text {Tint::primary(), 0.0, Tint::primary().withOpacity(0.6)};
        painter.setPen(Color::resolved(text, palette(), false, !isChecked() && isDown()));
        painter.drawText(rect(), Qt::AlignCenter, this->text());
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
            painter.drawRoundedRect(key, trackRadius - 1.5, trackRadius - 1.5);
        }
    }

    // The owner decides which segment is on, not the click.
    void nextCheckState() override { }
};

} // namespace

SegmentedPicker::SegmentedPicker(const QStringList &titles, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(trackPadding, trackPadding, trackPadding, trackPadding);
    layout->setSpacing(0);
    for (const QString &title : titles) {
        auto *segment = new Segment(title, this);
        layout->addWidget(segment);
        // The index is read before append, so it equals the segment's position in m_segments and
        // in the signal.
        const qsizetype index = m_segments.size();
        m_segments.append(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, index] { emit segmentClicked(index); });
    }
    // A fixed policy holds the picker at its segments' hinted sizes plus the 2 px padding on each
    // side.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // With no titles, the loop in setChosen does nothing.
    setChosen(0);
}

void SegmentedPicker::setChosen(qsizetype index)
{
    // An index out of range, such as -1, leaves every segment unchecked.
    for (qsizetype i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(i == index);
}

void SegmentedPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = Color::label(palette());
    track.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), trackRadius, trackRadius);
}
