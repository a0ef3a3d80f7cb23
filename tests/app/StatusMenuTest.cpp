#include "app/widgets/StatusMenu.h"
#include "look/widgets/AppearancePalettes.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Relative luminance of an sRGB colour, as the accessibility guidelines define it.
double luminance(const QColor &color)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

} // namespace

TEST(StatusMenuTest, UncheckedBoxesStandOutFromTheMenuLightAndDark)
{
    struct Case
    {
        const char *name;
        QPalette palette;
    };
    const Case cases[] = {
        {"light", AppearancePalettes::light()},
        {"dark", AppearancePalettes::dark()},
    };
    const QPalette before = QApplication::palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        StatusMenu menu;
        StatusMenuModel::State state;
        StatusMenu::apply(*menu.menu(), state);
        menu.menu()->show();
        QAction *item = menu.action(QStringLiteral("taskActivity"));
        ASSERT_TRUE(item->isCheckable());
        ASSERT_FALSE(item->isChecked());
        const QImage shown = menu.menu()->grab().toImage();
        const QRect row = menu.menu()->actionGeometry(item);
        const QColor background = shown.pixelColor(row.right() - 2, row.center().y());
        // The box sits in the column before the title, which starts 28 in.
        double strongest = 1.0;
        for (int x = row.left(); x < row.left() + 26; ++x) {
            for (int y = row.top(); y <= row.bottom(); ++y)
                strongest = std::max(strongest, contrast(shown.pixelColor(x, y), background));
        }
        // Non-text contrast the accessibility guidelines ask of a control's outline.
        EXPECT_GE(strongest, 3.0);
        menu.menu()->hide();
    }
    QApplication::setPalette(before);
}
