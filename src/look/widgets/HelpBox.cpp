/*
 * A tool-tip-styled label window with no parent, whose look is taken from the platform's tool-tip
 * palette, font, frame width and opacity. It is deleted when closed. Because it watches its
 * owner's destruction, it closes, and so deletes itself, when the owner is destroyed.
 */
#include "look/widgets/HelpBox.h"

#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QToolTip>

HelpBox::HelpBox(QWidget *owner) : QLabel(nullptr, Qt::ToolTip | Qt::BypassGraphicsProxyWidget)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setPalette(QToolTip::palette());
    setFont(QToolTip::font());
    setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
    setIndent(1);
    setWordWrap(false);
    // The style gives opacity on a 0–255 scale. For example, 242 becomes a window opacity of about
    // 0.95.
    setWindowOpacity(style()->styleHint(QStyle::SH_ToolTipLabel_Opacity, nullptr, this) / 255.0);
    connect(owner, &QObject::destroyed, this, &QWidget::close);
}

void HelpBox::paintEvent(QPaintEvent *event)
{
    QStylePainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    painter.drawPrimitive(QStyle::PE_PanelTipLabel, frame);
    // The style painter must end before QLabel opens its own painter on the same widget to draw
    // the text.
    painter.end();
    QLabel::paintEvent(event);
}
