/*
 * Collects the quota windows the panel can offer, and chooses and labels one of them. remembered
 * gathers windows from live data, records and reset history, keyed by provider and id, with later
 * sources overwriting earlier ones, then merges them into the known list. forProvider filters one
 * provider's windows and orders them by length. effectiveID keeps a requested id only while it is
 * offered, and label gives a display name.
 */
#include "history_panel/HistoryWindowOption.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString keyOf(ProviderBrand provider, const QString &id)
{
    // The key joins provider and id, so equal ids from two providers stay separate windows.
    return rawValue(provider) + QLatin1Char(':') + id;
}

bool isAbout(double duration, double seconds)
{
    // A length counts as a given one within a minute either way. For example, 17990 seconds still
    // matches five hours.
    return std::fabs(duration - seconds) < 60.0;
}

} // namespace

QList<HistoryWindowOption> HistoryWindowOptions::remembered(const QList<HistoryWindowOption> &known,
                                                            const QMap<ProviderBrand, QList<QuotaWindow>> &liveWindows,
                                                            const QList<UsageHistoryRecord> &records,
                                                            const QList<HistoryResetRecord> &resetHistory)
{
    // Insertion order decides where new windows land; readers sort them anyway.
    QList<HistoryWindowOption> found;
    QHash<QString, qsizetype> indexByKey;
    // Storing a key again replaces the option in its first slot. Each key keeps its first position
    // but the data of its last occurrence, so reset history wins over records, and records over
    // live windows.
    const auto store = [&](HistoryWindowOption option) {
        const QString key = keyOf(option.provider, option.id);
        const auto existing = indexByKey.constFind(key);
        if (existing != indexByKey.constEnd()) {
            found[*existing] = std::move(option);
        } else {
            indexByKey.insert(key, found.size());
            found.append(std::move(option));
        }
    };
    for (auto it = liveWindows.cbegin(); it != liveWindows.cend(); ++it) {
        for (const auto &window : it.value())
            store({it.key(), window.id, window.name, window.durationSeconds});
    }
    for (const auto &record : records)
        store({record.provider, record.windowID, record.windowName, record.durationSeconds});
    for (const auto &record : resetHistory)
        store({record.provider, record.windowID, record.windowName, record.durationSeconds});

    // Known windows keep their places and take the found data. New windows are appended, and known
    // windows not found again stay as they were.
    QList<HistoryWindowOption> updated = known;
    for (auto &option : found) {
        const auto same = std::find_if(updated.begin(), updated.end(), [&](const HistoryWindowOption &held) {
            return held.provider == option.provider && held.id == option.id;
        });
        if (same != updated.end())
            *same = std::move(option);
        else
            updated.append(std::move(option));
    }
    return updated;
}

QList<HistoryWindowOption> HistoryWindowOptions::forProvider(const QList<HistoryWindowOption> &known,
                                                             ProviderBrand provider)
{
    QList<HistoryWindowOption> options;
    for (const auto &option : known) {
        if (option.provider == provider)
            options.append(option);
    }
    // A window without a usable length sorts after every window with one.
    const auto length = [](const HistoryWindowOption &option) {
        if (!option.duration || !std::isfinite(*option.duration))
            return std::numeric_limits<double>::max();
        return *option.duration;
    };
    std::stable_sort(options.begin(), options.end(), [&](const HistoryWindowOption &a, const HistoryWindowOption &b) {
        // Equal lengths fall back to the id, and stable_sort keeps fully equal options in list
        // order.
        if (length(a) != length(b))
            return length(a) < length(b);
        // Code points, not UTF-16 units: the same for the ASCII ids the providers use.
        return a.id.toUcs4() < b.id.toUcs4();
    });
    return options;
}

QString HistoryWindowOptions::effectiveID(const QList<HistoryWindowOption> &options, const QString &windowID)
{
    for (const auto &option : options) {
        if (option.id == windowID)
            return windowID;
    }
    // A requested id that is not offered falls back to the first option. When nothing is offered,
    // the result is an empty id.
    return options.isEmpty() ? QString() : options.constFirst().id;
}

QString HistoryWindowOptions::label(const QString &name, std::optional<double> duration)
{
    if (!name.isEmpty()) {
        QString spaced = name;
        // A given name wins over the length. Any 5小时 in it gets a space before 小时.
        return spaced.replace(QStringLiteral("5小时"), QStringLiteral("5 小时"));
    }
    if (duration && isAbout(*duration, 18000.0))
        return QStringLiteral("5 小时额度");
    if (duration && isAbout(*duration, 604800.0))
        return QStringLiteral("每周额度");
    // With no name and a length matching neither quota, the label is empty.
    return {};
}
