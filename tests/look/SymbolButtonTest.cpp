#include "look/widgets/SymbolButton.h"

#include "look/widgets/AppearancePalettes.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// Whether any pixel of the button's outermost ring is the palette's highlight colour.
bool ringed(SymbolButton &button)
{
    QImage image(button.size(), QImage::Format_ARGB32);
    const QPalette &palette = button.palette();
    image.fill(palette.color(QPalette::Window));
    button.render(&image);
    const QColor highlight = palette.color(QPalette::Highlight);
    for (int x = 0; x < image.width(); ++x) {
        for (const int y : {0, image.height() - 1}) {
            if (QColor(image.pixel(x, y)) == highlight)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(SymbolButtonTest, OnlyAButtonThatTakesTabFocusIsReachedAndRinged)
{
    QWidget window;
    window.setPalette(AppearancePalettes::light());
    auto *plain = new SymbolButton(QStringLiteral("xmark"), QStringLiteral("关闭"), QSize(20, 20), 12.0,
                                   Tint::secondary(), &window);
    auto *ringedButton = new SymbolButton(QStringLiteral("xmark"), QStringLiteral("关闭"), QSize(20, 20), 12.0,
                                          Tint::secondary(), &window);
    ringedButton->move(30, 0);
    ringedButton->setTakesTabFocus(true);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }));

    EXPECT_EQ(plain->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(ringedButton->focusPolicy(), Qt::TabFocus);
    // The window hands its focus to the one button that takes it.
    ringedButton->clearFocus();
    EXPECT_FALSE(ringed(*ringedButton));
    ringedButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ringedButton->hasFocus());
    EXPECT_TRUE(ringed(*ringedButton));

    // A plain button given the focus all the same draws no ring.
    plain->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(plain->hasFocus());
    EXPECT_FALSE(ringed(*plain));
}
