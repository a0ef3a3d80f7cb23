#pragma once

#include "history/HistoryReadOptions.h"
#include "history/HistoryRecords.h"
#include "platform/Date.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>

// Every detected usage reset a second time, one row per line of the monthly
// files "resets-%04d-%02d.jsonl", with the small index
// "reset-history-index.json". One instance per recorder; the static read
// serves the reset list on a background task. All file work happens under
// one process-wide recursive lock.
class ResetHistoryArchive final
{
public:
    // Loads the archive. A damaged index is rebuilt from the valid rows
    // (see recoveredDamagedIndex) instead of failing for good.
    explicit ResetHistoryArchive(const QString &directory);

    // Writes the rows not archived yet; returns how many were written.
    int append(const QList<HistoryResetRecord> &rows);
    // The newest archived row of every window.
    const QList<HistoryResetRecord> &latest() const { return m_latest; }

    // Deletion before a date, around the recorder's own rewrite of the usage files.
    void prepareRemoval(Date before);
    void finishRemoval(Date before);

    // True once after the index had to be rebuilt; the caller tells the user.
    bool takeRecoveredDamagedIndex();

    // Every archived reset of the folder, oldest first; migrates the reset
    // events of the usage records once, walking them as `options` say.
    static QList<HistoryResetRecord> read(const QString &directory, const HistoryReadOptions &options = {});

    static std::recursive_mutex &lock();
    static qint64 cleanupGeneration(const QString &directory);
    static bool isMonthlyFilename(QStringView name);
    static QString filename(Date date);
    static bool valid(const HistoryResetRecord &row);
    static QString identity(const HistoryResetRecord &row);
    // The reset row of one usage-drop event of a usage record.
    static HistoryResetRecord rowFor(const UsageHistoryRecord &record, const HistoryResetEvent &event);

    struct Index
    {
        qint64 version = 1;
        bool migrationCompleted = false;
        std::optional<Date> deletedBefore;
    };
    static constexpr qsizetype lineLimit = 16384;

private:
    void reload();

    static Index index(const QString &directory);
    static void save(const Index &index, const QString &directory);
    static void appendRows(const QList<HistoryResetRecord> &rows, const QString &directory);
    static QStringList files(const QString &directory);
    static void refuseLink(const QString &path);
    static void stream(const QString &path, const std::function<void(const HistoryResetRecord &)> &consume);
    static QList<HistoryResetRecord> readIndependent(const QString &directory);
    static QList<HistoryResetRecord> latestRows(const QList<HistoryResetRecord> &rows);
    static void rebuildDamagedIndex(const QString &directory);
    // True when reading the index failed on damage that a rebuild may repair.
    static bool isRepairableDamage(const std::exception &error, const QString &directory);
    static QHash<QString, qint64> &generations();

    QString m_directory;
    QSet<QUuid> m_knownIDs;
    QSet<QString> m_knownEvents;
    QList<HistoryResetRecord> m_latest;
    bool m_recoveredDamagedIndex = false;
};
