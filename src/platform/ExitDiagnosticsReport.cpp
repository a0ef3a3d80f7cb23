/*
 * Turns the session-state file and the exit log into the text of report(): a status line for the
 * latest run, then the last reportedRecords log records at most, each as a local time, an event
 * description and a version. text, moment and describe each render one JSON value and fall back to
 * fixed placeholder text for missing or malformed ones. moment follows the system locale but
 * forces a numeric date and a time with seconds.
 */
#include "platform/ExitDiagnostics.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// The locale's short date where it numbers the month and the day; where it
// names either, as the plain C locale's "d MMM yyyy" does, the ISO date.
QString numericDateFormat(const QLocale &locale)
{
    // Single-quoted literal text is stripped first, so a quoted word holding "MMM" is not mistaken
    // for a month-name field.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    static const QRegularExpression quoted(QStringLiteral("'[^']*'"));
    const QString fields = QString(format).remove(quoted);
    // Example: "d MMM yyyy" still holds MMM after stripping and falls back to ISO; "dd/MM/yyyy" is
    // returned unchanged. The "ddd" test also catches "dddd".
    if (fields.contains(QLatin1String("MMM")) || fields.contains(QLatin1String("ddd")))
        return QStringLiteral("yyyy-MM-dd");
    return format;
}

// The locale's short time with seconds added where it has none.
QString timeFormatWithSeconds(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Inserts seconds after the minutes: "HH:mm" becomes "HH:mm:ss". A format that already holds
    // any 's' is left alone.
    if (!format.contains(u's'))
        format.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return format;
}

} // namespace

QString ExitDiagnostics::text(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // A whole number prints without a fraction, e.g. 4321.0 prints as "4321"; other numbers
        // print in the shortest form that reads back exactly.
        if (const auto integer = checkedIntegerCast<qint64>(number); integer && static_cast<double>(*integer) == number)
            return QString::number(*integer);
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    return QStringLiteral("未知");
}

QString ExitDiagnostics::moment(const QJsonValue &value)
{
    const QString unknown = QStringLiteral("未知时间");
    if (!value.isDouble())
        return unknown;
    const double seconds = value.toDouble();
    // Zero and negative times count as unknown, as do values that are not numbers at all.
    if (!std::isfinite(seconds) || seconds <= 0)
        return unknown;
    // Dates beyond what QDateTime holds are as unknown as a missing one.
    const auto dateTime = Date(seconds).toDateTime();
    if (!dateTime)
        return unknown;
    const QDateTime local = dateTime->toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), numericDateFormat(locale)) + u' '
        + locale.toString(local.time(), timeFormatWithSeconds(locale));
}

QString ExitDiagnostics::describe(const std::optional<QString> &reason)
{
    // A missing reason is read as "system", the same default that finish records; an unrecognised
    // reason is shown as it stands.
    const QString value = reason.value_or(QStringLiteral("system"));
    if (value == QStringLiteral("menu"))
        return QStringLiteral("菜单栏“退出 Kavelin”");
    if (value == QStringLiteral("signal-15"))
        return QStringLiteral("收到 SIGTERM（被其他程序或系统要求结束）");
    if (value == QStringLiteral("signal-1"))
        return QStringLiteral("收到 SIGHUP（例如从终端启动后关闭了终端）");
    if (value == QStringLiteral("signal-2"))
        return QStringLiteral("收到 SIGINT（在终端按下 Ctrl+C）");
    if (value == QStringLiteral("system"))
        return QStringLiteral("系统或其他应用请求退出（如注销、关机或更新）");
    if (value == QStringLiteral("window-button"))
        return QStringLiteral("小窗左上角退出按钮（旧版本）");
    return value;
}

QString ExitDiagnostics::report()
{
    QStringList lines;

    // A missing or unreadable state file leaves out the status line, and the log is still listed.
    if (const auto session = readObject(stateFilePath())) {
        const QJsonValue stateValue = session->value(QStringLiteral("state"));
        // Only the exact string "running" counts as running; any other or missing state reads as a
        // normal exit.
        const QString status = stateValue.isString() && stateValue.toString() == QStringLiteral("running")
            ? QStringLiteral("运行中，或上次没有正常退出")
            : QStringLiteral("已正常退出");
        lines.append(QStringLiteral("最近一次：") + status + QStringLiteral(" · 版本 ")
                     + text(session->value(QStringLiteral("version"))) + QStringLiteral(" · 启动 ")
                     + moment(session->value(QStringLiteral("launchedAt"))) + QStringLiteral(" · 最后记录 ")
                     + moment(session->value(QStringLiteral("heartbeatAt"))));
    }

    const QList<QJsonObject> records = readLog();
    if (records.isEmpty())
        lines.append(QStringLiteral("尚无退出记录。"));
    // Starts reportedRecords from the end: with 35 records and 20 reported it starts at index 15,
    // and with fewer than 20 it starts at 0.
    for (qsizetype i = std::max<qsizetype>(0, records.size() - reportedRecords); i < records.size(); ++i) {
        const QJsonObject &record = records.at(i);
        const QJsonValue event = record.value(QStringLiteral("event"));
        // An abnormal end is timed by the lost run's last heartbeat, not by the moment the next
        // launch detected it.
        if (event.isString() && event.toString() == QStringLiteral("abnormal-end")) {
            lines.append(moment(record.value(QStringLiteral("lastSeenAt")))
                         + QStringLiteral(
                             " 之后：异常结束，没有经过正常退出流程（可能被系统或其他程序强制结束、崩溃或断电）· 版本 ")
                         + text(record.value(QStringLiteral("version"))));
            continue;
        }
        const QJsonValue reason = record.value(QStringLiteral("reason"));
        // A reason that is not a string is passed as absent, so describe shows it as a system
        // quit.
        lines.append(moment(record.value(QStringLiteral("at"))) + QStringLiteral("：退出 · ")
                     + describe(reason.isString() ? std::optional<QString>(reason.toString()) : std::nullopt)
                     + QStringLiteral(" · 版本 ") + text(record.value(QStringLiteral("version"))));
    }
    return lines.join(u'\n');
}
