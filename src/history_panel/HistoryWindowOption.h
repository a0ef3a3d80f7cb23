#pragma once

#include "history/HistoryRecords.h"
#include "quota/QuotaTypes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// One quota window the panel can show.
struct HistoryWindowOption
{
    ProviderBrand provider = ProviderBrand::codex;
    // The window id of the live reading and of the records.
    QString id;
    QString name;
    std::optional<double> duration;

    bool operator==(const HistoryWindowOption &) const = default;
};

namespace HistoryWindowOptions {

// `known` updated with every window the store knows of: live windows first,
// then the records, then the reset history, each later source winning for a
// window's name and length. Known windows keep their place; new ones go to
// the end; none is ever removed.
QList<HistoryWindowOption> remembered(const QList<HistoryWindowOption> &known,
                                      const QMap<ProviderBrand, QList<QuotaWindow>> &liveWindows,
                                      const QList<UsageHistoryRecord> &records,
                                      const QList<HistoryResetRecord> &resetHistory);

// The options of one provider, shortest window first, windows without a
// length last, ties by id. The name never moves an option.
QList<HistoryWindowOption> forProvider(const QList<HistoryWindowOption> &known, ProviderBrand provider);

// `windowID` when the provider has that window, else its first window, else "".
QString effectiveID(const QList<HistoryWindowOption> &options, const QString &windowID);

// The window's label: its name with "5小时" spaced as "5 小时"; an unnamed
// window of about five hours or a week gets a fixed name; otherwise "".
QString label(const QString &name, std::optional<double> duration);

} // namespace HistoryWindowOptions
