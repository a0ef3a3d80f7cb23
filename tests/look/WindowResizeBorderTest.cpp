/*
 * Checks that turning on edge resizing of a floating quota panel adds a WindowResizeBorder child
 * above the content. The border claims only the outer band and corners, shows the matching resize
 * cursor and follows the panel's size. Turning resizing off leaves no border child behind.
 * pointerAt sends a buttonless move to the border and reads back the cursor it chose.
 */
#include "look/widgets/WindowResizeBorder.h"
#include "look/widgets/FloatingQuotaPanel.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

Qt::CursorShape pointerAt(QWidget *border, QPoint point)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(point), border->mapToGlobal(QPointF(point)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(border, &move);
    return border->cursor().shape();
}

} // namespace

TEST(WindowResizeBorderTest, OuterPixelsOfAResizablePanelGripAboveTheContent)
{
    FloatingQuotaPanel panel;
    panel.setGeometry(100, 100, 740, 550);
    auto *content = new QLabel(QStringLiteral("用量历史"), &panel);
    // The label covers the whole panel, so any point the border does not claim resolves to the
    // content.
    content->setGeometry(panel.rect());
    panel.show();
    EXPECT_FALSE(panel.isResizableByEdges());
    EXPECT_EQ(panel.childAt(0, 300), content);

    panel.setResizableByEdges(true);
    auto *border = panel.findChild<WindowResizeBorder *>();
    ASSERT_NE(border, nullptr);
    EXPECT_TRUE(panel.isResizableByEdges());
    for (const QPoint grip : {QPoint(0, 300), QPoint(739, 549), QPoint(7, 8), QPoint(370, 0)})
        EXPECT_EQ(panel.childAt(grip), border) << grip.x() << "," << grip.y();
    // Everything within the grips stays the content's.
    for (const QPoint inside : {QPoint(370, 275), QPoint(8, 8), QPoint(6, 300)})
        EXPECT_EQ(panel.childAt(inside), content) << inside.x() << "," << inside.y();

    EXPECT_EQ(pointerAt(border, QPoint(0, 300)), Qt::SizeHorCursor);
    EXPECT_EQ(pointerAt(border, QPoint(370, 549)), Qt::SizeVerCursor);
    EXPECT_EQ(pointerAt(border, QPoint(739, 549)), Qt::SizeFDiagCursor);
    EXPECT_EQ(pointerAt(border, QPoint(739, 0)), Qt::SizeBDiagCursor);

    // A new size moves the grips with the window's sides.
    panel.resize(800, 600);
    EXPECT_EQ(border->geometry(), panel.rect());
    EXPECT_EQ(panel.childAt(799, 300), border);
    // After the resize, (739, 549) lies inside, since the sides have moved to x 799 and y 599.
    EXPECT_EQ(panel.childAt(739, 549), content);

    panel.setResizableByEdges(false);
    // With resizing off, the panel has no border child left.
    EXPECT_EQ(panel.findChild<WindowResizeBorder *>(), nullptr);
    EXPECT_EQ(panel.childAt(0, 300), content);
}
