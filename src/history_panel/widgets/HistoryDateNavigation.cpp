#include "history_panel/widgets/HistoryDateNavigation.h"

#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryPanelLayout.h"
#include "history_panel/HistoryPanelModel.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/TintedText.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int titleSize = 14;
// The title may shrink to nine tenths of its size before it is cut.
constexpr int shrunkTitleSize = 13;
constexpr double trackRadius = 6.0;
constexpr int trackPadding = 2;

// A plain text button in the provider's colour.
class PresentButton final : public QAbstractButton
{
public:
    explicit PresentButton(QWidget *parent) : QAbstractButton(parent)
    {
        setText(HistoryPanelLayout::presentButtonText());
        setToolTip(HistoryPanelLayout::presentButtonToolTip());
        setAccessibleName(text());
        setFont(PanelFonts::font(13, QFont::Medium));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

    void setTint(Tint tint)
    {
        if (tint == m_tint)
            return;
        m_tint = tint;
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 4,
                static_cast<int>(std::ceil(metrics.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = Color::resolved(m_tint, palette());
        if (isDown())
            color.setAlphaF(color.alphaF() * 0.6f);
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
            painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    Tint m_tint = Tint::of(PaletteColor::codexGreen);
};

} // namespace

HistoryScaleSegment::HistoryScaleSegment(HistoryTimeScale scale, QWidget *parent)
    : QAbstractButton(parent), m_scale(scale)
{
    setObjectName(QStringLiteral("scaleButton-") + rawValue(scale));
    setText(HistoryTimeScales::pickerTitle(scale));
    setAccessibleName(text());
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setFont(PanelFonts::font(13, QFont::Medium));
    setMinimumSize(sizeHint());
}

void HistoryScaleSegment::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        // The chosen segment stands out of the track as a raised key.
        const bool dark = Color::appearanceOf(palette()) == Appearance::dark;
        painter.setPen(Qt::NoPen);
        painter.setBrush(dark ? QColor(255, 255, 255, 58) : QColor(255, 255, 255));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), trackRadius - 1.5, trackRadius - 1.5);
    }
    QColor text = Color::label(palette());
    if (!isChecked() && isDown())
        text.setAlphaF(0.6f);
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, this->text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), trackRadius - 1.5, trackRadius - 1.5);
    }
}

HistoryScalePicker::HistoryScalePicker(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scalePicker"));
    setAccessibleName(HistoryPanelLayout::scalePickerLabel());
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(trackPadding, trackPadding, trackPadding, trackPadding);
    layout->setSpacing(0);
    for (const HistoryTimeScale scale : allHistoryTimeScales) {
        auto *segment = new HistoryScaleSegment(scale, this);
        layout->addWidget(segment);
        m_segments.append(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, scale] { emit scaleChosen(scale); });
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setScale(HistoryTimeScale::day);
}

void HistoryScalePicker::setScale(HistoryTimeScale scale)
{
    for (HistoryScaleSegment *segment : std::as_const(m_segments))
        segment->setChecked(segment->scale() == scale);
}

void HistoryScalePicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = Color::label(palette());
    track.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), trackRadius, trackRadius);
}

HistoryDateNavigation::HistoryDateNavigation(HistoryPanelModel *model, QWidget *parent)
    : QWidget(parent), m_scalePicker(new HistoryScalePicker(this)),
      m_rangeTitle(new TintedText(QString(), PanelFonts::font(titleSize, QFont::Medium, PanelFonts::Digits::tabular),
                                  Tint::primary(), this)),
      m_presentButton(new PresentButton(this))
{
    setObjectName(QStringLiteral("historyDateNavigation"));
    m_rangeTitle->setObjectName(QStringLiteral("rangeTitle"));
    m_presentButton->setObjectName(QStringLiteral("presentButton"));
    // The title gives way to the button rather than pushing the panel wider.
    m_rangeTitle->setMinimumWidth(0);
    m_rangeTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(11);
    layout->addWidget(m_scalePicker, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    row->addWidget(m_rangeTitle, 1);
    row->addSpacing(3);
    row->addWidget(m_presentButton, 0, Qt::AlignVCenter);
    layout->addLayout(row);

    if (model) {
        connect(m_scalePicker, &HistoryScalePicker::scaleChosen, model, &HistoryPanelModel::setScale);
        connect(m_presentButton, &QAbstractButton::clicked, model, &HistoryPanelModel::jumpToPresent);
    }
}

void HistoryDateNavigation::setValues(const HistoryPanelValues &values)
{
    m_scalePicker->setScale(values.state().scale);
    m_rangeTitle->setText(HistoryPanelLayout::rangeTitle(values));
    static_cast<PresentButton *>(m_presentButton)->setTint(HistoryChartStyle::accent(values.state().provider));
    fitRangeTitle();
}

void HistoryDateNavigation::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitRangeTitle();
}

void HistoryDateNavigation::fitRangeTitle()
{
    QFont font = PanelFonts::font(titleSize, QFont::Medium, PanelFonts::Digits::tabular);
    if (QFontMetricsF(font).horizontalAdvance(m_rangeTitle->text()) > m_rangeTitle->width())
        font = PanelFonts::font(shrunkTitleSize, QFont::Medium, PanelFonts::Digits::tabular);
    if (font != m_rangeTitle->font())
        m_rangeTitle->setTextFont(font);
}
