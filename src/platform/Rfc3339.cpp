/*
 * Parses by narrowing the text to ASCII bytes for parseSeconds, and formats through the date's
 * QDateTime, giving an empty string when it has none.
 */
#include "platform/Rfc3339.h"

#include "platform/hook/Rfc3339Seconds.h"

#include <string>

std::optional<Date> Rfc3339::parse(QStringView text)
{
    std::string ascii;
    ascii.reserve(static_cast<size_t>(text.size()));
    // Each character is copied byte for byte, so a non-ASCII character is refused rather than cut
    // down to one byte.
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        ascii.push_back(static_cast<char>(c.unicode()));
    }
    const auto seconds = parseSeconds(ascii);
    if (!seconds)
        return std::nullopt;
    return Date(*seconds);
}

QString Rfc3339::format(Date date)
{
    const auto dateTime = date.toDateTime();
    if (!dateTime)
        return QString();
    return dateTime->toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'");
}
