// The chart and reset-list requests of UsageHistoryStore and the publishing
// of their answers; the reads themselves are UsageHistoryQueries'.

#include "history/UsageHistoryStore.h"

#include "history/UsageHistoryRecorder.h"
#include "history/UsageHistoryStoreRemoval.h"

void UsageHistoryStore::publishQueryAnswers()
{
    UsageHistoryQueries *queries = m_queries.get();
    // The loading flag is cleared on its own signal, apart from the answer and failure handlers.
    connect(queries, &UsageHistoryQueries::chartReadEnded, this, [this] { setIsLoading(false); });
    connect(queries, &UsageHistoryQueries::chartAnswered, this, [this](const QList<UsageHistoryRecord> &records) {
        showChart(records);
        refreshStorageSize();
    });
    connect(queries, &UsageHistoryQueries::chartReadFailed, this, [this](const QString &failure) {
        // A failed chart read empties the chart so that no records from an earlier range remain on
        // show.
        setRecords({});
        reportReadFailure(QStringLiteral("历史记录暂不可读：") + failure);
    });
    connect(queries, &UsageHistoryQueries::resetListReadEnded, this, [this] { setIsLoadingResetHistory(false); });
    connect(queries, &UsageHistoryQueries::resetListAnswered, this, [this](const QList<HistoryResetRecord> &rows) {
        setResetHistory(rows);
        refreshStorageSize();
    });
    // A failed reset-list read keeps the list already shown and only reports the text.
    connect(queries, &UsageHistoryQueries::resetListReadFailed, this,
            [this](const QString &failure) { reportReadFailure(QStringLiteral("重置历史暂不可读：") + failure); });
}

void UsageHistoryStore::refresh(Date start, Date end, std::optional<double> aggregationSeconds)
{
    // Demo mode answers at once from the demo records, and aggregationSeconds is not used.
    if (m_demoRecords) {
        setRecords(UsageHistoryQueries::demoChart(*m_demoRecords, start, end));
        setIsLoading(false);
        return;
    }
    // chart may answer immediately, and it receives the records pendingRecords gives. When it
    // returns nothing, the answer arrives later through chartAnswered or chartReadFailed, and
    // chartReadEnded clears the flag raised below.
    if (auto cached = m_queries->chart({start, end, aggregationSeconds}, pendingRecords())) {
        showChart(std::move(*cached));
        setIsLoading(false);
        refreshStorageSize();
        return;
    }
    setIsLoading(true);
}

void UsageHistoryStore::showChart(QList<UsageHistoryRecord> records)
{
    // The first record is taken as the earliest. If firstRecordedAt is 5 March, a chart starting 1
    // February moves it to 1 February, while a chart starting in April leaves it alone.
    const std::optional<Date> earliest
        = records.isEmpty() ? std::nullopt : std::optional<Date>(records.constFirst().firstObservedAt);
    setRecords(std::move(records));
    if (earliest && (!m_firstRecordedAt || *earliest < *m_firstRecordedAt))
        setFirstRecordedAt(earliest);
}

void UsageHistoryStore::refreshResetHistory()
{
    if (m_demoRecords) {
        setResetHistory(UsageHistoryQueries::demoResetList(*m_demoRecords));
        setIsLoadingResetHistory(false);
        return;
    }
    // The flag rises only when readResetList returns true; the rows then arrive through
    // resetListAnswered.
    if (m_queries->readResetList(recorderResetRevision()))
        setIsLoadingResetHistory(true);
}

void UsageHistoryStore::closePanel()
{
    m_queries->dropResetList();
    setResetHistory({});
    setIsLoadingResetHistory(false);

    m_queries->cancelChart();
    setIsLoading(false);
    setRecords({});
    m_queries->forgetChart();
}

void UsageHistoryStore::invalidateResetHistory(Date before)
{
    // This is read before dropResetList runs, so it reflects the list as it was. Demo mode always
    // reloads.
    const bool reload = m_queries->resetListInUse() || m_demoRecords;
    m_queries->dropResetList();
    setIsLoadingResetHistory(false);
    QList<HistoryResetRecord> kept;
    for (const auto &record : std::as_const(m_resetHistory)) {
        // The list keeps records observed at or after `before`. With `before` set to 1 June, a
        // record from 31 May is dropped and one from 1 June is kept.
        if (!(record.observedAt < before))
            kept.append(record);
    }
    setResetHistory(std::move(kept));
    if (reload)
        refreshResetHistory();
}

QList<UsageHistoryRecord> UsageHistoryStore::pendingRecords() const
{
    if (m_removal) {
        // The worker owns the recorder now: answer from what it held when the deletion began.
        QList<UsageHistoryRecord> kept;
        for (const auto &record : m_removal->pendingSnapshot) {
            // With `before` at 1 June 00:00, a record ending exactly then is dropped, and one
            // ending at 00:15 is kept.
            if (record.intervalEnd > m_removal->before)
                kept.append(record);
        }
        return kept;
    }
    return m_recorder ? m_recorder->pendingRecords() : QList<UsageHistoryRecord> {};
}

qint64 UsageHistoryStore::recorderResetRevision() const
{
    // During a deletion this is the revision captured when it began. With no recorder it is 0.
    if (m_removal)
        return m_removal->resetRevisionSnapshot;
    return m_recorder ? m_recorder->resetRevision() : 0;
}
