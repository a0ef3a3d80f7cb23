/*
 * Checks an icon button at rest, through one pressed click and while loading. It is 32 by 32 with
 * a clear background, shows a darker background and a smaller target scale while pressed, and
 * emits clicked once on release. While loading it is disabled, spins and is dimmed.
 */
#include "look/widgets/IconAction.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

// Sends a left-button event straight to the button's centre, without window hit testing. The
// held-buttons state is LeftButton only for a press, since no button is down after a release.
void press(QAbstractButton *button, QEvent::Type type)
{
    const QPointF centre = QRectF(button->rect()).center();
    QMouseEvent event(type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &event);
}

} // namespace

TEST(IconActionTest, LoadingAndPressedStates)
{
    QWidget window;
    int runs = 0;
    auto *action
        = new IconAction(QStringLiteral("link"), QStringLiteral("启用 Claude Code 额度采集"), Tint::primary(), &window);
    QObject::connect(action, &QAbstractButton::clicked, [&] { ++runs; });
    window.show();
    EXPECT_EQ(action->size(), QSize(32, 32));
    EXPECT_EQ(action->toolTip(), QStringLiteral("启用 Claude Code 额度采集"));
    EXPECT_EQ(action->style().backgroundOpacity(), 0.0);

    press(action, QEvent::MouseButtonPress);
    EXPECT_EQ(action->style().backgroundOpacity(), 0.13);
    EXPECT_EQ(action->style().scale(), 0.94);
    // style().scale() gives the target at once, while shownScale() moves toward it frame by frame,
    // so events are pumped until it arrives.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return action->shownScale() == 0.94; }));
    press(action, QEvent::MouseButtonRelease);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(action->style().scale(), 1.0);

    action->setLoading(true);
    EXPECT_FALSE(action->isEnabled());
    EXPECT_TRUE(action->isSpinning());
    EXPECT_EQ(action->style().opacity(), 0.45);
    EXPECT_EQ(action->toolTip(), QStringLiteral("正在同步额度…"));
    EXPECT_EQ(action->accessibleName(), QStringLiteral("正在同步额度"));
    // A disabled QAbstractButton ignores click(), so the count stays at one.
    action->click();
    EXPECT_EQ(runs, 1);
    action->setLoading(false);
    EXPECT_TRUE(action->isEnabled());
    EXPECT_FALSE(action->isSpinning());
    // The owner may hold it disabled without a spinner (a connection under way).
    action->setActionEnabled(false);
    // Disabled but not spinning, which separates this state from loading.
    EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(action->isSpinning());
}
