#include "look/widgets/PanelFonts.h"

#include <QApplication>

namespace PanelFonts {

QFont font(int pointSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace PanelFonts
