/*
 * Declares a click-through widget showing one named symbol whose name and tint can change after
 * construction.
 */
#pragma once

#include "look/Tint.h"

#include <QFont>
#include <QWidget>

// A painted symbol that takes no clicks, centred in a fixed frame.
class SymbolView final : public QWidget
{
    Q_OBJECT

public:
    SymbolView(const QString &symbol, qreal symbolSize, QFont::Weight weight, QSize frame, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    Tint tint() const { return m_tint; }
    void setTint(Tint tint);

    QSize sizeHint() const override { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_symbolSize;
    QFont::Weight m_weight;
    QSize m_frame;
    // The tint is not a constructor argument; it starts as secondary until setTint changes it.
    Tint m_tint = Tint::secondary();
};
