/*
 * Renders the real StatusMenu under the light and the dark application palette and measures, from
 * pixels, how far the unchecked task-activity box stands out from the menu background. The global
 * palette is swapped for each case and restored at the end, so later tests see the original one.
 */
#include "app/widgets/StatusMenu.h"
#include "look/widgets/AppearancePalettes.h"
#include "support/Contrast.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <algorithm>
#include <gtest/gtest.h>

using TestSupport::contrast;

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
        // A default State leaves the task-activity item checkable and unchecked, which the two
        // asserts confirm before any pixel is read.
        StatusMenu::apply(*menu.menu(), state);
        // The menu is shown so that grab renders it and actionGeometry reports laid-out rows.
        menu.menu()->show();
        QAction *item = menu.action(QStringLiteral("taskActivity"));
        ASSERT_TRUE(item->isCheckable());
        ASSERT_FALSE(item->isChecked());
        const QImage shown = menu.menu()->grab().toImage();
        const QRect row = menu.menu()->actionGeometry(item);
        // The background is sampled two pixels inside the row's right edge at mid height, away
        // from both the box and the title.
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
