#pragma once

#include "look/Tint.h"

#include <QAbstractButton>

// A plain text button: its words in a tint, dimmed while pressed, with a
// ring while it has the focus. Tab reaches it; its words are its accessible name.
class TextButton final : public QAbstractButton
{
    Q_OBJECT

public:
    TextButton(const QString &text, const QFont &font, Tint tint, QWidget *parent = nullptr);

    Tint tint() const { return m_tint; }
    void setTint(Tint tint);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Tint m_tint;
};
