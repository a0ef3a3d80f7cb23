#pragma once

#include <QLabel>

// A help text in a box of the platform's tool-tip look, for a widget that
// places its help itself, clear of what the pointer inspects. It takes no
// clicks and closes when its owner goes.
class HelpBox final : public QLabel
{
    Q_OBJECT

public:
    explicit HelpBox(QWidget *owner);

protected:
    void paintEvent(QPaintEvent *event) override;
};
