#pragma once

#include <QFrame>
#include <QPointer>

// A small window that hangs from a control and closes when the user clicks
// elsewhere: the frame of the reset list and the reset details.
class HistoryPopover final : public QFrame
{
    Q_OBJECT

public:
    // Which side of its control the popover hangs on.
    enum class Side { below, above };

    // Takes `content` as its only child; `parent` is the view it belongs to.
    HistoryPopover(QWidget *content, QWidget *parent);

    QWidget *content() const { return m_content; }
    QWidget *anchor() const { return m_anchor; }

    // Shows the popover beside `anchor`, centred on it and kept on its screen.
    void present(QWidget *anchor, Side side);
    // Moves an open popover to its anchor again, after the content changed size.
    void reposition();

    // Where a popover of `size` goes beside an anchor at `anchor` (global
    // coordinates) within `screen`'s available area.
    static QPoint placement(const QRect &anchor, QSize size, Side side, const QRect &screen);

signals:
    // The popover closed: by the user clicking elsewhere, pressing Escape, or hide().
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *m_content;
    QPointer<QWidget> m_anchor;
    Side m_side = Side::below;
};
