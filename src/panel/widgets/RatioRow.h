#pragma once

#include "panel/RatioRowRules.h"

#include <QWidget>
#include <optional>

class TintedText;

// A battery or an hourglass that shows how much is left, 22 × 18.
class RatioGlyph final : public QWidget
{
    Q_OBJECT

public:
    explicit RatioGlyph(QWidget *parent = nullptr);

    RatioGlyphKind kind() const { return m_kind; }
    std::optional<double> remaining() const { return m_remaining; }
    Tint color() const { return m_color; }
    void set(RatioGlyphKind kind, std::optional<double> remaining, Tint color);
    // The hourglass symbol the glyph draws (for a battery: what it would draw).
    QString hourglassSymbol() const { return RatioRowRules::hourglassSymbol(m_remaining); }

    QSize sizeHint() const override { return {22, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RatioGlyphKind m_kind = RatioGlyphKind::battery;
    std::optional<double> m_remaining;
    Tint m_color;
};

// A thin capsule filled from the left by the share that is left.
class QuotaBar final : public QWidget
{
    Q_OBJECT

public:
    explicit QuotaBar(QWidget *parent = nullptr);

    std::optional<double> remaining() const { return m_remaining; }
    Tint color() const { return m_color; }
    void set(std::optional<double> remaining, Tint color);
    // Width of the filled part; nothing draws the track alone.
    std::optional<qreal> fillWidth() const;

    QSize sizeHint() const override { return {60, 5}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> m_remaining;
    Tint m_color;
};

// One percentage as a glyph, a bar and a number, 18 high. The label only
// names the row in its hover text and for accessibility.
class RatioRow final : public QWidget
{
    Q_OBJECT

public:
    explicit RatioRow(QWidget *parent = nullptr);

    const RatioRowContent &content() const { return m_content; }
    // Updates the parts that changed; an equal content changes nothing.
    void setContent(const RatioRowContent &content);
    QString tooltip() const;
    QString valueText() const;

    RatioGlyph *glyph() const { return m_glyph; }
    QuotaBar *bar() const { return m_bar; }
    TintedText *valueLabel() const { return m_value; }

private:
    void apply();

    RatioRowContent m_content;
    RatioGlyph *m_glyph;
    QuotaBar *m_bar;
    TintedText *m_value;
};
