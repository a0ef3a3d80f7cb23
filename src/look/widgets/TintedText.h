#pragma once

#include "look/Tint.h"

#include <QString>
#include <QWidget>

// A line (or, with wrapping, a paragraph) of text in one tint, which it
// resolves when it paints, so a change of appearance recolours it. Setting
// the same text again costs nothing; a new text repaints only this widget.
class TintedText final : public QWidget
{
    Q_OBJECT

public:
    explicit TintedText(QWidget *parent = nullptr);
    TintedText(const QString &text, const QFont &font, Tint tint, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    Tint tint() const { return m_tint; }
    void setTint(Tint tint);
    void setTextFont(const QFont &font);
    // Qt::AlignLeft by default. Without a vertical flag a line is centred
    // vertically and a wrapped paragraph starts at the top.
    void setAlignment(Qt::Alignment alignment);
    // Wrapped text grows downwards as the width asks; unwrapped text is cut with "…".
    void setWordWrap(bool wrap);
    bool wordWrap() const { return m_wrap; }
    // An unwrapped line given less width than it needs first shrinks, down to
    // `smallest` of its size (1, the default, never shrinks), and only then is cut.
    void setMinimumScale(qreal smallest);
    // The scale the line is drawn at in its current width.
    qreal drawnScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Tint m_tint = Tint::primary();
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_wrap = false;
    qreal m_minimumScale = 1.0;
};
