#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QMessageBox;

// The tray menu's Claude task-tracking item: shows whether the activity
// hooks and the telemetry settings are installed, and installs or removes
// both together off the main thread, then tells the user how it went.
class ClaudeActivityToggle final : public QObject
{
    Q_OBJECT

public:
    enum class State { off, mixed, on };

    // The four installer calls, replaced in tests. Each gives nothing on success, else the message.
    struct Installers
    {
        std::function<std::optional<QString>(const QString &executable, const QString &home)> installHooks;
        std::function<std::optional<QString>(const QString &home)> uninstallHooks;
        std::function<std::optional<QString>(const QString &home, uint16_t port)> installTelemetry;
        std::function<std::optional<QString>(const QString &home)> uninstallTelemetry;
        static Installers system();
    };

    struct Outcome
    {
        bool enable = false;
        std::optional<QString> hookError;
        std::optional<QString> telemetryError;
    };

    explicit ClaudeActivityToggle(QObject *parent = nullptr, Installers installers = Installers::system());
    ~ClaudeActivityToggle() override;

    // From the user defaults as stored now: on when both flags are set, off when neither.
    static State state();
    // The alert for an outcome.
    static QString alertTitle(const Outcome &outcome);
    static QString alertText(const Outcome &outcome);

    // The menu item; its check mark (a dash when mixed) follows refresh().
    QAction *action() const { return m_action; }
    // Re-reads the state into the item; call it when the menu is about to open.
    void refresh();
    // What choosing the item does: enables both unless both are on, then disables both.
    void toggle();
    bool isRunning() const { return m_running; }
    // The alert shown last, while it is open.
    QMessageBox *alert() const;

signals:
    // The user defaults are written and the alert is open.
    void finished(const ClaudeActivityToggle::Outcome &outcome);

private:
    void apply(const Outcome &outcome);

    Installers m_installers;
    QAction *m_action;
    // Belongs to the panel it sits over, which may go first.
    QPointer<QMessageBox> m_alert;
    bool m_running = false;
};
