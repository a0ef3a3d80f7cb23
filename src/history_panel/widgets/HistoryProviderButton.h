#pragma once

#include "history_panel/HistoryPanelLayout.h"

#include <QAbstractButton>

class ProviderBrandIcon;

// One button of the provider switch: the provider's icon on a faint rounded
// ground while selected, dimmed while not. Its whole 30 × 26 frame takes clicks.
class HistoryProviderButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit HistoryProviderButton(ProviderBrand provider, QWidget *parent = nullptr);

    ProviderBrand provider() const { return m_provider; }
    bool isSelected() const { return m_button.selected; }
    void setButton(const HistoryPanelLayout::ProviderButton &button);

    QSize sizeHint() const override { return {30, 26}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The panel's provider decides the selection, not the click.
    void nextCheckState() override { }

private:
    ProviderBrand m_provider;
    HistoryPanelLayout::ProviderButton m_button;
    ProviderBrandIcon *m_icon;
};
