#pragma once

#include <QPointer>
#include <QWidget>

class QWindow;

// The outer pixels of a window that the user resizes by its edges. It lies
// over the window's content but takes the pointer only there: it shows the
// resize pointer of the edge beneath and hands a press to the window system,
// which carries the resize. It follows its window's size.
class WindowResizeBorder final : public QWidget
{
    Q_OBJECT

public:
    // Becomes a child of `window`, above what the window holds now.
    explicit WindowResizeBorder(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void followWindow();
    void showCursorAt(QPointF point);
    void handOver(QMouseEvent *press);
    void watchHandedOverPress(QEvent *event);

    // The window whose press the window manager carries, until the press is over.
    QPointer<QWindow> m_handedOver;
};
