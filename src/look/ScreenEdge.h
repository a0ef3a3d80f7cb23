#pragma once

#include <QString>
#include <optional>

// The screen edge the edge widget belongs to. Stored by the raw texts
// "left", "right" and "top".
enum class ScreenEdge {
    left,
    right,
    top,
};

std::optional<ScreenEdge> screenEdgeFromText(const QString &text);
QString screenEdgeText(ScreenEdge edge);
