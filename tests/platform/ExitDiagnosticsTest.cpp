/*
 * Checks ExitDiagnostics. It keeps a session-state file marked running and refreshes it with a
 * heartbeat, appends one quit record to a line-per-record JSON log on finish, and on begin logs a
 * previous state still marked running as an abnormal end. The fixture points the data directory at
 * a temporary home, resets the termination signals to their defaults and restores them afterwards.
 * It also hands the object a test clock and a counter that stands in for quitting. Further tests
 * cover the log's trimming and size limit, the readable report and the lifetime of the signal
 * watch.
 */
#include "platform/ExitDiagnostics.h"
#include "platform/TerminationSignals.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Invalid JSON or a non-object gives an empty object, so a lookup on it returns an undefined value
// instead of failing.
QJsonObject parse(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray line(const QJsonObject &object)
{
    // The compact form keeps each record on a single line, one log entry per line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void processEventsFor(int milliseconds)
{
    // Runs the event loop for a fixed time whatever happens; used where the test checks that
    // nothing changes.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class ExitDiagnosticsTest : public ::testing::Test
{
protected:
    // The termination signals start at their defaults, whatever this runner inherited: a
    // runner started by a script may have SIGINT ignored.
    void SetUp() override
    {
        // Set before any ExitDiagnostics is built, so every file the tests touch lands under the
        // temporary home.
        qputenv("KAVELIN_DATA_DIR", dataDirectory().toUtf8());
        // The inherited actions are stored in m_inherited by index, in the order of
        // TerminationSignals::numbers, so TearDown can restore each one to its own signal.
        for (std::size_t i = 0; i < TerminationSignals::numbers.size(); ++i)
            setHandler(TerminationSignals::numbers[i], SIG_DFL, &m_inherited[i]);
    }
    void TearDown() override
    {
        qunsetenv("KAVELIN_DATA_DIR");
        for (std::size_t i = 0; i < TerminationSignals::numbers.size(); ++i)
            ::sigaction(TerminationSignals::numbers[i], &m_inherited[i], nullptr);
    }

    static void setHandler(int number, void (*handler)(int), struct sigaction *previous = nullptr)
    {
        // A zeroed sigaction with an empty mask and no flags installs the handler plainly;
        // previous, when given, receives the action it replaces.
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, previous);
    }
    static void (*handlerOf(int number))(int)
    {
        struct sigaction action = {};
        ::sigaction(number, nullptr, &action);
        return action.sa_handler;
    }

    // The test's clock; a termination signal is only counted.
    ExitDiagnostics::Options options()
    {
        // The clock reads m_now at each call, so assigning to m_now between calls moves the time
        // the object sees.
        return {[this] { return Date(m_now); }, [this] { ++m_terminationRequests; }};
    }

    QString dataDirectory() const { return m_home.filePath(QStringLiteral("data/Kavelin")); }
    QString path(const char *name) const { return dataDirectory() + u'/' + QLatin1String(name); }

    QByteArray read(const char *name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void store(const char *name, const QByteArray &bytes) const
    {
        QDir().mkpath(dataDirectory());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QList<QByteArray> logLines() const { return read("exit-log.jsonl").split('\n'); }
    QJsonObject sessionState() const { return parse(read("session-state.json")); }

    TestSupport::TemporaryHome m_home;
    // The time begin writes as launchedAt and heartbeatAt, and the detectedAt of any abnormal end.
    double m_now = 1000.5;
    int m_terminationRequests = 0;
    struct sigaction m_inherited[TerminationSignals::numbers.size()] = {};
};

mode_t permissions(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    // Masks off the file-type bits but keeps the permission, setuid, setgid and sticky bits, so
    // 0700 and 0600 compare exactly.
    return status.st_mode & 07777;
}

} // namespace

TEST_F(ExitDiagnosticsTest, OrderlyRunWritesStatesAndOneQuitRecord)
{
    ExitDiagnostics diagnostics(options());
    diagnostics.begin();
    EXPECT_EQ(permissions(dataDirectory()), 0700u);
    EXPECT_EQ(permissions(path("session-state.json")), 0600u);
    EXPECT_EQ(sessionState(),
              (QJsonObject {{"schemaVersion", 1},
                            {"state", "running"},
                            {"pid", QCoreApplication::applicationPid()},
                            {"version", "0.7.0"},
                            {"launchedAt", 1000.5},
                            {"heartbeatAt", 1000.5}}));
    // No log exists until something is recorded: begin writes only the state.
    EXPECT_FALSE(QFile::exists(path("exit-log.jsonl")));

    m_now = 1060.25;
    diagnostics.recordQuitReason(QStringLiteral("menu"));
    // Only the first reason counts; the single reason in the log shows that the later one was
    // dropped.
    diagnostics.recordQuitReason(QStringLiteral("signal-15"));
    diagnostics.finish();
    m_now = 2000;
    // A second finish at a later time changes nothing: there is still one log line, and
    // heartbeatAt stays 1060.25.
    diagnostics.finish();

    EXPECT_EQ(
        read("exit-log.jsonl"),
        line({{"event", "quit"}, {"reason", "menu"}, {"version", "0.7.0"}, {"launchedAt", 1000.5}, {"at", 1060.25}})
            + '\n');
    EXPECT_EQ(permissions(path("exit-log.jsonl")), 0600u);
    EXPECT_EQ(sessionState().value("state"), "exited");
    EXPECT_EQ(sessionState().value("heartbeatAt"), 1060.25);
}

TEST_F(ExitDiagnosticsTest, QuitWithoutReasonIsLoggedAsSystem)
{
    ExitDiagnostics diagnostics(options());
    diagnostics.begin();
    diagnostics.finish();
    EXPECT_EQ(parse(logLines().value(0)).value("reason"), "system");
}

TEST_F(ExitDiagnosticsTest, OnlyARunningPreviousStateCountsAsAbnormalEnd)
{
    struct Case
    {
        const char *name;
        QByteArray state;
        bool abnormal;
    } cases[] = {
        {"running", R"({"state":"running","pid":42,"version":"0.6.0","launchedAt":5,"heartbeatAt":7.5})", true},
        {"exited", R"({"state":"exited","pid":42})", false},
        {"other state", R"({"state":"paused"})", false},
        {"empty object", "{}", false},
        {"array", R"(["running"])", false},
        {"damaged", R"({"state":"running","pid":)", false},
        {"oversized", R"({"state":"running","pad":")" + QByteArray(70000, 'x') + "\"}", false},
    };
    // The log is removed first in each case, so a record from an earlier case is not mistaken for
    // this one's.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("exit-log.jsonl"));
        store("session-state.json", c.state);
        ExitDiagnostics diagnostics(options());
        diagnostics.begin();
        // Only a well-formed object whose state is running counts; damaged JSON, an array, other
        // states and the oversized file leave no log entry.
        if (!c.abnormal) {
            EXPECT_FALSE(QFile::exists(path("exit-log.jsonl"))) << c.name;
            continue;
        }
        // The record copies pid, version and launchedAt from the old state, reports its
        // heartbeatAt as lastSeenAt, and stamps detectedAt with the test clock.
        EXPECT_EQ(read("exit-log.jsonl"),
                  line({{"event", "abnormal-end"},
                        {"pid", 42},
                        {"version", "0.6.0"},
                        {"launchedAt", 5},
                        {"lastSeenAt", 7.5},
                        {"detectedAt", 1000.5}})
                      + '\n');
        // After logging the abnormal end, begin writes the new run's running state over the old
        // one.
        EXPECT_EQ(sessionState().value("state"), "running");
    }
}

TEST_F(ExitDiagnosticsTest, AbnormalEndCopiesStoredValuesAndNullsMissingOnes)
{
    // pid and launchedAt are absent here, and version and heartbeatAt have unexpected types.
    store("session-state.json", R"({"state":"running","version":3,"heartbeatAt":"late"})");
    ExitDiagnostics diagnostics(options());
    diagnostics.begin();
    EXPECT_EQ(parse(logLines().value(0)),
              (QJsonObject {{"event", "abnormal-end"},
                            {"pid", QJsonValue::Null},
                            {"version", 3},
                            {"launchedAt", QJsonValue::Null},
                            {"lastSeenAt", "late"},
                            {"detectedAt", 1000.5}}));
}

TEST_F(ExitDiagnosticsTest, LogKeepsTheLastHundredLines)
{
    // One unparsable line plus 99 quit records makes 100 lines. Once finish adds one more, the
    // oldest, the unparsable line, is the one dropped.
    QByteArray existing = "not json\n";
    for (int i = 1; i < 100; ++i)
        existing += line({{"event", "quit"}, {"reason", QStringLiteral("r%1").arg(i)}}) + '\n';
    store("exit-log.jsonl", existing);

    ExitDiagnostics diagnostics(options());
    diagnostics.begin();
    diagnostics.finish();

    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 101); // 100 lines and the empty piece after the final line feed
    EXPECT_EQ(lines.last(), "");
    EXPECT_EQ(parse(lines.first()).value("reason"), "r1");
    // Index 99 is the new record, the last of the 100 kept.
    EXPECT_EQ(parse(lines.at(99)).value("reason"), "system");
}

TEST_F(ExitDiagnosticsTest, OversizedLogCountsAsEmptyAndStartsAnew)
{
    QByteArray big;
    // Lines are added until the file is larger than maximumLogBytes.
    while (big.size() <= ExitDiagnostics::maximumLogBytes)
        big += line({{"event", "quit"}, {"reason", "menu"}, {"at", 5}}) + '\n';
    store("exit-log.jsonl", big);
    EXPECT_EQ(ExitDiagnostics::report(), QStringLiteral("尚无退出记录。"));

    ExitDiagnostics diagnostics(options());
    diagnostics.begin();
    diagnostics.finish();
    // The new log holds just the one quit record and the empty piece after its line feed, so
    // nothing of the oversized file was kept.
    EXPECT_EQ(logLines().size(), 2);
}

TEST_F(ExitDiagnosticsTest, HeartbeatRewritesRunningUntilFinish)
{
    ExitDiagnostics::Options fastHeartbeat = options();
    // A 20 ms interval lets the heartbeat fire many times while the test waits.
    fastHeartbeat.heartbeatIntervalMs = 20;
    ExitDiagnostics diagnostics(fastHeartbeat);
    diagnostics.begin();
    m_now = 1200;
    EXPECT_TRUE(TestSupport::processEventsUntil([this] { return sessionState().value("heartbeatAt") == 1200; }));
    EXPECT_EQ(sessionState().value("state"), "running");
    // The heartbeat rewrites only heartbeatAt; launchedAt stays at the start time.
    EXPECT_EQ(sessionState().value("launchedAt"), 1000.5);

    diagnostics.finish();
    m_now = 1300;
    processEventsFor(200);
    EXPECT_EQ(sessionState().value("state"), "exited");
    // Events ran for 200 ms, about ten intervals, with the clock moved to 1300; heartbeatAt
    // staying at 1200 shows the timer stopped with finish.
    EXPECT_EQ(sessionState().value("heartbeatAt"), 1200);
}

TEST_F(ExitDiagnosticsTest, TerminationSignalsRecordTheFirstAndAskToQuit)
{
    ExitDiagnostics diagnostics(options());
    diagnostics.begin();
    ::raise(SIGHUP);
    // A signal is acted on through the event loop, so the test pumps events until the counter
    // rises; each signal asks to quit again.
    EXPECT_TRUE(TestSupport::processEventsUntil([this] { return m_terminationRequests == 1; }));
    ::raise(SIGTERM);
    EXPECT_TRUE(TestSupport::processEventsUntil([this] { return m_terminationRequests == 2; }));
    // Ctrl+C in the terminal.
    ::raise(SIGINT);
    EXPECT_TRUE(TestSupport::processEventsUntil([this] { return m_terminationRequests == 3; }));
    diagnostics.recordQuitReason(QStringLiteral("menu"));
    diagnostics.finish();
    // SIGHUP is signal number 1 and came first, so its reason is kept; the SIGTERM, SIGINT and
    // menu reasons that follow are not recorded.
    EXPECT_EQ(parse(logLines().value(0)).value("reason"), "signal-1");
}

TEST_F(ExitDiagnosticsTest, TheSignalWatchEndsWithItsObject)
{
    {
        ExitDiagnostics first(options());
        first.begin();
        for (const int number : TerminationSignals::numbers)
            EXPECT_NE(handlerOf(number), SIG_DFL) << number;
        // Arrives as the object goes: nobody reads it.
        ::raise(SIGHUP);
        first.finish();
    }
    for (const int number : TerminationSignals::numbers)
        EXPECT_EQ(handlerOf(number), SIG_DFL) << number;

    ExitDiagnostics second(options());
    second.begin();
    ::raise(SIGTERM);
    EXPECT_TRUE(TestSupport::processEventsUntil([this] { return m_terminationRequests > 0; }));
    // Exactly one: the SIGHUP raised for the first object never turns into a quit request, not
    // even for the second object.
    EXPECT_EQ(m_terminationRequests, 1);
    second.finish();
    // The first object's quit record comes first in the log, so the second object's record is at
    // index 1.
    EXPECT_EQ(parse(logLines().value(1)).value("reason"), "signal-15");
}

// A hang-up or interrupt the process was started with ignored (nohup, a
// script's background job) stays ignored; SIGTERM is caught all the same.
TEST_F(ExitDiagnosticsTest, AnIgnoredHangUpOrInterruptStaysIgnored)
{
    // Each signal is ignored in turn, SIGTERM included, even though begin installs a handler for
    // SIGTERM anyway.
    for (const int ignored : TerminationSignals::numbers) {
        SCOPED_TRACE(ignored);
        QDir(dataDirectory()).removeRecursively();
        m_terminationRequests = 0;
        setHandler(ignored, SIG_IGN);
        {
            ExitDiagnostics diagnostics(options());
            diagnostics.begin();
            // Begin leaves an inherited SIG_IGN in place on every signal but SIGTERM, where it
            // replaces it.
            EXPECT_EQ(handlerOf(ignored) == SIG_IGN, ignored != SIGTERM);
            // Had it been caught, its number would be in the watch's pipe before SIGTERM's.
            ::raise(ignored);
            // Raising SIGTERM after the ignored signal gives a caught signal to wait for; a count
            // of exactly one then shows the ignored signal never reached the handler.
            if (ignored != SIGTERM)
                ::raise(SIGTERM);
            EXPECT_TRUE(TestSupport::processEventsUntil([this] { return m_terminationRequests > 0; }));
            EXPECT_EQ(m_terminationRequests, 1);
            diagnostics.finish();
        }
        // The reason is SIGTERM's number, 15, never the ignored signal's.
        EXPECT_EQ(parse(logLines().value(0)).value("reason"), "signal-15");
        EXPECT_EQ(handlerOf(ignored), SIG_IGN);
        setHandler(ignored, SIG_DFL);
    }
}

TEST_F(ExitDiagnosticsTest, ReportDescribesStateAndNewestTwentyRecordsOldestFirst)
{
    EXPECT_EQ(ExitDiagnostics::report(), QStringLiteral("尚无退出记录。"));

    QByteArray log = "garbage\n";
    for (int i = 1; i <= 25; ++i)
        log += line({{"event", "quit"}, {"reason", QStringLiteral("r%1").arg(i)}, {"version", "0.7.0"}, {"at", i}})
            + '\n';
    store("exit-log.jsonl", log);
    store("session-state.json", R"({"state":"running","version":"0.7.0","launchedAt":100,"heartbeatAt":"x"})");

    // The log has an unparsable line and 25 records. The report keeps the newest 20, r6 to r25,
    // below one line for the state, making 21 lines.
    const QStringList lines = ExitDiagnostics::report().split(u'\n');
    ASSERT_EQ(lines.size(), 21);
    // heartbeatAt is not a number here, so its place gets the same fallback text that records with
    // a time of 0 show.
    EXPECT_EQ(lines.at(0),
              QStringLiteral("最近一次：运行中，或上次没有正常退出 · 版本 0.7.0 · 启动 ") + ExitDiagnostics::moment(100)
                  + QStringLiteral(" · 最后记录 未知时间"));
    EXPECT_EQ(lines.at(1), ExitDiagnostics::moment(6) + QStringLiteral("：退出 · r6 · 版本 0.7.0"));
    EXPECT_EQ(lines.at(20), ExitDiagnostics::moment(25) + QStringLiteral("：退出 · r25 · 版本 0.7.0"));
}

TEST_F(ExitDiagnosticsTest, ReportLinesPerRecord)
{
    struct Case
    {
        const char *name;
        QJsonObject record;
        QString expected;
    } cases[] = {
        {"abnormal end",
         {{"event", "abnormal-end"}, {"lastSeenAt", 50}, {"version", "0.6.0"}},
         ExitDiagnostics::moment(50)
             + QStringLiteral(
                 " 之后：异常结束，没有经过正常退出流程（可能被系统或其他程序强制结束、崩溃或断电）· 版本 0.6.0")},
        {"terminated",
         {{"event", "quit"}, {"reason", "signal-15"}, {"version", "0.7.0"}, {"at", 0}},
         QStringLiteral("未知时间：退出 · 收到 SIGTERM（被其他程序或系统要求结束） · 版本 0.7.0")},
        {"hang-up without a version",
         {{"event", "quit"}, {"reason", "signal-1"}, {"at", -5}},
         QStringLiteral("未知时间：退出 · 收到 SIGHUP（例如从终端启动后关闭了终端） · 版本 未知")},
        {"interrupted from the terminal",
         {{"event", "quit"}, {"reason", "signal-2"}, {"version", "0.7.0"}, {"at", 0}},
         QStringLiteral("未知时间：退出 · 收到 SIGINT（在终端按下 Ctrl+C） · 版本 0.7.0")},
        {"old record without an event",
         {{"reason", "window-button"}, {"version", 2}, {"at", "yesterday"}},
         QStringLiteral("未知时间：退出 · 小窗左上角退出按钮（旧版本） · 版本 2")},
        {"reason not text",
         {{"event", "quit"}, {"reason", 7}, {"version", QJsonValue::Null}},
         QStringLiteral("未知时间：退出 · 系统或其他应用请求退出（如注销、关机或更新） · 版本 未知")},
        {"quit from the menu",
         {{"event", "quit"}, {"reason", "menu"}, {"version", 1.5}, {"at", 1e300}},
         QStringLiteral("未知时间：退出 · 菜单栏“退出 Kavelin” · 版本 1.5")},
        {"other reason",
         {{"event", "other"}, {"reason", "custom reason"}, {"version", "0.7.0"}},
         QStringLiteral("未知时间：退出 · custom reason · 版本 0.7.0")},
    };
    // An empty state object is not running, so the header is the same in every case and only the
    // record's line varies.
    store("session-state.json", "{}");
    // Times of 0, negative, non-numeric, missing or too large for a date all get the same fallback
    // text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store("exit-log.jsonl", line(c.record) + '\n');
        const QStringList lines = ExitDiagnostics::report().split(u'\n');
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.at(0), QStringLiteral("最近一次：已正常退出 · 版本 未知 · 启动 未知时间 · 最后记录 未知时间"));
        EXPECT_EQ(lines.at(1), c.expected);
    }
}

TEST_F(ExitDiagnosticsTest, MomentShowsDateAndTimeWithSeconds)
{
    // Only minutes and seconds are checked against the local time, since the hour and the date's
    // form depend on the time zone and the locale.
    const QString text = ExitDiagnostics::moment(1797269883.0);
    EXPECT_NE(text, QStringLiteral("未知时间"));
    const QTime time = QDateTime::fromSecsSinceEpoch(1797269883).toLocalTime().time();
    EXPECT_TRUE(text.contains(
        QStringLiteral("%1:%2").arg(time.minute(), 2, 10, QChar(u'0')).arg(time.second(), 2, 10, QChar(u'0'))))
        << text.toStdString();
}

TEST_F(ExitDiagnosticsTest, MomentNumbersTheDateUnderEveryLocale)
{
    // Today at a local wall time, so that the texts hold on any day and in any time zone.
    const QDate today = QDate::currentDate();
    const double seconds = static_cast<double>(QDateTime(today, QTime(4, 44, 29)).toSecsSinceEpoch());
    const struct
    {
        const char *locale;
        // How the date is expected to be numbered, and the time as the locale writes it.
        const char *datePattern;
        const char *time;
    } cases[] = {
        // The plain locale names the month in its short date: the date is numbered instead.
        {"C", "yyyy-MM-dd", "04:44:29"},
        {"en_US", "M/d/yy", "4:44:29 AM"},
        {"zh_CN", "yyyy/M/d", "04:44:29"},
        {"de_DE", "dd.MM.yy", "04:44:29"},
        // Quoted text of the locale's own stays, and is no month name.
        {"bg_BG", "d.MM.yy 'г'.", "4:44:29 ч."},
    };
    for (const auto &c : cases) {
        const QLocale locale {QLatin1String(c.locale)};
        const TestSupport::ScopedDefaultLocale scoped {locale};
        const QString expected
            = locale.toString(today, QString::fromUtf8(c.datePattern)) + u' ' + QString::fromUtf8(c.time);
        EXPECT_EQ(ExitDiagnostics::moment(seconds), expected) << c.locale;
    }
}

TEST_F(ExitDiagnosticsTest, StartRemovesTheTemporaryFilesOfAReplaceCutShort)
{
    const QString uuid = QStringLiteral("6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F");
    store(".session-state.json.6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F.tmp", "{");
    store(".exit-log.jsonl.6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F.tmp", "{");
    store(".claude-quota.json.6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F.tmp", "not ours");
    ExitDiagnostics diagnostics;
    diagnostics.begin();
    // The temporary files named after the two files this object writes are removed, and the one
    // named after another file is left; session-state.json is the state that begin writes.
    EXPECT_EQ(QDir(dataDirectory()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList {".claude-quota.json." + uuid + ".tmp", "session-state.json"}));
}
