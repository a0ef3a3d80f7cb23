#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusVariant;

// What the desktop asks of the programs on it: a dark or a light look, and
// whether things may move. Read from the XDG desktop portal's settings on the
// session bus, once at construction without waiting for the answer, and
// followed through the portal's change signal while the object lives.
// Without a portal nothing is known. Main thread only.
class DesktopPreferences final : public QObject
{
    Q_OBJECT

public:
    enum class ColorScheme {
        noPreference,
        dark,
        light,
    };

    explicit DesktopPreferences(QObject *parent = nullptr);
    ~DesktopPreferences() override;

    ColorScheme colorScheme() const { return m_colorScheme; }
    // Empty while the desktop has not said.
    std::optional<bool> animationsEnabled() const { return m_animationsEnabled; }
    // True until the portal has answered (or failed to answer) the first reads.
    bool isReading() const { return m_pendingReads > 0; }

signals:
    void colorSchemeChanged();
    void animationsEnabledChanged();

private slots:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &group, const QString &key);
    void readFinished(QDBusPendingCallWatcher *watcher, const QString &group, const QString &key);
    void apply(const QString &group, const QString &key, const QVariant &value);

    ColorScheme m_colorScheme = ColorScheme::noPreference;
    std::optional<bool> m_animationsEnabled;
    int m_pendingReads = 0;
    // Settings the change signal has told: a late answer to the first read must not undo them.
    QSet<QString> m_changed;
    bool m_listening = false;
};
