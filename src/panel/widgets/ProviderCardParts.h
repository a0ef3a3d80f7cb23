#pragma once

#include "panel/ProviderCardModel.h"
#include "quota/ProviderBrand.h"

#include <QAbstractButton>
#include <QWidget>
#include <optional>

class ProviderBrandIcon;

// The provider's logo as a button, 32 × 18, clickable over its whole area.
// Its tooltip, over the logo too, is the card's hover text, followed on a
// line of its own by what the provider is doing now.
class ProviderBrandButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ProviderBrandButton(ProviderBrand brand, QWidget *parent = nullptr);

    ProviderBrandIcon *icon() const { return m_icon; }
    void setHoverText(const QString &text);
    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateToolTip();

    ProviderBrandIcon *m_icon;
    QString m_hoverText;
};

// The banked reset credits: a turning arrow and the count, in the accent,
// 32 × 18. A long count shrinks to 0.8 of its size and then widens the badge:
// it is never cut.
class ResetCreditBadge final : public QWidget
{
    Q_OBJECT

public:
    explicit ResetCreditBadge(PaletteColor accent, QWidget *parent = nullptr);

    void setCount(qint64 count);
    qint64 count() const { return m_count; }
    QString countText() const { return QString::number(m_count); }

    static QFont countFont();
    // The scale the count is drawn at and the box it fills.
    struct TextPlacement
    {
        qreal scale = 1.0;
        QRectF box;
    };
    TextPlacement textPlacement() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PaletteColor m_accent;
    qint64 m_count = -1;
};

// The lines of the details bubble, drawn as one block 340 wide; a new list
// that equals the old one costs nothing.
class ProviderDetailsView final : public QWidget
{
    Q_OBJECT

public:
    explicit ProviderDetailsView(QWidget *parent = nullptr);

    const QList<DetailItem> &items() const { return m_items; }
    void setItems(const QList<DetailItem> &items);

    static constexpr int contentWidth = 340;
    static constexpr int padding = 16;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int layoutHeight(bool paint, class QPainter *painter) const;

    QList<DetailItem> m_items;
};
