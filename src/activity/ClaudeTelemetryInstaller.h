#pragma once

#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

// Adds to Claude Code's user settings the "env" entries that make it export
// its log telemetry to our receiver on 127.0.0.1, and removes them again. It
// only ever takes over or removes values it wrote itself (its install record
// lists them); a value the user set differently is never changed. Blocking
// file work: call it off the main thread in the application.
namespace ClaudeTelemetryInstaller {

// The install record "telemetry-install.json" lists under "env" the entries
// this installer added or took over, with the value it wrote; its backups are
// "telemetry-settings.backup-UUID.json", beside it.
inline constexpr qsizetype maximumStateBytes = 65536;
inline constexpr qsizetype maximumEntries = 16;
inline constexpr qsizetype maximumKeyBytes = 128;
inline constexpr qsizetype maximumValueBytes = 1024;

// The six entries, keys in ascending order.
QMap<QString, QString> environment(uint16_t port);
// "http://127.0.0.1:PORT/v1/logs".
QString endpoint(uint16_t port);

// Each returns nothing on success, else the message to show.
std::optional<QString> install(const QString &homeDirectory, uint16_t port);
std::optional<QString> uninstall(const QString &homeDirectory);

enum class Failure { conflict, invalidSettings, invalidState };
struct Error final
{
    Failure failure;
    QString key; // the conflicting key
};

QString message(const Error &error);
// Lock, folder, write and encoding failures.
QString genericMessage();

} // namespace ClaudeTelemetryInstaller
