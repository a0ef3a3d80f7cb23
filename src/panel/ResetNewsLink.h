#pragma once

#include "platform/Date.h"
#include "reset_news/ResetNewsState.h"

#include <QString>
#include <QTimeZone>
#include <QUrl>

// The globe link of the panel's news controls, decided without a display.
namespace ResetNewsLink {

// Only the website's own pages over https are opened from the panel: the
// source address comes from the website's answer, and the panel opens no
// other site or scheme on its word.
bool isOpenable(const QUrl &url);

// The news's source page when it may be opened, else the website's Chinese page.
QUrl destination(const ResetNewsState &state);

// The globe's hover text: where it leads, when the news was updated, a sync
// under way, the news's message and, once the snapshot is out of date, a note.
QString websiteTooltip(const ResetNewsState &state, Date now, const QTimeZone &timeZone = QTimeZone::systemTimeZone());

} // namespace ResetNewsLink
