/*
 * Implements the panel's geometry as pure functions. screenIndexFor picks the screen for a
 * rectangle, by overlap first and by centre distance otherwise. fittedToScreens, frameForHeight
 * and frameAfterScreensChanged build on it, and constrained pulls a rectangle into a screen.
 * rectText and rectFromText turn frames into text and back. PanelTransition turns elapsed time
 * into fade progress, eases it and yields the two windows' opacities.
 */
#include "app/PanelGeometry.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

double overlapArea(const QRectF &a, const QRectF &b)
{
    // Zero when the rectangles are apart or only touch. For (0,0,10,10) and (5,5,10,10) the
    // overlap is 5 × 5 = 25.
    const double width = std::max(0.0, std::min(a.right(), b.right()) - std::max(a.left(), b.left()));
    const double height = std::max(0.0, std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()));
    return width * height;
}

double squaredDistance(QPointF a, QPointF b)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

QString number(double value)
{
    // The shortest text that reads back to the same double, so a stored frame round-trips exactly.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

double PanelGeometry::quotaWidth(bool compact)
{
    return compact ? compactWidth : regularWidth;
}

std::optional<double> PanelGeometry::naturalHeightFor(double reported)
{
    if (!std::isfinite(reported) || reported <= 0)
        return std::nullopt;
    // Rounds up, then raises to the floor: 120.2 gives 121, and 50 gives 116.
    return std::max(std::ceil(reported), minimumHeight);
}

std::optional<qsizetype> PanelGeometry::screenIndexFor(const QRectF &rect, const QList<QRectF> &screens)
{
    if (screens.isEmpty())
        return std::nullopt;
    qsizetype best = 0;
    double bestArea = overlapArea(rect, screens.at(0));
    for (qsizetype i = 1; i < screens.size(); ++i) {
        const double area = overlapArea(rect, screens.at(i));
        // The strict comparison keeps the earlier screen when two overlap equally.
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    // A zero-size rectangle, or one that only touches a screen, has no area here and falls through
    // to the centre distance.
    if (bestArea > 0)
        return best;

    best = 0;
    double bestDistance = squaredDistance(rect.center(), screens.at(0).center());
    for (qsizetype i = 1; i < screens.size(); ++i) {
        const double distance = squaredDistance(rect.center(), screens.at(i).center());
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

QRectF PanelGeometry::constrained(const QRectF &rect, const QRectF &bounds)
{
    const double width = std::min(rect.width(), bounds.width());
    const double height = std::min(rect.height(), bounds.height());
    // For bounds 0…100 and width 40: x 80 becomes min(80, 60) = 60. x −20 becomes 0. A rectangle
    // wider than the bounds takes their width and starts at their left.
    const double x = std::min(std::max(rect.left(), bounds.left()), bounds.right() - width);
    const double y = std::min(std::max(rect.top(), bounds.top()), bounds.bottom() - height);
    return {x, y, width, height};
}

QRectF PanelGeometry::fittedToScreens(const QRectF &rect, const QList<QRectF> &screens)
{
    const std::optional<qsizetype> screen = screenIndexFor(rect, screens);
    return screen ? constrained(rect, screens.at(*screen)) : rect;
}

QRectF PanelGeometry::defaultFrame(const QRectF &available, QSizeF size)
{
    // On an available area (0,0,1920,1080) a 340 × 176 panel lands at x = 1920 − 340 − 12 = 1568,
    // y = 24.
    return {available.right() - size.width() - rightMargin, available.top() + topMargin, size.width(), size.height()};
}

QRectF PanelGeometry::keepTopRight(const QRectF &frame, QSizeF size)
{
    return {frame.right() - size.width(), frame.top(), size.width(), size.height()};
}

QRectF PanelGeometry::resizedKeepingEdge(const QRectF &frame, QSizeF size, ScreenEdge edge)
{
    double x = frame.left();
    // The left edge keeps x as it is. At the top, shrinking from 340 to 320 moves x right by 10,
    // so the centre stays put.
    if (edge == ScreenEdge::right)
        x = frame.left() + (frame.width() - size.width());
    else if (edge == ScreenEdge::top)
        x = frame.left() + (frame.width() - size.width()) / 2;
    return {x, frame.top(), size.width(), size.height()};
}

std::optional<QRectF> PanelGeometry::frameForHeight(const QRectF &frame, double naturalHeight, bool compact,
                                                    ScreenEdge edge, const QList<QRectF> &screens)
{
    // Without screens the height is not capped and the width stays the quota width.
    double maximumHeight = naturalHeight;
    double width = quotaWidth(compact);
    if (const std::optional<qsizetype> screen = screenIndexFor(frame, screens)) {
        maximumHeight = screens.at(*screen).height();
        width = std::min(width, screens.at(*screen).width());
    }
    const double height = std::min(naturalHeight, maximumHeight);
    // Width is compared exactly and height within half a point: 200.3 against 200 at the same
    // width gives nothing.
    if (std::abs(frame.height() - height) <= 0.5 && frame.width() == width)
        return std::nullopt;
    return resizedKeepingEdge(frame, {width, height}, edge);
}

QRectF PanelGeometry::frameAfterScreensChanged(const QRectF &frame, QSizeF contentSize, const QList<QRectF> &screens)
{
    const std::optional<qsizetype> screen = screenIndexFor(frame, screens);
    if (!screen)
        return frame;
    const QRectF &visible = screens.at(*screen);
    // Only the size is capped to the screen here; left and top are kept as they are.
    return {frame.left(), frame.top(), std::min(contentSize.width(), visible.width()),
            std::min(contentSize.height(), visible.height())};
}

QRectF PanelGeometry::frameForView(const QRectF &frame, QSizeF size, ScreenEdge edge, const QList<QRectF> &screens)
{
    double x = frame.left();
    if (edge == ScreenEdge::right)
        x = frame.right() - size.width();
    else if (edge == ScreenEdge::top)
        x = frame.center().x() - size.width() / 2;
    // Fitting comes after the edge-facing side is placed, so the result can still shift to stay on
    // the screen.
    return fittedToScreens({x, frame.top(), size.width(), size.height()}, screens);
}

QString PanelGeometry::rectText(const QRectF &rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

std::optional<QRectF> PanelGeometry::rectFromText(const QString &text)
{
    // Each number is any run without commas, braces or white space; whether it is a number is
    // decided below.
    static const QRegularExpression form(QStringLiteral(R"(^\s*\{\s*\{\s*([^,{}\s]+)\s*,\s*([^,{}\s]+)\s*\}\s*,)"
                                                        R"(\s*\{\s*([^,{}\s]+)\s*,\s*([^,{}\s]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // The C locale reads a dot as the decimal point whatever the user's locale, the same form
        // rectText writes.
        values[i] = QLocale::c().toDouble(match.captured(i + 1), &ok);
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    // Negative positions are allowed, but a zero or negative width or height is rejected.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRectF(values[0], values[1], values[2], values[3]);
}

double PanelTransition::progress(double elapsed)
{
    if (!std::isfinite(elapsed))
        return elapsed > 0 ? 1.0 : 0.0;
    // 0.05 s gives 0.25, and anything at or past 0.2 s gives 1.
    return std::clamp(elapsed / duration, 0.0, 1.0);
}

double PanelTransition::smoothstep(double t)
{
    // t = 0.25 gives 0.0625 × 2.5 = 0.15625, and t = 0.5 gives 0.5; the ends stay at 0 and 1.
    return t * t * (3 - 2 * t);
}

PanelTransition::Alphas PanelTransition::step(double startAlpha, double otherAlpha, double p)
{
    // The target rises from startAlpha to 1 while the other falls to 0. With start 0.4, other 1
    // and p 0.5 this gives 0.7 and 0.5.
    return {startAlpha + (1 - startAlpha) * p, (1 - p) * otherAlpha};
}
