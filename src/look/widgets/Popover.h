#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <functional>

// A small window of content that opens against a control (its anchor) and
// closes on a click outside or Escape, saying so with closed(), which is how
// the opener learns that it is shut. It takes the look (palette, font) of the
// view it belongs to.
//
// Two shapes: a rounded bubble whose arrow points at the anchor, on the side
// asked for unless only the other has room (the panel's, above its control);
// or a plain frame a small gap off the anchor, kept on the screen (the
// history view's).
class Popover final : public QWidget
{
    Q_OBJECT

public:
    enum class Side { below, above };

    struct Options
    {
        Side side = Side::above;
        bool arrow = true;
        // Whether the click that closes the popover also reaches what it lands
        // on. The panel's bubbles swallow it, so it never reopens them at once.
        bool passesClosingClick = false;
    };

    static constexpr int arrowHeight = 8;
    static constexpr qreal cornerRadius = 10.0;

    // Takes `content`; `parent` is the view the popover belongs to, often its anchor.
    Popover(QWidget *content, QWidget *parent, Options options);

    QWidget *content() const { return m_content; }
    QWidget *anchor() const { return m_anchor; }
    bool opensAbove() const { return m_above; }

    // Places the popover at `anchor` and shows it.
    void open(QWidget *anchor);
    // Moves an open popover to its anchor again, after its content changed size.
    void reposition();

    // Where a plain popover of `size` goes beside an anchor at `anchor`
    // (global coordinates) within `screen`'s available area.
    static QPoint placement(const QRect &anchor, QSize size, Side side, const QRect &screen);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeBubble(const QRect &anchor, const QRect &area);
    void paintBubble(QPainter &painter);
    // The rounded box with its arrow, in the window's coordinates, `inset` inside its edge.
    QPainterPath bubbleShape(qreal inset) const;
    void updateShape();

    Options m_options;
    QPointer<QWidget> m_anchor;
    QWidget *m_content;
    bool m_above = true;
    int m_arrowX = 0;
    bool m_shaped = false;
};

// One control's bubble: whether it is open, and the bubble while it is. Each
// opening makes a new bubble with new content; closing it, from here or by a
// click outside, deletes it and emits closed().
class PopoverSlot final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~PopoverSlot() override;

    bool isOpen() const { return m_popover != nullptr; }
    Popover *popover() const { return m_popover; }

    // Takes `content` into a new bubble against `anchor`; nothing when one is open.
    void open(QWidget *content, QWidget *anchor);
    void close();

    // While this holds, a bubble that something else shuts stays open here,
    // hidden, until reshow() brings it back.
    void setKeepWhileHidden(std::function<bool()> keep) { m_keepWhileHidden = std::move(keep); }
    void reshow();

signals:
    void closed();

private:
    void release();

    QPointer<Popover> m_popover;
    std::function<bool()> m_keepWhileHidden;
};
