/*
 * Converts screen edges to and from their stored texts. A text must match exactly, case included,
 * and anything else gives nothing.
 */
#include "look/ScreenEdge.h"

std::optional<ScreenEdge> screenEdgeFromText(const QString &text)
{
    if (text == QLatin1String("left"))
        return ScreenEdge::left;
    if (text == QLatin1String("right"))
        return ScreenEdge::right;
    if (text == QLatin1String("top"))
        return ScreenEdge::top;
    return std::nullopt;
}

QString screenEdgeText(ScreenEdge edge)
{
    switch (edge) {
    case ScreenEdge::left:
        return QStringLiteral("left");
    case ScreenEdge::right:
        return QStringLiteral("right");
    case ScreenEdge::top:
        break;
    }
    // Reached for top and for any value outside the three named edges.
    return QStringLiteral("top");
}
