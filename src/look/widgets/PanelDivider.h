#pragma once

#include <QWidget>

// A hairline between the two cards and above a list.
class PanelDivider final : public QWidget
{
    Q_OBJECT

public:
    explicit PanelDivider(double opacity, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity;
};
