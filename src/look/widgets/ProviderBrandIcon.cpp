/*
 * Draws a provider's logo and decides, from a dynamic property on the widget or its nearest
 * ancestor that has one, whether an activity source drives it. With a source, the icon creates a
 * child ProviderBrandLayerView over its whole area and listens to the source's activityChanged. It
 * passes that brand's rotation duration to the view and the help text to the tooltip. Without a
 * source, it paints the still logo itself. The lookup runs again at construction, on every
 * reparent and whenever setActivitySource changes a subtree.
 */
#include "look/widgets/ProviderBrandIcon.h"

#include "look/widgets/BrandVectorPaths.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "quota/ProviderBrandActivitySource.h"

#include <QEvent>
#include <QPainter>
#include <QVariant>

namespace {

constexpr char sourceProperty[] = "kavelinProviderActivitySource";

// The source set on the nearest ancestor (or the widget itself) that has one.
ProviderBrandActivitySource *inheritedSource(const QWidget *widget)
{
    // A valid property ends the walk even when its source has since been destroyed. The guard then
    // yields null, and ancestors further up are not asked.
    for (; widget; widget = widget->parentWidget()) {
        const QVariant value = widget->property(sourceProperty);
        if (value.isValid())
            return qobject_cast<ProviderBrandActivitySource *>(value.value<QPointer<QObject>>().data());
    }
    return nullptr;
}

} // namespace

ProviderBrandIcon::ProviderBrandIcon(ProviderBrand brand, QWidget *parent) : QWidget(parent), m_brand(brand)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    lookUpSource();
}

ProviderBrandIcon::~ProviderBrandIcon()
{
    // Stops the view's frames and removes its registry entry and window filters while this icon
    // still exists. The view itself is deleted with the other children.
    if (m_layerView)
        m_layerView->disconnectView();
}

void ProviderBrandIcon::setActivitySource(QWidget *subtree, ProviderBrandActivitySource *source)
{
    // Setting an invalid QVariant removes the dynamic property, so icons below fall back to the
    // next ancestor that has a source.
    if (source)
        subtree->setProperty(sourceProperty, QVariant::fromValue(QPointer<QObject>(source)));
    else
        subtree->setProperty(sourceProperty, QVariant());
    // No event tells the root or the icons already inside it, so each looks up again. Icons added
    // later look up when constructed or reparented.
    if (auto *icon = qobject_cast<ProviderBrandIcon *>(subtree))
        icon->lookUpSource();
    for (ProviderBrandIcon *icon : subtree->findChildren<ProviderBrandIcon *>())
        icon->lookUpSource();
}

void ProviderBrandIcon::setBrand(ProviderBrand brand)
{
    if (brand == m_brand)
        return;
    m_brand = brand;
    refresh();
    update();
}

bool ProviderBrandIcon::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        lookUpSource();
    return QWidget::event(event);
}

void ProviderBrandIcon::lookUpSource()
{
    useSource(inheritedSource(this));
}

void ProviderBrandIcon::useSource(ProviderBrandActivitySource *source)
{
    // Returns only when the state already agrees: the same source, and a layer view exactly when
    // there is a source. The same source with a missing view goes on and builds one.
    if (source == m_source && (source == nullptr) == (m_layerView == nullptr))
        return;
    // Drops every connection from the old source, so its activity no longer refreshes this icon.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (!source) {
        if (m_layerView) {
            m_layerView->disconnectView();
            delete m_layerView;
            m_layerView = nullptr;
        }
        setHelpText(QString());
        update();
        return;
    }
    connect(source, &ProviderBrandActivitySource::activityChanged, this, [this](ProviderBrand brand) {
        if (brand == m_brand)
            refresh();
    });
    // The source going away leaves the still logo.
    connect(source, &QObject::destroyed, this, [this] { useSource(nullptr); });
    if (!m_layerView) {
        m_layerView = new ProviderBrandLayerView(m_brand, this);
        m_layerView->setGeometry(rect());
        m_layerView->show();
    }
    refresh();
    update();
}

void ProviderBrandIcon::refresh()
{
    if (!m_source || !m_layerView)
        return;
    const ProviderBrandActivity activity = m_source->activity(m_brand);
    m_layerView->configure(m_brand, activity.rotationDuration);
    setHelpText(activity.helpText);
}

void ProviderBrandIcon::setHelpText(const QString &text)
{
    const bool changed = text != m_helpText;
    m_helpText = text;
    // The text is kept even while hidden, so turning setShowsHelpText back on restores it.
    setToolTip(m_showsHelpText ? text : QString());
    if (changed)
        emit helpTextChanged();
}

void ProviderBrandIcon::setShowsHelpText(bool shows)
{
    m_showsHelpText = shows;
    setToolTip(shows ? m_helpText : QString());
}

void ProviderBrandIcon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_layerView)
        m_layerView->setGeometry(rect());
}

void ProviderBrandIcon::paintEvent(QPaintEvent *)
{
    // The layer view covers the icon and draws the turning logo. A still one painted underneath
    // would show wherever the turned shape leaves it uncovered.
    if (m_layerView)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ProviderBrandShape::path(m_brand, QRectF(rect())),
                     ProviderBrandLayerView::fillColor(m_brand, palette()));
}
