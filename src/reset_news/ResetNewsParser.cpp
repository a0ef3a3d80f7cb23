/*
 * Validates the reset-status website's v1 status document and turns it into a ResetNewsState. The
 * state has a headline from the latest reset, detail lines about an announcement and a watch, and
 * at most one reset reference for drawing. Failing a top-level check rejects the whole document.
 * Below that level, an event, watch or field that fails a check is only left out. prediction picks
 * the reference, preferring a scheduled announcement over a current watch; both give way to a
 * regular reset recorded after them. Every time is judged against `at`.
 */
#include "reset_news/ResetNewsParser.h"

#include "platform/Rfc3339.h"
#include "platform/WidgetDateFormatter.h"
#include "quota/QuotaParser.h"
#include "reset_news/ResetNewsWebsite.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace {

// Nothing may lie more than a leap year ahead of its announcement.
constexpr double maximumSpanSeconds = 31622400.0;
// Applied at generated_at only: a document may claim to be generated up to 300 seconds after `at`.
constexpr double generatedAtTolerance = 300.0;
constexpr double watchOverrunTolerance = 3600.0;
const QString labelPattern = QStringLiteral("MM/dd HH:mm");

std::optional<QJsonObject> objectMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// Passes an absent parent through as absence, so chains of lookups need no checks in between.
std::optional<QJsonObject> objectMember(const std::optional<QJsonObject> &object, const char *key)
{
    return object ? objectMember(*object, key) : std::nullopt;
}

// A member's text, or the empty text when it is missing or of another type.
QString textMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

std::optional<Date> dateMember(const QJsonObject &object, const char *key)
{
    return ResetNewsParser::date(object.value(QLatin1String(key)));
}

bool isRegular(const QJsonObject &event)
{
    return textMember(event, "reset_type") == QLatin1String("regular");
}

bool hasWatchLevel(const QJsonObject &watch)
{
    const QString level = textMember(watch, "level");
    return level == QLatin1String("elevated") || level == QLatin1String("strong");
}

// A whole percentage between 0 and 100; anything else is unusable.
std::optional<double> usablePercent(const QJsonObject &watch)
{
    const std::optional<double> percent = QuotaParser::number(watch.value(QLatin1String("reset_chance_percent")));
    // Example: 42 is accepted, while 42.5, −1 and 101 are rejected.
    if (!percent || *percent < 0.0 || *percent > 100.0 || *percent != std::round(*percent))
        return std::nullopt;
    return percent;
}

// The watch has begun, has not ended and comes from a trusted source.
bool isCurrentWatch(const QJsonObject &watch, Date at)
{
    if (!hasWatchLevel(watch) || !ResetNewsParser::validSource(watch, true))
        return false;
    const std::optional<Date> start = dateMember(watch, "observed_at");
    const std::optional<Date> end = dateMember(watch, "expires_at");
    // The start is inclusive and the end exclusive. A watch observed exactly at `at` counts, but
    // one expiring at `at` does not.
    return start && !(*start > at) && end && *end > at;
}

// The latest regular reset's date, which supersedes what was announced or
// forecast before it. A banked grant supersedes nothing.
std::optional<Date> latestRegularReset(const QJsonObject &data, Date at)
{
    const std::optional<QJsonObject> latest = objectMember(data, "latest_reset");
    // A banked latest reset yields nothing here, so it never suppresses an announcement or watch.
    if (!latest || !isRegular(*latest))
        return std::nullopt;
    return ResetNewsParser::eventDate(latest, at, true);
}

QString percentText(double percent)
{
    // Callers pass a value usablePercent accepted, which is whole and within 0 to 100.
    return QString::number(checkedIntegerCast<qint64>(percent).value_or(0));
}

} // namespace

std::optional<Date> ResetNewsParser::date(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return Rfc3339::parse(value.toString());
}

std::optional<double> ResetNewsParser::forecastSpan(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // The length is capped in UTF-8 bytes before the pattern runs.
    if (text.toUtf8().size() > 80)
        return std::nullopt;
    // Example: "within 2 hours" gives 2 × 3600 = 7200. "Within 1.5d" gives 129600. "within 0 m"
    // matches but is refused below as not positive.
    const QRegularExpression pattern(
        QStringLiteral("^within\\s+([0-9]+(?:\\.[0-9]+)?)\\s*(m|mins?|minutes?|h|hrs?|hours?|d|days?)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double amount = match.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // The unit's first letter decides, since the alternatives start with m, h or d.
    const QChar unit = match.captured(2).toLower().at(0);
    const double unitSeconds = unit == u'd' ? 86400.0 : unit == u'h' ? 3600.0 : 60.0;
    const double span = amount * unitSeconds;
    if (!std::isfinite(span) || span <= 0.0 || span >= maximumSpanSeconds)
        return std::nullopt;
    return span;
}

std::optional<Date> ResetNewsParser::eventDate(const std::optional<QJsonObject> &event, Date at, bool allowObserved)
{
    if (!event || event->isEmpty())
        return std::nullopt;
    const QJsonValue id = event->value(QLatin1String("id"));
    // The id must be a non-blank string; its value is not used further.
    if (!id.isString() || id.toString().trimmed().isEmpty())
        return std::nullopt;
    const QString resetType = textMember(*event, "reset_type");
    if (resetType != QLatin1String("regular") && resetType != QLatin1String("banked"))
        return std::nullopt;
    const std::optional<Date> announcedAt = dateMember(*event, "announced_at");
    // An announcement dated after `at` is not yet believed.
    if (!announcedAt || *announcedAt > at)
        return std::nullopt;
    if (!validSource(*event, allowObserved))
        return std::nullopt;
    return announcedAt;
}

std::optional<WebsiteResetReference> ResetNewsParser::scheduledPrediction(const std::optional<QJsonObject> &data,
                                                                          Date at)
{
    const std::optional<QJsonObject> scheduled = objectMember(data, "scheduled_reset");
    if (!scheduled || textMember(*scheduled, "status") != QLatin1String("scheduled") || !isRegular(*scheduled))
        return std::nullopt;
    // Only a status post of the author counts as an announcement.
    const std::optional<Date> announcedAt = eventDate(scheduled, at, false);
    if (!announcedAt)
        return std::nullopt;
    const std::optional<Date> scheduledFor = dateMember(*scheduled, "scheduled_for");
    // The target must be after `at`, after the announcement, and less than 366 days past the
    // announcement.
    if (!scheduledFor || !(*scheduledFor > at) || !(*scheduledFor > *announcedAt)
        || !(scheduledFor->timeIntervalSince(*announcedAt) < maximumSpanSeconds))
        return std::nullopt;
    const std::optional<Date> latest = latestRegularReset(*data, at);
    // A regular reset announced after this announcement means it was already carried out or
    // replaced.
    if (latest && *latest > *announcedAt)
        return std::nullopt;
    return WebsiteResetReference(*announcedAt, *scheduledFor, *scheduledFor, *scheduledFor,
                                 WebsiteResetReference::TargetKind::deadline);
}

std::optional<WebsiteResetReference> ResetNewsParser::prediction(const std::optional<QJsonObject> &data, Date at)
{
    if (std::optional<WebsiteResetReference> announced = scheduledPrediction(data, at))
        return announced;
    const std::optional<QJsonObject> watch = objectMember(data, "active_watch");
    // These repeat isCurrentWatch's checks one by one, then add the forecast window checks that it
    // lacks.
    if (!watch || !hasWatchLevel(*watch) || !validSource(*watch, true))
        return std::nullopt;
    const std::optional<Date> start = dateMember(*watch, "observed_at");
    if (!start || *start > at)
        return std::nullopt;
    const std::optional<Date> end = dateMember(*watch, "expires_at");
    if (!end || !(*end > at))
        return std::nullopt;
    const std::optional<double> span = forecastSpan(watch->value(QLatin1String("forecast_window")));
    if (!span)
        return std::nullopt;
    // A watch lasting more than an hour beyond its own window is not believed.
    if (!(*end > *start) || end->timeIntervalSince(*start) > *span + watchOverrunTolerance)
        return std::nullopt;
    const std::optional<Date> latest = latestRegularReset(*data, at);
    // Unlike an announcement, a watch is also superseded by a reset at its very start.
    if (latest && *latest >= *start)
        return std::nullopt;
    return WebsiteResetReference(*start, *end, *start, *end, WebsiteResetReference::TargetKind::forecastWindow,
                                 usablePercent(*watch));
}

std::optional<ResetNewsState> ResetNewsParser::parse(const QJsonObject &status, Date at, std::optional<Date> expiresAt,
                                                     bool sourceIsStale, const QTimeZone &timeZone)
{
    const std::optional<QJsonObject> data = objectMember(status, "data");
    const std::optional<QJsonObject> meta = objectMember(status, "meta");
    if (!data || !meta)
        return std::nullopt;
    const QJsonValue apiVersion = meta->value(QLatin1String("api_version"));
    if (!apiVersion.isString() || apiVersion.toString() != QLatin1String("v1"))
        return std::nullopt;
    const std::optional<Date> generatedAt = dateMember(*meta, "generated_at");
    // The first failed check returns nothing and discards the whole document.
    if (!generatedAt || *generatedAt > at.addingSeconds(generatedAtTolerance))
        return std::nullopt;
    if (!objectMember(*data, "stats"))
        return std::nullopt;
    for (const char *key : {"latest_reset", "scheduled_reset", "active_watch"}) {
        const QJsonValue member = data->value(QLatin1String(key));
        if (!member.isNull() && !member.isObject())
            return std::nullopt; // also a missing member, which reads as undefined
    }

    ResetNewsState state;
    state.sourceURL = ResetNewsWebsite::pageURL();
    state.updatedAt = generatedAt;
    state.isLoading = false;
    state.expiresAt = expiresAt;
    state.sourceIsStale = sourceIsStale;
    QStringList lines;

    const std::optional<QJsonObject> latest = objectMember(*data, "latest_reset");
    // Observed sources are allowed here, unlike for announcements.
    if (const std::optional<Date> latestAt = eventDate(latest, at, true)) {
        QString label;
        // A banked grant gets its own label and a note that it must be used by hand. An observed
        // source and a recorded reset get different labels.
        if (textMember(*latest, "reset_type") == QLatin1String("banked")) {
            label = QStringLiteral("网站记录备用重置额度发放");
            lines.append(QStringLiteral("备用重置额度需要手动使用；发放不会立即恢复本账户用量。"));
        } else if (objectMember(*latest, "source").value_or(QJsonObject()).value(QLatin1String("type"))
                   == QLatin1String("observed")) {
            label = QStringLiteral("网站观察到全局重置");
        } else {
            label = QStringLiteral("网站记录全局重置");
        }
        state.headline
            = label + QStringLiteral(" · ") + WidgetDateFormatter::formatted(*latestAt, labelPattern, timeZone);
    } else {
        state.headline = QStringLiteral("尚无可核验的公共重置记录");
    }

    // A stale answer or a passed expiry suppresses the reference, which also makes the hidden-bar
    // line appear below.
    if (!sourceIsStale && (!expiresAt || *expiresAt > at))
        state.reference = prediction(data, at);

    const std::optional<QJsonObject> scheduled = objectMember(*data, "scheduled_reset");
    // Unlike scheduledPrediction, this does not require a regular type, so a banked announcement
    // gets its own line.
    if (scheduled && textMember(*scheduled, "status") == QLatin1String("scheduled")
        && eventDate(scheduled, at, false)) {
        const std::optional<Date> scheduledFor = dateMember(*scheduled, "scheduled_for");
        if (textMember(*scheduled, "reset_type") == QLatin1String("banked"))
            lines.append(QStringLiteral("网站记录备用重置额度发放公告；需要手动使用。"));
        else if (!scheduledFor)
            lines.append(QStringLiteral("网站有重置公告，但未给出明确时间。"));
        else if (*scheduledFor > at)
            lines.append(QStringLiteral("网站公告目标：")
                         + WidgetDateFormatter::formatted(*scheduledFor, labelPattern, timeZone)
                         + QStringLiteral(" · 执行待确认"));
        else
            lines.append(QStringLiteral("网站公告目标已到 · 尚未确认执行"));
    }

    const std::optional<QJsonObject> watch = objectMember(*data, "active_watch");
    // The forecast window is not checked here, so a watch can show a line while prediction yields
    // no reference.
    if (watch && isCurrentWatch(*watch, at)) {
        if (const std::optional<double> percent = usablePercent(*watch))
            lines.append(QStringLiteral("网站估计概率：") + percentText(*percent)
                         + QStringLiteral("% · 不代表确定重置时间"));
        else
            lines.append(QStringLiteral("网站有重置预测信号 · 尚无明确重置时间"));
    }

    if (!state.reference)
        lines.append(QStringLiteral("网站未提供当前可用的明确重置时间，额外时间条已隐藏。"));
    // Lines keep the order in which they were added: banked note, announcement, watch, missing
    // reference.
    state.detail = lines.join(QLatin1Char('\n'));
    return state;
}
