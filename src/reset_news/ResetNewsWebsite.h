#pragma once

#include <QString>
#include <QUrl>

// The public reset-status website. The program reads its status document and
// links its page from one origin; tests hand the client a local origin instead.
namespace ResetNewsWebsite {

inline QString origin()
{
    return QStringLiteral("https://reset-status.kavelin.app");
}

// Names the website where a forecast carries no source name of its own.
inline QString hostName()
{
    return QUrl(origin()).host();
}

inline QString statusPath()
{
    return QStringLiteral("/api/v1/status");
}

// The page the panel opens and names as the source of the news.
inline QUrl pageURL()
{
    return QUrl(origin() + QStringLiteral("/zh-CN"));
}

} // namespace ResetNewsWebsite
