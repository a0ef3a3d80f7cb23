// The program writes in faces it chooses itself, whatever the locale: ctest
// runs this file once more under a C, an English and a Chinese locale.
#include "look/widgets/PanelFonts.h"
#include "look/widgets/TintedText.h"
#include "panel/widgets/RatioRow.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The one family every panel font must resolve to, and the one every glyph run of the sample text
// must be drawn in.
const QString chineseFace = QStringLiteral("Noto Sans CJK SC");

// The faces each run of `text` is drawn in.
QStringList facesOf(const QString &text, const QFont &font)
{
    // Lays the text out as a single line so that it has glyph runs. Each run reports the raw font
    // it was actually drawn in, so a fallback face for some characters appears as an extra entry.
    // Repeated faces are kept, one entry per run.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun &run : layout.glyphRuns())
        faces.append(run.rawFont().familyName());
    return faces;
}

} // namespace

TEST(PanelFacesTest, HanAndFiguresAreWrittenInTheSimplifiedChineseFace)
{
    // The four cases that read the application, label, menu and tooltip defaults can only pass if
    // this call has already changed the application-wide fonts.
    PanelFonts::useApplicationFaces();
    // Each font is built lazily inside the loop, after the faces are set up. A fresh label shows
    // the default font that a new widget would get.
    const struct
    {
        const char *name;
        std::function<QFont()> font;
    } cases[] = {
        {"panel text", [] { return PanelFonts::font(13); }},
        {"percentage", [] { return PanelFonts::font(15, QFont::DemiBold); }},
        {"equal-width digits", [] { return PanelFonts::font(14, QFont::Medium, PanelFonts::Digits::tabular); }},
        {"application", [] { return QApplication::font(); }},
        {"plain label", [] { return QLabel().font(); }},
        {"menu", [] { return QApplication::font("QMenu"); }},
        {"tooltip", [] { return QApplication::font("QTipLabel"); }},
    };
    // Han whose forms differ between the Chinese and the Japanese faces, a
    // full-width colon, Latin letters and figures.
    const QString text = QStringLiteral("来源：Codex 每周额度 重置 100%");
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const QFont font = row.font();
        // QFontInfo reports the family that was actually matched, not the one requested, so this
        // fails if the face cannot be found.
        EXPECT_EQ(QFontInfo(font).family(), chineseFace);
        const QStringList faces = facesOf(text, font);
        // Without this check, a layout with no runs would skip the inner loop and pass without
        // testing anything.
        ASSERT_FALSE(faces.isEmpty());
        for (const QString &face : faces)
            EXPECT_EQ(face, chineseFace) << "in " << faces.join(QStringLiteral(", ")).toStdString();
    }
}

TEST(PanelFacesTest, EveryDigitHasOneWidth)
{
    // No Digits::tabular is passed, so the figures must already share one width at each of the
    // three weights.
    for (const QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold}) {
        SCOPED_TRACE(weight);
        const QFontMetricsF metrics(PanelFonts::font(15, weight));
        // Each digit from 1 to 9 is compared against the advance of 0, so a single odd figure
        // fails and is named by the streamed digit.
        for (char digit = '1'; digit <= '9'; ++digit)
            EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), metrics.horizontalAdvance(QLatin1Char('0')))
                << digit;
    }
}

TEST(PanelFacesTest, RatioRowShowsEveryValueWholeInItsBox)
{
    // Values above 100 and values that round to 100 (99.6) both show 100%, which is the widest
    // text. A missing value shows a dash.
    const struct
    {
        const char *name;
        std::optional<double> remaining;
        QString text;
    } cases[] = {
        {"full", 100.0, QStringLiteral("100%")},
        {"past full", 140.0, QStringLiteral("100%")},
        {"rounded up to full", 99.6, QStringLiteral("100%")},
        {"two figures", 88.0, QStringLiteral("88%")},
        {"empty", 0.0, QStringLiteral("0%")},
        {"unknown", std::nullopt, QStringLiteral("—")},
    };
    // One row is reused for every case, so each setContent replaces the previous value in the same
    // 300 by 18 box.
    RatioRow row;
    row.resize(300, 18);
    for (const auto &value : cases) {
        SCOPED_TRACE(value.name);
        row.setContent({RatioGlyphKind::battery,
                        QStringLiteral("额度剩余"),
                        value.remaining,
                        QStringLiteral("尚未获取额度"),
                        Tint::primary(),
                        {},
                        {}});
        const TintedText *label = row.valueLabel();
        ASSERT_EQ(label->text(), value.text);
        // The value label keeps the same 45-pixel width for every text, from the dash to 100%.
        EXPECT_EQ(label->width(), 45);
        // The right-elided text equals the input only when the whole string fits the label's
        // width, so no value is cut off.
        EXPECT_EQ(label->fontMetrics().elidedText(value.text, Qt::ElideRight, label->width()), value.text);
    }
}
