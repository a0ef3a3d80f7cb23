#include "history_panel/widgets/HistoryProviderButton.h"

#include "look/widgets/PaletteColors.h"
#include "look/widgets/ProviderBrandIcon.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

namespace {

constexpr double cornerRadius = 7.0;
constexpr int iconSide = 20;

} // namespace

HistoryProviderButton::HistoryProviderButton(ProviderBrand provider, QWidget *parent)
    : QAbstractButton(parent), m_provider(provider),
      m_button(HistoryPanelLayout::providerButtons(provider).value(provider == ProviderBrand::codex ? 0 : 1)),
      m_icon(new ProviderBrandIcon(provider, this))
{
    setObjectName(QStringLiteral("providerButton-") + rawValue(provider));
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
    setCheckable(true);
    // The icon shows what the button says; the button's own tooltip stays in charge.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon->setGeometry((width() - iconSide) / 2, (height() - iconSide) / 2, iconSide, iconSide);
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    setButton(m_button);
}

void HistoryProviderButton::setButton(const HistoryPanelLayout::ProviderButton &button)
{
    m_button = button;
    setToolTip(button.toolTip);
    setAccessibleName(button.accessibilityLabel);
    // Checked stands for selected, for assistive technology; a click alone never changes it.
    setChecked(button.selected);
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect())) {
        effect->setOpacity(button.opacity);
        // A fully opaque effect is skipped: rendered into a high-density image it lost the whole button.
        effect->setEnabled(button.opacity < 1.0);
    }
    update();
}

void HistoryProviderButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_button.backgroundOpacity <= 0.0 && !hasFocus())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ground = Color::label(palette());
    ground.setAlphaF(static_cast<float>(m_button.backgroundOpacity));
    painter.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 1.0) : QPen(Qt::NoPen));
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}
