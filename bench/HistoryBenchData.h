/*
 * Generates the JSON-lines usage histories read by the history benchmarks, one record per window
 * per sampling slot, buffered in memory and written out once the buffer passes a size threshold.
 * generateMonth writes five windows into one month file. generateYears writes two Codex windows
 * over two years, one file per month, and adds reset events where usage falls. fiveWindowYears
 * fills a kept folder with two years of five windows by running writeFiveWindowMonth on three
 * threads, one month per task, and a marker file guards that work. usageAt supplies the sawtooth
 * usage shared by the five-window writers, and countedUuid supplies reproducible ids for the kept
 * data.
 */
#pragma once

// The usage histories the history benchmarks read: one busy month of five
// windows, and two years of two Codex windows, each as the recorder writes them.

#include "history/HistoryRecords.h"
#include "history/HistoryStorage.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace HistoryBench {

constexpr double day = 86400.0;

// 2024-05-01 00:00:00 UTC, 31 days.
constexpr double monthStart = 1714521600.0;
// 31 days, 2678400 seconds.
constexpr double monthLength = 31 * day;

// 2024-01-01 to 2026-01-01 UTC.
constexpr double yearsStart = 1704067200.0;
constexpr double yearsEnd = 1767225600.0;

// duration is the window's cycle in seconds; usage and resetsAt both repeat with it.
struct WindowShape
{
    ProviderBrand provider;
    const char *id;
    const char *name;
    double duration;
};

// In the order the recorder writes one slot: "claude" before "codex", then by window id.
inline constexpr WindowShape monthWindows[] = {
    {ProviderBrand::claude, "five_hour", "5 小时", 18000},
    {ProviderBrand::claude, "seven_day", "每周", 604800},
    {ProviderBrand::claude, "seven_day_opus", "每周 Opus", 604800},
    {ProviderBrand::codex, "primary", "5 小时", 18000},
    {ProviderBrand::codex, "secondary", "每周", 604800},
};

// Usage climbs through each window cycle and falls back at its reset.
inline double usageAt(const WindowShape &window, double t)
{
    // The phase counts from the epoch; for five_hour (18000 s), a time with t mod 18000 = 9000
    // gives phase 0.5 and usage round(485.0)/10 = 48.5.
    const double phase = std::fmod(t, window.duration) / window.duration;
    return std::min(100.0, std::round(phase * 97.0 * 10.0) / 10.0);
}

// Five windows of two providers sampled every `minutes` through May 2024.
inline void generateMonth(const QString &directory, int minutes)
{
    SafeFile::ensureDirectory(directory);
    const double step = minutes * 60.0;
    // The whole month goes into the single file named for its first instant.
    QFile file(QDir(directory).filePath(HistoryStorage::filename(Date(monthStart))));
    file.open(QIODevice::WriteOnly);
    QByteArray buffer;
    // With 1-minute sampling this makes 44640 slots, that is 223200 records.
    for (double slot = monthStart; slot < monthStart + monthLength; slot += step) {
        for (const WindowShape &window : monthWindows) {
            UsageHistoryRecord r;
            r.id = QUuid::createUuid();
            r.provider = window.provider;
            r.windowID = QString::fromUtf8(window.id);
            r.windowName = QString::fromUtf8(window.name);
            r.intervalStart = Date(slot);
            r.intervalEnd = Date(slot + step);
            r.firstObservedAt = representableHistoryDate(Date(slot + 3.217));
            r.lastObservedAt = representableHistoryDate(Date(slot + step - 11.733));
            r.peakObservedAt = r.lastObservedAt;
            r.peakUsedPercent = r.lastUsedPercent = usageAt(window, slot);
            // The next multiple of the duration after slot; slot 20000 with duration 18000 gives
            // 20000 - 2000 + 18000 = 36000.
            r.resetsAt = representableHistoryDate(Date(slot - std::fmod(slot, window.duration) + window.duration));
            r.durationSeconds = window.duration;
            r.sampleCount = std::max(1, minutes / 1);
            r.intervalMinutes = minutes;
            buffer += r.toJson();
            buffer += '\n';
        }
        // Writing past 1 MiB keeps the buffer bounded; the final write after the loop takes the
        // remainder.
        if (buffer.size() > (1 << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
}

// Two Codex windows sampled every `minutes` for two years, climbing through
// each five-hour and weekly cycle and dropping back at each reset, as a busy
// user's would; one file per UTC month.
inline void generateYears(const QString &directory, int minutes)
{
    SafeFile::ensureDirectory(directory);
    const double step = minutes * 60.0;
    QString currentName;
    QFile file;
    QByteArray buffer;
    // Called when the month file changes, when the buffer passes 1 MiB, and once at the end.
    auto flush = [&] {
        file.write(buffer);
        buffer.clear();
    };
    struct Window
    {
        const char *id;
        const char *name;
        double cycle;
    };
    const Window windows[] = {{"primary.five_hour", "5 小时", 5 * 3600.0}, {"primary.weekly", "每周额度", 7 * day}};
    // The last usage written per window, used to spot drops; starting at 0 means the first sample
    // never records an event.
    double previous[2] = {0, 0};
    for (double t = yearsStart; t < yearsEnd; t += step) {
        const QString name = HistoryStorage::filename(Date(t));
        // The buffer is flushed before the file is switched, so that no record of the old month
        // lands in the new month's file.
        if (name != currentName) {
            if (file.isOpen()) {
                flush();
                file.close();
            }
            file.setFileName(QDir(directory).filePath(name));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            currentName = name;
        }
        for (int w = 0; w < 2; ++w) {
            // Unlike usageAt, the phase counts from yearsStart and tops out below 95.
            const double phase = std::fmod(t - yearsStart, windows[w].cycle) / windows[w].cycle;
            const double used = std::round(phase * 95.0 * 10.0) / 10.0;
            UsageHistoryRecord record;
            record.id = QUuid::createUuid();
            record.provider = ProviderBrand::codex;
            record.windowID = QString::fromUtf8(windows[w].id);
            record.windowName = QString::fromUtf8(windows[w].name);
            record.intervalStart = Date(t);
            record.intervalEnd = Date(t + step);
            record.firstObservedAt = Date(t + 1.25);
            record.lastObservedAt = Date(t + step - 2.5);
            record.peakUsedPercent = used;
            record.lastUsedPercent = used;
            record.peakObservedAt = record.lastObservedAt;
            // The start of the next cycle, also counted from yearsStart.
            record.resetsAt = Date(t - std::fmod(t - yearsStart, windows[w].cycle) + windows[w].cycle);
            record.durationSeconds = windows[w].cycle;
            record.sampleCount = minutes;
            record.intervalMinutes = minutes;
            // At 1-minute sampling the last five-hour slot has phase 17940/18000 and usage 94.7,
            // and the next slot's 0 records an event with previousUsedPercent 94.7.
            if (used < previous[w]) {
                HistoryResetEvent event;
                event.id = QUuid::createUuid();
                event.observedAt = record.firstObservedAt;
                // This equals the previous record's lastObservedAt (t - step + step - 2.5).
                event.previousObservedAt = Date(t - 2.5);
                event.previousUsedPercent = previous[w];
                event.usedPercent = used;
                record.resetEvents.append(event);
            }
            previous[w] = used;
            buffer += record.toJson();
            buffer += '\n';
        }
        if (buffer.size() > (1 << 20))
            flush();
    }
    flush();
}

// A random-looking version-4 id from a counter: ids that need no system call.
inline QUuid countedUuid(std::uint64_t counter)
{
    // A fixed bit mixer, so that neighbouring counters give unrelated bits.
    auto mix = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    // Even and odd inputs make the two halves come from separate mixes of the same counter.
    const std::uint64_t high = mix(counter * 2 + 0x9e3779b97f4a7c15ull);
    const std::uint64_t low = mix(counter * 2 + 1);
    // The third field gets version nibble 4, and the first byte of the fourth part gets the
    // variant bits 10.
    return QUuid(static_cast<uint>(high >> 32), static_cast<ushort>(high >> 16),
                 static_cast<ushort>((high & 0x0fff) | 0x4000), static_cast<uchar>(((low >> 56) & 0x3f) | 0x80),
                 static_cast<uchar>(low >> 48), static_cast<uchar>(low >> 40), static_cast<uchar>(low >> 32),
                 static_cast<uchar>(low >> 24), static_cast<uchar>(low >> 16), static_cast<uchar>(low >> 8),
                 static_cast<uchar>(low));
}

// One UTC month of the five windows sampled every `minutes`, as the recorder
// writes them, with a usage-drop event where a window's usage falls back.
inline void writeFiveWindowMonth(const QString &path, double from, double to, int minutes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const double step = minutes * 60.0;
    QByteArray buffer;
    // Starting at from × 16 gives each month its own counter range: a slot uses at most ten ids
    // (five records and five events) over minutes × 60 seconds, so months written on different
    // threads never share ids, and every run produces the same ids.
    auto counter = static_cast<std::uint64_t>(from) * 16;
    for (double slot = from; slot < to; slot += step) {
        for (const WindowShape &window : monthWindows) {
            UsageHistoryRecord r;
            r.id = countedUuid(counter++);
            r.provider = window.provider;
            r.windowID = QString::fromUtf8(window.id);
            r.windowName = QString::fromUtf8(window.name);
            r.intervalStart = Date(slot);
            r.intervalEnd = Date(slot + step);
            r.firstObservedAt = representableHistoryDate(Date(slot + 3.217));
            r.lastObservedAt = representableHistoryDate(Date(slot + step - 11.733));
            r.peakObservedAt = r.lastObservedAt;
            r.peakUsedPercent = r.lastUsedPercent = usageAt(window, slot);
            r.resetsAt = representableHistoryDate(Date(slot - std::fmod(slot, window.duration) + window.duration));
            r.durationSeconds = window.duration;
            r.sampleCount = minutes;
            r.intervalMinutes = minutes;
            // The previous slot's usage is recomputed rather than carried over, so the first slot
            // of a month gets its event no matter which month a thread wrote before.
            const double before = usageAt(window, slot - step);
            if (r.peakUsedPercent < before) {
                HistoryResetEvent event;
                event.id = countedUuid(counter++);
                event.observedAt = r.firstObservedAt;
                // This equals the previous slot's lastObservedAt.
                event.previousObservedAt = representableHistoryDate(Date(slot - 11.733));
                event.previousUsedPercent = before;
                event.usedPercent = r.peakUsedPercent;
                r.resetEvents.append(event);
            }
            buffer += r.toJson();
            buffer += '\n';
        }
        // Buffers up to 4 MiB before writing.
        if (buffer.size() > (4 << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
}

// Two years (2024 and 2025) of the five windows sampled every `minutes`, one
// file per UTC month, kept in `directory` from one run to the next: written
// once (a few threads, one month each), then only checked for.
inline QString fiveWindowYears(const QString &directory, int minutes)
{
    // The marker is written only after every month is done, so a run cut short leaves none and the
    // next call wipes the folder and writes it again.
    const QString marker = QDir(directory).filePath(QStringLiteral(".complete-v1"));
    if (QFileInfo::exists(marker))
        return directory;
    QDir(directory).removeRecursively();
    SafeFile::ensureDirectory(directory);
    std::vector<std::pair<double, double>> months;
    for (int year = 2024; year <= 2025; ++year) {
        for (int month = 1; month <= 12; ++month) {
            const Date first = HistoryStorage::firstInstantOfMonth(year, month);
            // December's end bound is the first instant of January of the following year.
            const Date next = month == 12 ? HistoryStorage::firstInstantOfMonth(year + 1, 1)
                                          : HistoryStorage::firstInstantOfMonth(year, month + 1);
            months.emplace_back(first.secondsSince1970(), next.secondsSince1970());
        }
    }
    std::atomic<std::size_t> next {0};
    auto work = [&] {
        // The atomic counter hands out each month index once; each thread keeps taking indices
        // until they run past the list.
        for (std::size_t i; (i = next++) < months.size();) {
            const QString path = QDir(directory).filePath(HistoryStorage::filename(Date(months[i].first)));
            writeFiveWindowMonth(path, months[i].first, months[i].second, minutes);
        }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < 3; ++n)
        threads.emplace_back(work);
    for (std::thread &thread : threads)
        thread.join();
    // Opening for writing creates the empty marker file.
    QFile done(marker);
    done.open(QIODevice::WriteOnly);
    return directory;
}

} // namespace HistoryBench
