#pragma once

#include "look/Tint.h"

#include <QAbstractButton>
#include <QBasicTimer>
#include <QLabel>
#include <QWidget>

// Small pieces the history view's widgets are built from.

// A text in one of the panel's colours, resolved from the palette of the
// widget it sits in, so it follows the appearance.
class HistoryTextLabel final : public QLabel
{
    Q_OBJECT

public:
    HistoryTextLabel(int size, QFont::Weight weight = QFont::Normal, bool tabularDigits = false,
                     QWidget *parent = nullptr);

    Tint textColor() const { return m_color; }
    void setTextColor(const Tint &color);
    // Sets the text only when it differs, so that an unchanged redraw lays nothing out.
    void setTextIfChanged(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColor();

    Tint m_color;
    bool m_applying = false;
};

// A painted symbol that takes no clicks.
class HistorySymbolView final : public QWidget
{
    Q_OBJECT

public:
    HistorySymbolView(const QString &symbol, int size, QFont::Weight weight, QSize frame, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    void setColor(const Tint &color);

    QSize sizeHint() const override { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_size;
    QFont::Weight m_weight;
    QSize m_frame;
    Tint m_color = Tint::secondary();
};

// A plain button showing a symbol; its whole frame takes clicks.
class HistorySymbolButton final : public QAbstractButton
{
    Q_OBJECT

public:
    // `help` is the tooltip and the accessible name.
    HistorySymbolButton(const QString &symbol, int size, QSize frame, const QString &help, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setColor(const Tint &color);

    QSize sizeHint() const override { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_symbol;
    int m_size;
    QSize m_frame;
    Tint m_color = Tint::secondary();
    bool m_hovered = false;
};

// A hairline across the width, at an opacity of the separator colour.
class HistoryDivider final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryDivider(double opacity, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity;
};

// A small turning arc for work whose end is not known; it turns only while shown.
class HistorySpinner final : public QWidget
{
    Q_OBJECT

public:
    explicit HistorySpinner(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_step = 0;
};
