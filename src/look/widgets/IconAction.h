#pragma once

#include "look/GlassIconButtonStyle.h"
#include "look/Tint.h"

#include <QAbstractButton>
#include <QVariantAnimation>

// A round icon button of the panel: a symbol on a 32 × 32 hit area that
// shows a glass disc under the pointer and while pressed. While loading,
// a small spinner replaces the symbol and the button takes no clicks.
class IconAction final : public QAbstractButton
{
    Q_OBJECT

public:
    IconAction(const QString &symbol, const QString &label, Tint color, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QString label() const { return m_label; }
    Tint color() const { return m_color; }
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    // Whether the owner allows a press; loading disables the button as well.
    void setActionEnabled(bool enabled);

    // The state the style draws now, and what it draws of it.
    GlassIconButtonStyle style() const;
    double shownBackgroundOpacity() const { return m_background; }
    double shownScale() const { return m_scale; }
    bool isSpinning() const { return m_spin.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle(double seconds);
    void updateTexts();
    void updateSpinner();

    QString m_symbol;
    QString m_label;
    Tint m_color;
    bool m_loading = false;
    bool m_actionEnabled = true;
    bool m_hovered = false;
    double m_background = 0.0;
    double m_scale = 1.0;
    QVariantAnimation m_backgroundAnimation;
    QVariantAnimation m_scaleAnimation;
    QVariantAnimation m_spin;
};
