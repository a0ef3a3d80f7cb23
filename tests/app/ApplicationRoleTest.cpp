#include "activity/ActivityDiagnostics.h"
#include "app/SingleInstanceLock.h"
#include "platform/widgets/Notifications.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

QDBusMessage callBus(const QString &interface, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"), interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// The signal match rules that the bus holds for the connections of one
// process; nothing when the bus does not publish them.
std::optional<QStringList> matchRulesOf(qint64 pid)
{
    const QDBusMessage reply
        = callBus(QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QMap<QString, QStringList> rules;
    reply.arguments().constFirst().value<QDBusArgument>() >> rules;
    QStringList result;
    for (auto it = rules.cbegin(); it != rules.cend(); ++it) {
        const QDBusMessage owner
            = callBus(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {it.key()});
        if (owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toLongLong() == pid)
            result += it.value();
    }
    return result;
}

// The process that holds a POSIX record lock on the file at `path`; 0 while none does.
qint64 lockHolder(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(descriptor, F_GETLK, &lock) == 0;
    ::close(descriptor);
    return asked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
}

// Counts the diagnostics requests that reach the session bus, over a
// connection of its own: the process's default one may be on another bus.
class RequestWatch final : public QObject
{
    Q_OBJECT

public:
    explicit RequestWatch(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("request-watch")))
    {
        m_bus.connect(QString(), QStringLiteral("/local/kavelin"), QStringLiteral("local.kavelin.Notifications"),
                      QStringLiteral("Posted"), this, SLOT(posted(QString, QString, QString)));
        // Answered once the bus has the subscription.
        m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }
    ~RequestWatch() override { QDBusConnection::disconnectFromBus(QStringLiteral("request-watch")); }

    int requests = 0;

public slots:
    void posted(const QString &name, const QString &, const QString &)
    {
        if (name == QLatin1String(ActivityDiagnostics::requestName))
            ++requests;
    }

private:
    QDBusConnection m_bus;
};

// Runs the built application headless in a temporary home.
class ApplicationRoleTest : public ::testing::Test
{
protected:
    QString dataDirectory() const { return m_home.filePath(QStringLiteral(".local/share/Kavelin")); }

    QByteArray read(const char *name) const
    {
        QFile file(dataDirectory() + u'/' + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonObject sessionState() const { return QJsonDocument::fromJson(read("session-state.json")).object(); }
    QList<QJsonObject> logRecords() const
    {
        QList<QJsonObject> records;
        for (const QByteArray &line : read("exit-log.jsonl").split('\n')) {
            if (!line.isEmpty())
                records.append(QJsonDocument::fromJson(line).object());
        }
        return records;
    }

    static QStringList headlessEnvironment()
    {
        return {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("-DISPLAY"),
                QStringLiteral("-WAYLAND_DISPLAY"), QStringLiteral("-KAVELIN_DATA_DIR")};
    }

    // `extra` holds "NAME=value" entries. In a process group of its own the
    // application can be sent what a terminal sends its foreground group.
    // SIGHUP and SIGINT start at their defaults but for the `ignored` ones.
    std::unique_ptr<QProcess> start(const QStringList &extra = {}, const QStringList &arguments = {},
                                    bool ownProcessGroup = false, const std::vector<int> &ignored = {})
    {
        auto process = std::make_unique<QProcess>();
        TestSupport::setChildSignals(*process, ignored, ownProcessGroup);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("KAVELIN_DATA_DIR"));
        for (const QString &entry : extra)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        process->setProcessEnvironment(environment);
        process->start(TestSupport::kavelinBinary(), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // The application says "running" under its own pid once its start is done.
    bool waitUntilRunning(const QProcess &process)
    {
        return TestSupport::processEventsUntil([&] {
            const QJsonObject state = sessionState();
            return state.value("state") == "running" && state.value("pid").toInteger() == process.processId();
        });
    }

    // Starts the application with the fake Codex at the default sampling,
    // headless, in a process group of its own, once it is running.
    std::unique_ptr<QProcess> startReadingCodex(const std::vector<int> &ignored)
    {
        auto application = start(
            {QStringLiteral("KAVELIN_CODEX=") + TestSupport::fakesDirectory() + QStringLiteral("/fake_codex.py")}, {},
            true, ignored);
        EXPECT_TRUE(waitUntilRunning(*application));
        return application;
    }

    // Waits until the running instance says it read Codex: the time of that
    // reading. The store records a reading in the history before the activity
    // store has it; it waits in the open slot, which at the default interval
    // stays open for up to a quarter of an hour.
    static std::optional<double> codexReadingTime()
    {
        double readAt = 0;
        const auto codexRead = [&] {
            const auto asked = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--activity-status")});
            const QJsonValue at = QJsonDocument::fromJson(asked.standardOutput)
                                      .object()
                                      .value("activity")
                                      .toObject()
                                      .value("lastCodexQuotaAt");
            readAt = at.toDouble();
            return at.isDouble();
        };
        if (!TestSupport::processEventsUntil(codexRead, 60000))
            return std::nullopt;
        return readAt;
    }

    // The time of the last Codex reading in the history's usage files; 0 for none.
    double lastRecordedCodexReading() const
    {
        const QString history = dataDirectory() + QStringLiteral("/History");
        double lastRecorded = 0;
        for (const QString &name : QDir(history).entryList({QStringLiteral("usage-*.jsonl")}, QDir::Files)) {
            QFile file(history + u'/' + name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                if (record.value("provider") == "codex")
                    lastRecorded = std::max(lastRecorded, record.value("lastObservedAt").toDouble() / 1000);
            }
        }
        return lastRecorded;
    }

    static bool endsNormally(QProcess &process)
    {
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    TestSupport::TemporaryHome m_home;
};

} // namespace

TEST_F(ApplicationRoleTest, TerminationSignalsEndInOneQuitRecord)
{
    struct Case
    {
        int signal;
        const char *reason;
        const char *reportText;
    } cases[] = {
        {SIGTERM, "signal-15", "收到 SIGTERM（被其他程序或系统要求结束）"},
        {SIGHUP, "signal-1", "收到 SIGHUP（例如从终端启动后关闭了终端）"},
        {SIGINT, "signal-2", "收到 SIGINT（在终端按下 Ctrl+C）"},
    };
    for (const Case &c : cases) {
        QDir(dataDirectory()).removeRecursively();
        auto application = start();
        ASSERT_TRUE(waitUntilRunning(*application)) << c.reason;
        ::kill(static_cast<pid_t>(application->processId()), c.signal);
        ASSERT_TRUE(endsNormally(*application)) << c.reason;

        const QList<QJsonObject> records = logRecords();
        ASSERT_EQ(records.size(), 1) << c.reason;
        EXPECT_EQ(records.at(0).value("event"), "quit");
        EXPECT_EQ(records.at(0).value("reason"), c.reason);
        EXPECT_EQ(records.at(0).value("version"), "0.7.0");
        EXPECT_EQ(sessionState().value("state"), "exited");

        const auto report = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--exit-log")});
        EXPECT_EQ(report.exitCode, 0);
        const QStringList lines = QString::fromUtf8(report.standardOutput).split(u'\n');
        ASSERT_EQ(lines.size(), 3) << report.standardOutput.toStdString(); // two lines and the final line feed
        EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("最近一次：已正常退出 · 版本 0.7.0 · 启动 ")));
        EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("：退出 · ") + QString::fromUtf8(c.reportText)
                                         + QStringLiteral(" · 版本 0.7.0")));
        EXPECT_EQ(lines.at(2), QString());
    }
}

// Ctrl+C in the terminal reaches the whole foreground process group and ends
// Kavelin in order, the open history slot written. `nohup` starts a program
// with SIGHUP ignored so that it outlives its terminal; a script starts its
// background jobs with SIGINT ignored so that Ctrl+C meant for its foreground
// command leaves them running. Kavelin keeps running through the signal it
// was shielded from, and SIGTERM still ends it in order.
TEST_F(ApplicationRoleTest, TerminalSignalsEndInOrderUnlessStartedIgnored)
{
    // A bus of the test's own: another test's Kavelin must not be the one that answers.
    PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    struct Case
    {
        const char *name;
        int signal;
        bool ignored;
        const char *reason;
    } cases[] = {
        {"Ctrl+C", SIGINT, false, "signal-2"},
        {"nohup kavelin, then a hang-up", SIGHUP, true, "signal-15"},
        {"kavelin & in a script, then Ctrl+C", SIGINT, true, "signal-15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dataDirectory()).removeRecursively();
        auto application = startReadingCodex(c.ignored ? std::vector {c.signal} : std::vector<int>());
        const std::optional<double> readAt = codexReadingTime();
        ASSERT_TRUE(readAt);

        const pid_t group = static_cast<pid_t>(application->processId());
        ::kill(-group, c.signal);
        if (c.ignored) {
            // Still there, and still answering.
            ASSERT_TRUE(codexReadingTime());
            ASSERT_EQ(application->state(), QProcess::Running);
            ::kill(-group, SIGTERM);
        }
        ASSERT_TRUE(endsNormally(*application));

        // The reading is on disk, whether its slot was written then or before.
        EXPECT_GE(lastRecordedCodexReading(), *readAt - 1);
        const QList<QJsonObject> exits = logRecords();
        ASSERT_EQ(exits.size(), 1);
        EXPECT_EQ(exits.at(0).value("event"), "quit");
        EXPECT_EQ(exits.at(0).value("reason"), c.reason);
        EXPECT_EQ(sessionState().value("state"), "exited");
    }
}

TEST_F(ApplicationRoleTest, DataGoesToTheUsersDataFolder)
{
    const QString xdgData = m_home.filePath(QStringLiteral("xdg data"));
    const struct
    {
        const char *name;
        QStringList environment;
        QString folder;
    } cases[] = {
        {"default", {}, dataDirectory()},
        {"XDG_DATA_HOME", {QStringLiteral("XDG_DATA_HOME=") + xdgData}, xdgData + QStringLiteral("/Kavelin")},
    };
    for (const auto &c : cases) {
        auto application = start(c.environment);
        const auto running = [&] {
            QFile file(c.folder + QStringLiteral("/session-state.json"));
            return file.open(QIODevice::ReadOnly)
                && QJsonDocument::fromJson(file.readAll()).object().value("pid").toInteger()
                == application->processId();
        };
        ASSERT_TRUE(TestSupport::processEventsUntil(running)) << c.name;
        ::kill(static_cast<pid_t>(application->processId()), SIGTERM);
        ASSERT_TRUE(endsNormally(*application)) << c.name;
        EXPECT_TRUE(QFileInfo(c.folder + QStringLiteral("/exit-log.jsonl")).isFile()) << c.name;
        // The instance lock lives in the default data folder too.
        EXPECT_TRUE(QFileInfo(c.folder + QStringLiteral("/instance.lock")).isFile()) << c.name;
        EXPECT_FALSE(QFile::exists(m_home.filePath(QStringLiteral("Library")))) << c.name;
    }
}

TEST_F(ApplicationRoleTest, KilledRunIsLoggedAsAbnormalEndAtTheNextStart)
{
    auto first = start();
    ASSERT_TRUE(waitUntilRunning(*first));
    const qint64 firstPid = first->processId();
    const QJsonObject lastState = sessionState();
    first->kill();
    first->waitForFinished(20000);
    EXPECT_EQ(sessionState().value("state"), "running");
    EXPECT_TRUE(logRecords().isEmpty());

    auto second = start();
    ASSERT_TRUE(waitUntilRunning(*second));
    ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
    ASSERT_TRUE(endsNormally(*second));

    const QList<QJsonObject> records = logRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(0).value("event"), "abnormal-end");
    EXPECT_EQ(records.at(0).value("pid").toInteger(), firstPid);
    EXPECT_EQ(records.at(0).value("launchedAt"), lastState.value("launchedAt"));
    EXPECT_EQ(records.at(0).value("lastSeenAt"), lastState.value("heartbeatAt"));
    EXPECT_EQ(records.at(1).value("reason"), "signal-15");
}

TEST_F(ApplicationRoleTest, LockThatCannotBeSetUpIsReportedAndEndsTheStart)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &folder)> prepare;
    } cases[] = {
        {"file in place of the folder",
         [](const QString &folder) {
             QDir().mkpath(QFileInfo(folder).path());
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
        {"dangling link in place of the folder",
         [](const QString &folder) {
             QDir().mkpath(QFileInfo(folder).path());
             ASSERT_TRUE(QFile::link(folder + QStringLiteral("-gone"), folder));
         }},
        {"link at the lock's name",
         [this](const QString &folder) {
             QDir().mkpath(folder);
             ASSERT_TRUE(
                 QFile::link(m_home.filePath(QStringLiteral("target")), folder + QStringLiteral("/instance.lock")));
         }},
    };
    for (const Case &c : cases) {
        QDir(m_home.filePath(QStringLiteral(".local"))).removeRecursively();
        c.prepare(dataDirectory());
        const auto result = TestSupport::run(TestSupport::kavelinBinary(), {}, headlessEnvironment());
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_FALSE(result.crashed) << c.name;
        EXPECT_TRUE(result.standardOutput.isEmpty()) << c.name;
        const QString errors = QString::fromUtf8(result.standardError);
        EXPECT_TRUE(errors.contains(QStringLiteral("无法启动 Kavelin"))) << c.name;
        EXPECT_TRUE(errors.contains(QStringLiteral("无法建立单实例锁。请检查应用数据目录的权限后重试。"))) << c.name;
        EXPECT_FALSE(QFile::exists(m_home.filePath(QStringLiteral("target")))) << c.name;
        EXPECT_TRUE(read("session-state.json").isEmpty()) << c.name;
    }
}

TEST_F(ApplicationRoleTest, SecondStartRevealsTheRunningInstanceAndLeaves)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";

    Notifications::Observer reveal(QString::fromLatin1(SingleInstanceLock::revealNotificationName));
    int reveals = 0;
    QObject::connect(&reveal, &Notifications::Observer::posted, [&] { ++reveals; });

    auto first = start();
    ASSERT_TRUE(waitUntilRunning(*first));
    // "running" is written before the window delegate starts listening: a
    // reveal posted in between would reach nobody, so wait for the listener
    // where the bus shows it.
    const auto revealRules = [&] {
        const auto rules = matchRulesOf(first->processId());
        return rules ? std::optional<qsizetype>(rules->filter(QStringLiteral("interface='local.kavelin.Notifications'"))
                                                    .filter(QStringLiteral("member='Posted'"))
                                                    .size())
                     : std::nullopt;
    };
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return revealRules().value_or(1) >= 1; }));

    // Another data folder does not move the lock.
    QTemporaryDir otherData;
    QStringList environment = headlessEnvironment();
    environment.append(QStringLiteral("KAVELIN_DATA_DIR=") + otherData.filePath(QStringLiteral("data")));
    const auto second = TestSupport::run(TestSupport::kavelinBinary(), {}, environment);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(second.crashed);
    EXPECT_TRUE(second.standardOutput.isEmpty());
    EXPECT_FALSE(QFile::exists(otherData.filePath(QStringLiteral("data"))));

    // Other tests may share the bus, so only the arrival is checked.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return reveals >= 1; }));
    // The running instance listens once for what was just posted.
    EXPECT_EQ(revealRules().value_or(1), 1);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(sessionState().value("pid").toInteger(), first->processId());

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(endsNormally(*first));
    EXPECT_EQ(logRecords().size(), 1);
}

TEST_F(ApplicationRoleTest, ActivityStatusAskedWhileTheApplicationStartsIsAnswered)
{
    // A bus of the test's own: another test's Kavelin must not be the one that answers.
    PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    RequestWatch watch(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    const QString lock = dataDirectory() + QStringLiteral("/instance.lock");

    const struct
    {
        const char *name;
        // The request is on the bus before the application starts; else the
        // asker starts the moment the application holds its lock.
        bool askFirst;
    } cases[] = {
        {"asked before the application starts", true},
        {"asked as soon as the instance lock is taken", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess asker;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        asker.setProcessEnvironment(environment);
        std::unique_ptr<QProcess> application;
        if (c.askFirst) {
            const int before = watch.requests;
            asker.start(TestSupport::kavelinBinary(), {QStringLiteral("--activity-status")});
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return watch.requests > before; }));
            application = start({}, {QStringLiteral("--demo")});
        } else {
            application = start({}, {QStringLiteral("--demo")});
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return lockHolder(lock) == application->processId(); }));
            asker.start(TestSupport::kavelinBinary(), {QStringLiteral("--activity-status")});
        }

        ASSERT_TRUE(asker.waitForFinished(20000));
        const QByteArray answer = asker.readAllStandardOutput();
        EXPECT_EQ(asker.exitCode(), 0) << answer.toStdString();
        // The store's own entries, not an empty answer made before the store existed.
        const QJsonObject payload = QJsonDocument::fromJson(answer).object();
        EXPECT_EQ(payload.value("schemaVersion"), 1);
        EXPECT_EQ(payload.value("claudeSource"), "official");
        EXPECT_TRUE(payload.contains(QLatin1String("claudeQuota")));

        ::kill(static_cast<pid_t>(application->processId()), SIGTERM);
        ASSERT_TRUE(endsNormally(*application));
    }
}

TEST_F(ApplicationRoleTest, SecondStartWithoutSessionBusStillLeavesQuietly)
{
    auto first = start();
    ASSERT_TRUE(waitUntilRunning(*first));

    QStringList environment = headlessEnvironment();
    environment.append(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=")
                       + m_home.filePath(QStringLiteral("no-bus")));
    const auto second = TestSupport::run(TestSupport::kavelinBinary(), {}, environment);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(second.crashed);
    EXPECT_TRUE(second.standardOutput.isEmpty());

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(endsNormally(*first));
}

TEST_F(ApplicationRoleTest, ExitLogWithoutFilesCreatesNothing)
{
    const auto result = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--exit-log")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, QStringLiteral("尚无退出记录。\n").toUtf8());
    EXPECT_TRUE(result.standardError.isEmpty());
    EXPECT_FALSE(QFile::exists(dataDirectory()));
}

TEST_F(ApplicationRoleTest, QuitEndsOnTimeWhateverTheToolDoesAndTheNextStartTakesOver)
{
    // A Codex that never answers and ignores the terminate request.
    const QString log = m_home.filePath(QStringLiteral("fake-codex.log"));
    const QStringList silentCodex {
        QStringLiteral("KAVELIN_CODEX=") + TestSupport::fakesDirectory() + QStringLiteral("/fake_codex.py"),
        QStringLiteral("FAKE_CODEX_MODE=ignore-term"), QStringLiteral("FAKE_CODEX_LOG=") + log};
    const auto toolProcess = [&]() -> qint64 {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QJsonDocument::fromJson(file.readLine()).object().value(QStringLiteral("pid")).toInteger();
    };

    auto first = start(silentCodex);
    ASSERT_TRUE(waitUntilRunning(*first));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return toolProcess() > 0; }));
    const qint64 tool = toolProcess();

    QElapsedTimer quitting;
    quitting.start();
    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(endsNormally(*first));
    EXPECT_LT(quitting.elapsed(), 2000);
    EXPECT_FALSE(TestSupport::processIsAlive(tool));
    ASSERT_EQ(logRecords().size(), 1);
    EXPECT_EQ(logRecords().at(0).value("reason"), "signal-15");

    // A start right after becomes the running instance.
    QFile::remove(log);
    auto second = start(silentCodex);
    ASSERT_TRUE(waitUntilRunning(*second));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return toolProcess() > 0; }));
    ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
    ASSERT_TRUE(endsNormally(*second));
    EXPECT_FALSE(TestSupport::processIsAlive(toolProcess()));
}

TEST_F(ApplicationRoleTest, WithoutADisplayOneLineSaysItRunsWithoutWindows)
{
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "KAVELIN_DATA_DIR"})
        environment.remove(QLatin1String(name));
    // As in a login over ssh; without it Qt says that it made one up.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    application.setProcessEnvironment(environment);
    // What the desktop last saved of the windows' places; the windows here
    // stand on the offscreen platform's small screen.
    const QString settings = m_home.filePath(QStringLiteral(".config/Kavelin/Kavelin.conf"));
    const QByteArray desktopPlaces = "[General]\nKavelinFloatingPanel=\"{{1248, 24}, {340, 176}}\"\n"
                                     "collapsedDocked=true\ncollapsedFrame=\"{{1540, 300}, {48, 172}}\"\n"
                                     "edgeCollapsed=false\nedgeSide=right\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(desktopPlaces);
    }
    application.start(TestSupport::kavelinBinary(), {});
    ASSERT_TRUE(application.waitForStarted(10000));
    ASSERT_TRUE(waitUntilRunning(application));
    // The panel is shown (and raised) by the time the delegate has launched;
    // the quit record comes after all of it.
    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    ASSERT_TRUE(endsNormally(application));
    ASSERT_EQ(logRecords().size(), 1);

    const QString errors = QString::fromUtf8(application.readAllStandardError());
    EXPECT_EQ(errors,
              QStringLiteral("Kavelin：未找到显示器（DISPLAY 与 WAYLAND_DISPLAY 均未设置），"
                             "将不显示窗口继续运行并记录额度历史；按 Ctrl+C 结束。\n"));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), desktopPlaces.toStdString());
}

#include "ApplicationRoleTest.moc"
