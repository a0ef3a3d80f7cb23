#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a knob, tinted while on. It takes
// no focus; its label is its accessible name.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString &label, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};
