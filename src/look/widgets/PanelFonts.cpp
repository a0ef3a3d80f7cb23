#include "look/widgets/PanelFonts.h"

#include <QApplication>

namespace PanelFonts {

QStringList families()
{
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")};
}

void useApplicationFaces()
{
    QFont font = QApplication::font();
    font.setFamilies(families());
    // Without a class name this also drops the fonts a platform theme gave
    // to menus and tooltips, so that they take these faces too.
    QApplication::setFont(font);
}

QFont font(int pointSize, QFont::Weight weight, Digits)
{
    QFont font = QApplication::font();
    font.setFamilies(families());
    font.setPixelSize(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace PanelFonts
