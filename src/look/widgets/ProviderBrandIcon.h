#pragma once

#include "quota/ProviderBrand.h"
#include "quota/ProviderBrandActivitySource.h"

#include <QPointer>
#include <QWidget>

class ProviderBrandLayerView;

// A provider's logo as other views place it; the caller sets its size
// (16 × 16 in the edge widget, 18 × 18 on a provider card). Under a widget
// given an activity source it spins with that provider's activity and shows
// the activity as its tooltip; without one it stands still. Clicks reach the
// widget beneath, and so do hovers when the icon leaves its help text to the
// control that carries it.
class ProviderBrandIcon final : public QWidget
{
    Q_OBJECT

public:
    explicit ProviderBrandIcon(ProviderBrand brand, QWidget *parent = nullptr);
    ~ProviderBrandIcon() override;

    // Gives every icon inside `subtree` (now or later) its activity source;
    // null takes it away again. Like an inherited setting, the nearest
    // ancestor that has one wins.
    static void setActivitySource(QWidget *subtree, ProviderBrandActivitySource *source);

    ProviderBrand brand() const { return m_brand; }
    void setBrand(ProviderBrand brand);
    ProviderBrandActivitySource *activitySource() const { return m_source; }
    // The spinning view while a source is present, else null.
    ProviderBrandLayerView *layerView() const { return m_layerView; }

    // The activity's help text (such as "空闲"); empty without a source.
    QString helpText() const { return m_helpText; }
    // Whether the icon shows the help text as its own tooltip (the default).
    // Off, the pointer on the icon gets the tooltip of the widget beneath,
    // which may take the help text into its own through helpTextChanged.
    void setShowsHelpText(bool shows);

    QSize sizeHint() const override { return {18, 18}; }

signals:
    void helpTextChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void lookUpSource();
    void useSource(ProviderBrandActivitySource *source);
    void refresh();
    void setHelpText(const QString &text);

    ProviderBrand m_brand;
    QPointer<ProviderBrandActivitySource> m_source;
    ProviderBrandLayerView *m_layerView = nullptr;
    QString m_helpText;
    bool m_showsHelpText = true;
};
