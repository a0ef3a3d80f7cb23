#include "look/widgets/PanelFonts.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>

namespace {

// Both ship with the program's dependencies and have equal-width digits.
const QStringList tabularFallbacks {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")};

bool hasTabularDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    }
    return true;
}

} // namespace

namespace PanelFonts {

QFont font(int pointSize, QFont::Weight weight, Digits digits)
{
    QFont font = QApplication::font();
    font.setPixelSize(pointSize);
    font.setWeight(weight);
    if (digits == Digits::tabular) {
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

} // namespace PanelFonts
