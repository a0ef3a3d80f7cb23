#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

// A small bubble of content that opens against a widget of the panel, above
// it with the arrow on its bottom edge (below it when the screen has no room
// above). It closes on a click outside or Escape, and says so with
// closed(), which is how the opener learns that it is shut. The click that
// closes it is not passed on, so it never reopens the bubble at once.
class PanelPopover final : public QWidget
{
    Q_OBJECT

public:
    // Takes `content`; `anchor` is also its parent.
    PanelPopover(QWidget *content, QWidget *anchor);

    static constexpr int arrowHeight = 8;
    static constexpr qreal cornerRadius = 10.0;

    QWidget *content() const { return m_content; }
    bool opensAbove() const { return m_above; }

    // Places the bubble at its anchor and shows it.
    void open();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void place();

    QPointer<QWidget> m_anchor;
    QWidget *m_content;
    bool m_above = true;
    int m_arrowX = 0;
};

// One widget's bubble: whether it is open, and the bubble while it is. Each
// opening makes a new bubble with new content; closing it, from here or by a
// click outside, deletes it and emits closed().
class PanelPopoverSlot final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~PanelPopoverSlot() override;

    bool isOpen() const { return m_popover != nullptr; }
    PanelPopover *popover() const { return m_popover; }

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

    QPointer<PanelPopover> m_popover;
    std::function<bool()> m_keepWhileHidden;
};
