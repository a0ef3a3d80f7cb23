/*
 * Checks two things about HistoryChartPainter: paintMarks draws marks in list order, so the later
 * of two overlapping marks owns the shared pixel, and dateLabels keeps the newest date label
 * inside the plot frame without overlapping its neighbours. Every case paints or lays out on its
 * own. The label test builds axis content and geometry through HistoryAnnualChart for the year
 * scale and HistoryLineChart otherwise, with plotFrame cutting the plot out of the bounds given
 * the y axis.
 */
#include "history_panel/widgets/HistoryChartPainter.h"

#include "history_panel/HistoryAnnualChart.h"
#include "history_panel/HistoryLineChart.h"
#include "look/widgets/AppearancePalettes.h"
#include "look/widgets/PaletteColors.h"

#include "HistoryPanelFixtures.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace HistoryPanelFixtures;

namespace {

// One palette serves both painting and the expected colours, so a pixel can be compared exactly
// with the colour it should have.
const QPalette palette = AppearancePalettes::light();

QColor colour(PaletteColor color)
{
    // Resolves a palette colour to the concrete QColor the painter draws with, for comparison with
    // a read-back pixel.
    return Color::resolved(Tint::of(color), palette);
}

} // namespace

TEST(HistoryChartPainterTest, MarksLieOnEachOtherInListOrder)
{
    // A 200-point plot over the day before noon; every mark below covers its centre.
    const HistoryDateRange day {hours(-12), hours(12)};
    // hours(0) is the middle of the 24-hour range, so the rule and the diamond centre fall near x
    // 100 of the 200-point width.
    const HistoryPlotGeometry geometry(QRectF(0, 0, 200, 100), day, 100.0);
    const HistoryRectMark bar {hours(-12), hours(12), 0.0, 100.0, Tint::of(PaletteColor::codexGreen), 0.0};
    const HistoryRuleMark rule {hours(0), {6.0, {}}, Tint::of(PaletteColor::timeBlue)};
    const HistoryLineMark line {
        {{hours(-12), 50.0}, {hours(12), 50.0}}, 0, {6.0, {}}, Tint::of(PaletteColor::claudeOrange)};
    const HistoryPointMark diamond {
        {hours(0), 50.0}, HistorySymbol::diamond, 400.0, Tint::of(PaletteColor::websitePurple), {}, {}};
    // Marks are listed bottom first; top is the colour expected at the centre pixel once all of
    // them are painted.
    const struct
    {
        const char *name;
        QList<HistoryChartMark> marks;
        PaletteColor top;
    } cases[] = {
        {"a rule over a diamond", {diamond, rule}, PaletteColor::timeBlue},
        {"a diamond over a rule", {rule, diamond}, PaletteColor::websitePurple},
        {"a line over a diamond", {diamond, line}, PaletteColor::claudeOrange},
        {"a bar over a line", {line, bar}, PaletteColor::codexGreen},
        {"a line over a bar", {bar, line}, PaletteColor::claudeOrange},
        {"a bar over a rule", {rule, bar}, PaletteColor::codexGreen},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image for each case keeps paint from an earlier case out of the checked pixel.
        QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        HistoryChartPainter::paintMarks(painter, geometry, c.marks, palette);
        // Ending the painter finishes drawing before the pixel is read back.
        painter.end();
        // Only RGB is compared, so the alpha channel does not affect the result.
        EXPECT_EQ(image.pixelColor(100, 50).rgb(), colour(c.top).rgb());
    }
}

TEST(HistoryChartPainterTest, DateLabelsNearTheRightEdgeMoveInsideThePlot)
{
    // Both the end dates and the values use UTC, so the ticks fall on the hours and months the
    // expected labels name.
    const QTimeZone utcZone = QTimeZone::utc();
    const struct
    {
        const char *name;
        HistoryTimeScale scale;
        Date end;
        double width;
        QString newest;
    } cases[] = {
        {"the year in early December", HistoryTimeScale::year, local(2026, 12, 4, 12, 0, utcZone), 640, "12 月"},
        {"the year on the first of a month", HistoryTimeScale::year, local(2026, 7, 1, 9, 0, utcZone), 700, "7 月"},
        {"the year on a month's last day", HistoryTimeScale::year, local(2026, 6, 30, 23, 0, utcZone), 640, "6 月"},
        {"the day just after midnight", HistoryTimeScale::day, local(2026, 12, 5, 0, 40, utcZone), 640, "00:00"},
        {"the day just after four", HistoryTimeScale::day, local(2026, 12, 5, 4, 10, utcZone), 660, "04:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The state has no data; only the end date and the scale decide the axis ticks.
        HistoryPanelState state = HistoryPanelState::initial(c.end);
        state.scale = c.scale;
        const HistoryPanelValues values(state, {}, utc());
        QList<HistoryAxisMark<double>> yAxis;
        QList<HistoryAxisMark<Date>> xAxis;
        std::optional<HistoryPlotGeometry> geometry;
        const QRectF bounds(0, 0, c.width, 260);
        // Each chart builds its own geometry, but both take the frame from plotFrame, which makes
        // room for the y-axis labels within the bounds.
        if (c.scale == HistoryTimeScale::year) {
            const auto content = HistoryAnnualChart::content(values);
            xAxis = content.xAxis;
            geometry.emplace(
                HistoryAnnualChart::geometry(values, HistoryChartPainter::plotFrame(bounds, content.yAxis)));
        } else {
            const auto content = HistoryLineChart::content(values);
            xAxis = content.xAxis;
            geometry.emplace(HistoryLineChart::geometry(values, HistoryChartPainter::plotFrame(bounds, content.yAxis)));
        }
        ASSERT_FALSE(xAxis.isEmpty());
        // The newest tick's label must already be the expected one before dateLabels moves it, so
        // the later check is about placement, not text.
        ASSERT_EQ(xAxis.constLast().label, c.newest);
        const auto labels = HistoryChartPainter::dateLabels(*geometry, xAxis);
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(labels.constLast().text, c.newest);
        const QRectF &frame = geometry->plotFrame();
        // Every label must sit within the frame horizontally and end strictly before the next one
        // begins, so labels keep axis order and never touch.
        for (qsizetype i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(labels[i].text.toStdString());
            EXPECT_LE(labels[i].box.right(), frame.right());
            EXPECT_GE(labels[i].box.left(), frame.left());
            if (i > 0) {
                EXPECT_LT(labels[i - 1].box.right(), labels[i].box.left());
            }
        }
        // Only a label that the moved one would cover goes.
        EXPECT_GE(labels.size(), xAxis.size() - 1);
    }
}
