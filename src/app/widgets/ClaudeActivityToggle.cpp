/*
 * Keeps a checkable menu action in step with the stored install flags for the Claude activity
 * hooks and the telemetry settings. When chosen, it runs both installs or both removals through
 * BackgroundTask, then records the result in ClaudeActivitySettings and shows an alert. refresh()
 * reads state() into the check mark and icon. m_running ignores further choices until apply() gets
 * the outcome. The four installer calls come in through Installers, so other functions can stand
 * in for them.
 */
#include "app/widgets/ClaudeActivityToggle.h"

#include "activity/ClaudeActivityHookInstaller.h"
#include "activity/ClaudeActivitySettings.h"
#include "activity/ClaudeTelemetryInstaller.h"
#include "activity/hook/ClaudeTelemetryPort.h"
#include "look/widgets/Alert.h"
#include "platform/BackgroundTask.h"
#include "platform/Paths.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

namespace {

// QAction has no mixed check state: a dash in the icon's place stands for it.
QIcon mixedIcon()
{
    // A 16 × 16 transparent pixmap with one round-capped 2-pixel line across its middle, from x 4
    // to x 12, in the palette's window text colour.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QApplication::palette().color(QPalette::WindowText), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4.0, 8.0), QPointF(12.0, 8.0));
    return QIcon(pixmap);
}

// The part's own error message wins; without one, the part did what was asked. This is only called
// when at least one part failed, so the other part's line reads as done.
QString partText(const std::optional<QString> &error, bool enable)
{
    if (error)
        return *error;
    return enable ? QStringLiteral("已启用") : QStringLiteral("已停用");
}

} // namespace

// The static installer functions, in the order of the struct's fields.
ClaudeActivityToggle::Installers ClaudeActivityToggle::Installers::system()
{
    return {&ClaudeActivityHookInstaller::installIfNeeded, &ClaudeActivityHookInstaller::uninstall,
            &ClaudeTelemetryInstaller::install, &ClaudeTelemetryInstaller::uninstall};
}

ClaudeActivityToggle::ClaudeActivityToggle(QObject *parent, Installers installers)
    : QObject(parent), m_installers(std::move(installers)),
      m_action(new QAction(QStringLiteral("本机 Claude 任务与 token 监测"), this))
{
    m_action->setObjectName(QStringLiteral("claudeActivityToggle"));
    m_action->setCheckable(true);
    connect(m_action, &QAction::triggered, this, &ClaudeActivityToggle::toggle);
    // The action shows the stored state before the menu first opens.
    refresh();
}

ClaudeActivityToggle::~ClaudeActivityToggle()
{
    // m_alert is a QPointer, so it is null once the alert's owner has deleted it, and the delete
    // then does nothing.
    delete m_alert;
}

ClaudeActivityToggle::State ClaudeActivityToggle::state()
{
    // For example, hooks recorded as installed and telemetry not gives mixed.
    const ClaudeActivitySettings::Installed installed = ClaudeActivitySettings::installed();
    if (installed.hooks && installed.telemetry)
        return State::on;
    if (!installed.hooks && !installed.telemetry)
        return State::off;
    return State::mixed;
}

void ClaudeActivityToggle::refresh()
{
    const State current = state();
    // A checkable action flips itself when chosen; the stored state decides what it shows.
    m_action->setChecked(current == State::on);
    // An empty icon removes the dash once the state is on or off again.
    m_action->setIcon(current == State::mixed ? mixedIcon() : QIcon());
}

void ClaudeActivityToggle::toggle()
{
    // By now QAction has already flipped its own check mark; this puts back the stored state,
    // which stays shown until apply() refreshes it.
    refresh();
    if (m_running)
        return;
    m_running = true;
    // Both off and mixed lead to enabling; only on disables.
    const bool enable = state() != State::on;
    const QString executable = Paths::executablePath();
    BackgroundTask::run(
        this,
        [installers = m_installers, enable, executable] {
            Outcome outcome;
            outcome.enable = enable;
            if (enable) {
                // Hooks and telemetry are each attempted whatever happened to the other, so one
                // failure leaves the other part's result intact.
                outcome.hookError = installers.installHooks(executable, Paths::homeDirectory());
                outcome.telemetryError
                    = installers.installTelemetry(Paths::homeDirectory(), ClaudeTelemetryPort::configured());
            } else {
                outcome.hookError = installers.uninstallHooks(Paths::homeDirectory());
                outcome.telemetryError = installers.uninstallTelemetry(Paths::homeDirectory());
            }
            return outcome;
        },
        [this](const Outcome &outcome) { apply(outcome); });
}

QMessageBox *ClaudeActivityToggle::alert() const
{
    return m_alert;
}

void ClaudeActivityToggle::apply(const Outcome &outcome)
{
    // Cleared first, so the item can be chosen again while the alert is still open.
    m_running = false;
    // Passes the direction and, for each part, whether it succeeded.
    ClaudeActivitySettings::toggled(outcome.enable, !outcome.hookError, !outcome.telemetryError);
    refresh();

    // Any earlier alert is destroyed before its replacement is made.
    delete m_alert;
    auto *alert = new Alert(QMessageBox::Information, alertTitle(outcome), alertText(outcome));
    alert->addAcknowledgeButton();
    m_alert = alert;
    m_alert->setObjectName(QStringLiteral("claudeActivityAlert"));
    m_alert->setWindowModality(Qt::ApplicationModal);
    m_alert->show();
    m_alert->raise();
    emit finished(outcome);
}

QString ClaudeActivityToggle::alertTitle(const Outcome &outcome)
{
    if (outcome.hookError || outcome.telemetryError)
        return QStringLiteral("部分设置未完成");
    return outcome.enable ? QStringLiteral("已启用本机 Claude 任务与 token 监测")
                          : QStringLiteral("已停用本机 Claude 任务与 token 监测");
}

QString ClaudeActivityToggle::alertText(const Outcome &outcome)
{
    // For example, enabling with a hook error "x" and telemetry succeeding gives "任务 hooks：x" and
    // then "token 遥测：已启用" on the next line.
    if (outcome.hookError || outcome.telemetryError)
        return QStringLiteral("任务 hooks：") + partText(outcome.hookError, outcome.enable)
            + QStringLiteral("\ntoken 遥测：") + partText(outcome.telemetryError, outcome.enable);
    return outcome.enable ? QStringLiteral("之后新开的 Claude Code 会话会上报任务状态和每次请求的 token 数，图标按实际"
                                           "消耗转动；已经打开的会话需要重新打开才生效。只在本机 127.0.0.1 "
                                           "接收，不保存对话内容。")
                          : QStringLiteral("重新打开 Claude Code 会话后不再上报。云端、网页和其他设备的使用仍按额度变化"
                                           "估计转速。");
}
