#pragma once

#include "look/Tint.h"

#include <QAbstractButton>

// A plain button that is only a painted symbol on a hit area that takes
// clicks as a whole; its label is its tooltip and accessible name. The
// window controls and the small buttons of the panel and the history view
// are such buttons.
class SymbolButton final : public QAbstractButton
{
    Q_OBJECT

public:
    SymbolButton(const QString &symbol, const QString &label, QSize frame, qreal symbolSize,
                 Tint tint = Tint::secondary(), QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    // Turns the symbol about its centre, radians clockwise.
    void setSymbolAngle(double radians);
    double symbolAngle() const { return m_angle; }

    // Off by default: the button never takes the focus. On, Tab reaches it and
    // a ring shows while it has the focus, as in the history view, whose
    // window takes the keyboard.
    void setTakesTabFocus(bool takes);
    bool takesTabFocus() const { return m_takesTabFocus; }

    QSize sizeHint() const override { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_symbol;
    QSize m_frame;
    qreal m_symbolSize;
    Tint m_tint;
    double m_angle = 0.0;
    bool m_hovered = false;
    bool m_takesTabFocus = false;
};
