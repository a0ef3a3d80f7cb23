#pragma once

#include <QPointer>
#include <QWidget>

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
