/*
 * Builds the history view's fonts from the application font and resolves HistoryColor values
 * against a palette. font() asks whether a family has equal-width digits only once per family,
 * caching the answer in a static hash. When the answer is no, it puts fallback families ahead of
 * the font's own.
 */
#include "history_panel/widgets/HistoryViewStyle.h"

#include "look/widgets/PaletteColors.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>

namespace {

// Both ship with the program's dependencies and have equal-width digits.
const QStringList tabularFallbacks {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")};

} // namespace

QColor HistoryViewStyle::color(const HistoryColor &color, const QPalette &palette)
{
    QColor resolved;
    if (const auto *paletteColor = std::get_if<PaletteColor>(&color.source))
        resolved = Color::resolved(*paletteColor, palette);
    else if (std::get<HistoryTextColor>(color.source) == HistoryTextColor::secondary)
        resolved = Color::secondaryLabel(palette);
    else
        resolved = Color::label(palette);
    // Opacity is clamped to 0…1 and multiplies the existing alpha: alpha 0.8 with opacity 0.5
    // gives 0.4, and an opacity of 1.5 acts as 1.
    resolved.setAlphaF(static_cast<float>(resolved.alphaF() * std::clamp(color.opacity, 0.0, 1.0)));
    return resolved;
}

bool HistoryViewStyle::hasTabularDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        // Each of the digits 1 to 9 is compared with the advance of '0', and the first mismatch
        // returns false.
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    }
    return true;
}

QFont HistoryViewStyle::font(int size, QFont::Weight weight, bool tabularDigits)
{
    QFont font = QApplication::font();
    // A pixel size, so `size` is in the widget's logical pixels.
    font.setPixelSize(size);
    font.setWeight(weight);
    if (tabularDigits) {
        // Asked once per family: the answer does not change while the program runs.
        static QHash<QString, bool> tabular;
        const QString family = font.family();
        auto known = tabular.constFind(family);
        if (known == tabular.cend())
            known = tabular.insert(family, hasTabularDigits(font));
        if (!*known)
            font.setFamilies(tabularFallbacks + font.families());
    }
    return font;
}
