/*
 * Tests how Claude Code status-line output becomes a ProviderState. QuotaParser::claude maps a
 * rate-limit JSON object to quota windows. ClaudeStatusLine::interpretSnapshot weighs new snapshot
 * bytes against the state on screen and the last applied bytes, and diagnosticMessage maps a small
 * diagnostics file to a notice. The pure functions get raw bytes, or std::nullopt for an
 * unreadable file, while the file tests write real files in a QTemporaryDir and read them back
 * through the path helpers and SafeFile::readCapped.
 */
#include "quota/ClaudeStatusLine.h"
#include "platform/SafeFile.h"
#include "quota/QuotaParserClaude.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// A literal that fails to parse gives a null QJsonDocument whose object() is empty, so a typo in a
// test's JSON silently becomes {} instead of failing.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Collects the window ids in state order, so one comparison checks both which windows survived and
// their order.
QStringList windowIds(const ProviderState &state)
{
    QStringList ids;
    for (const QuotaWindow &window : state.windows)
        ids.append(window.id);
    return ids;
}

// ASSERT_TRUE inside this void helper returns only from the helper, so a failed open lets the
// calling test go on; Truncate makes each call replace the earlier content.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A state with one window already shown, used as the current state so the cases can check what a
// reading keeps or replaces; 18000 seconds is five hours.
ProviderState stateWithWindow()
{
    ProviderState state;
    state.name = QStringLiteral("Claude Code");
    state.updatedAt = Date(1000.0);
    state.windows.append(QuotaWindow {QStringLiteral("five_hour"), QStringLiteral("5小时额度"), 40.0, Date(2000.0),
                                      18000.0, std::nullopt});
    return state;
}

// Every diagnostics callback below returns this text, so a message equal to it shows the callback
// was its source.
const QString diagnosticsNotice = QStringLiteral("diagnostics notice");

} // namespace

TEST(ClaudeStatusLineTest, ParserTakesTheWindowsInTableOrder)
{
    // QJsonObject keeps its keys sorted, so the order written here does not matter; the expected
    // order five_hour, seven_day, spend_limit comes from the parser, and opus is dropped.
    const ProviderState state = QuotaParser::claude(object(R"({
        "schemaVersion": 1, "capturedAt": 1700000000.5,
        "rateLimits": {
            "seven_day": {"used_percentage": 12, "resets_at": 1700500000},
            "spend_limit": {"used_percentage": 3},
            "five_hour": {"used_percentage": 130, "resets_at": 1700010000.25},
            "opus": {"used_percentage": 9}
        }})"));
    EXPECT_EQ(state.name, QStringLiteral("Claude Code"));
    EXPECT_EQ(state.updatedAt, Date(1700000000.5));
    EXPECT_FALSE(state.isLoading);
    EXPECT_FALSE(state.resetCreditCount.has_value());
    EXPECT_FALSE(state.message.has_value());
    ASSERT_EQ(windowIds(state), (QStringList {"five_hour", "seven_day", "spend_limit"}));
    // 130 comes through unchanged, so use above 100 percent is not clamped, and the fractional
    // resets_at is kept.
    EXPECT_EQ(state.windows[0],
              (QuotaWindow {QStringLiteral("five_hour"), QStringLiteral("5小时额度"), 130.0, Date(1700010000.25),
                            18000.0, std::nullopt}));
    EXPECT_EQ(state.windows[1].name, QStringLiteral("每周额度"));
    // 604800 is 7 × 86400, a week in seconds; spend_limit has no duration and, without resets_at,
    // no reset time.
    EXPECT_EQ(state.windows[1].durationSeconds, 604800.0);
    EXPECT_EQ(state.windows[2].name, QStringLiteral("支出额度"));
    EXPECT_FALSE(state.windows[2].durationSeconds.has_value());
    EXPECT_FALSE(state.windows[2].resetsAt.has_value());
}

TEST(ClaudeStatusLineTest, ParserCountsOnlyUsableMembers)
{
    // A non-object rateLimits or an empty one leaves the waiting message; a window whose
    // used_percentage is not a number stays, but with no usage; conservative adds its message only
    // when it is JSON true and a window exists.
    struct Case
    {
        const char *name;
        const char *json;
        QStringList ids;
        std::optional<double> used;
        std::optional<QString> message;
    } cases[] = {
        // One member that is not an object spoils the whole rate-limit object.
        {"a member not an object",
         R"({"rateLimits": {"five_hour": {"used_percentage": 5}, "seven_day": 7}})",
         {},
         std::nullopt,
         QStringLiteral("等待 Claude Code 回复后同步订阅额度")},
        {"limits as an array",
         R"({"rateLimits": [1, 2]})",
         {},
         std::nullopt,
         QStringLiteral("等待 Claude Code 回复后同步订阅额度")},
        {"percentage as text",
         R"({"rateLimits": {"five_hour": {"used_percentage": "42"}}})",
         {"five_hour"},
         std::nullopt,
         std::nullopt},
        {"percentage as true",
         R"({"rateLimits": {"five_hour": {"used_percentage": true, "resets_at": null}}})",
         {"five_hour"},
         std::nullopt,
         std::nullopt},
        {"empty window", R"({"rateLimits": {"five_hour": {}}})", {"five_hour"}, std::nullopt, std::nullopt},
        {"conservative",
         R"({"conservative": true, "rateLimits": {"five_hour": {"used_percentage": 7}}})",
         {"five_hour"},
         7.0,
         QStringLiteral("已保留同一窗口较高使用量 · 等待后续回复确认")},
        {"conservative as text",
         R"({"conservative": "true", "rateLimits": {"five_hour": {"used_percentage": 7}}})",
         {"five_hour"},
         7.0,
         std::nullopt},
        {"conservative without windows",
         R"({"conservative": true, "rateLimits": {}})",
         {},
         std::nullopt,
         QStringLiteral("等待 Claude Code 回复后同步订阅额度")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderState state = QuotaParser::claude(object(c.json));
        EXPECT_EQ(windowIds(state), c.ids) << c.json;
        // Without this guard, windows[0] would index an empty list in the cases that expect no
        // windows.
        if (!state.windows.isEmpty()) {
            EXPECT_EQ(state.windows[0].usedPercent, c.used) << c.json;
        }
        EXPECT_EQ(state.message, c.message) << c.json;
    }
    // A capturedAt given as a string is not read as a time, so updatedAt stays empty.
    EXPECT_FALSE(QuotaParser::claude(object(R"({"capturedAt": "1700000000"})")).updatedAt.has_value());
}

TEST(ClaudeStatusLineTest, SnapshotReadingFollowsTheFileAndTheLastBytes)
{
    // valid and noWindows differ only in rateLimits, so swapping them between bytes and last
    // separates Unchanged from Applied.
    const QByteArray valid
        = R"({"schemaVersion":1,"capturedAt":1700000000,"rateLimits":{"five_hour":{"used_percentage":55,"resets_at":1700001000}}})";
    const QByteArray noWindows = R"({"schemaVersion":1,"capturedAt":1700000000})";
    using Outcome = ClaudeStatusLine::SnapshotReading::Outcome;
    ProviderState empty;
    empty.name = QStringLiteral("Claude Code");
    const ProviderState shown = stateWithWindow();

    // Unreadable (no bytes) takes the callback's notice when nothing was applied before, and a
    // fixed text once something was. Unchanged (bytes equal last) gives no message while windows
    // are shown and the notice when none are. Broken JSON, a non-object, a schemaVersion other
    // than the number 1, and a capturedAt that is text or missing all share one Invalid text.
    // Unreadable and Invalid ask for an activity reset; Unchanged does not.
    struct Case
    {
        const char *label;
        std::optional<QByteArray> bytes;
        ProviderState current;
        std::optional<QByteArray> last;
        Outcome outcome;
        std::optional<QString> message;
        bool reset;
    } cases[] = {
        {"unreadable before any reading", std::nullopt, empty, std::nullopt, Outcome::Unreadable, diagnosticsNotice,
         true},
        {"unreadable after a reading", std::nullopt, shown, valid, Outcome::Unreadable,
         QStringLiteral("本地额度快照暂不可读"), true},
        {"unchanged with windows", valid, shown, valid, Outcome::Unchanged, std::nullopt, false},
        {"unchanged without windows", noWindows, empty, noWindows, Outcome::Unchanged, diagnosticsNotice, false},
        {"not JSON", QByteArray("{"), shown, std::nullopt, Outcome::Invalid,
         QStringLiteral("本地额度快照暂不可读 · 等待下次回复"), true},
        {"not an object", QByteArray("[1]"), shown, std::nullopt, Outcome::Invalid,
         QStringLiteral("本地额度快照暂不可读 · 等待下次回复"), true},
        {"schema 2", QByteArray(R"({"schemaVersion":2,"capturedAt":1})"), shown, std::nullopt, Outcome::Invalid,
         QStringLiteral("本地额度快照暂不可读 · 等待下次回复"), true},
        {"schema as text", QByteArray(R"({"schemaVersion":"1","capturedAt":1})"), shown, std::nullopt, Outcome::Invalid,
         QStringLiteral("本地额度快照暂不可读 · 等待下次回复"), true},
        {"capturedAt as text", QByteArray(R"({"schemaVersion":1,"capturedAt":"1"})"), shown, std::nullopt,
         Outcome::Invalid, QStringLiteral("本地额度快照暂不可读 · 等待下次回复"), true},
        {"capturedAt missing", QByteArray(R"({"schemaVersion":1})"), shown, valid, Outcome::Invalid,
         QStringLiteral("本地额度快照暂不可读 · 等待下次回复"), true},
    };
    for (const Case &c : cases) {
        const ClaudeStatusLine::SnapshotReading reading
            = ClaudeStatusLine::interpretSnapshot(c.bytes, c.current, c.last, [] { return diagnosticsNotice; });
        EXPECT_EQ(reading.outcome, c.outcome) << c.label;
        EXPECT_EQ(reading.claude.message, c.message) << c.label;
        // Nothing but the notice changes: the last reading stays on screen.
        EXPECT_EQ(reading.claude.windows, c.current.windows) << c.label;
        EXPECT_EQ(reading.claude.updatedAt, c.current.updatedAt) << c.label;
        EXPECT_EQ(reading.resetActivity, c.reset) << c.label;
        // Only an Applied reading sets observe and appliedBytes, as the checks after the loop
        // show.
        EXPECT_FALSE(reading.observe) << c.label;
        EXPECT_FALSE(reading.appliedBytes.has_value()) << c.label;
    }

    // last holds noWindows, which differs from valid, so the bytes are applied; usage 55 instead
    // of shown's 40 proves the snapshot's window replaced the one on screen.
    const auto applied = ClaudeStatusLine::interpretSnapshot(valid, shown, noWindows, [] { return diagnosticsNotice; });
    EXPECT_EQ(applied.outcome, Outcome::Applied);
    EXPECT_TRUE(applied.observe);
    EXPECT_FALSE(applied.resetActivity);
    EXPECT_EQ(applied.appliedBytes, valid);
    ASSERT_EQ(applied.claude.windows.size(), 1);
    EXPECT_EQ(applied.claude.windows[0].usedPercent, 55.0);
    EXPECT_EQ(applied.claude.updatedAt, Date(1700000000.0));
    EXPECT_FALSE(applied.claude.message.has_value());

    // A valid snapshot without windows still counts as a reading, with the bridge's notice.
    const auto bare = ClaudeStatusLine::interpretSnapshot(noWindows, shown, valid, [] { return diagnosticsNotice; });
    EXPECT_EQ(bare.outcome, Outcome::Applied);
    EXPECT_TRUE(bare.observe);
    // Unlike the Invalid cases, the windows of shown are cleared here, because an applied snapshot
    // replaces them.
    EXPECT_TRUE(bare.claude.windows.isEmpty());
    EXPECT_EQ(bare.claude.updatedAt, Date(1700000000.0));
    EXPECT_EQ(bare.claude.message, diagnosticsNotice);
}

TEST(ClaudeStatusLineTest, DiagnosticsNotice)
{
    // The three notices in order of progress: no callback yet, callback seen without an API
    // response, and a response seen without quota fields.
    const QString notCalled = QStringLiteral("状态栏采集已配置 · 尚未收到回调");
    const QString waiting = QStringLiteral("状态栏回调已连接 · 等待首个真实响应中的额度字段");
    const QString noQuota = QStringLiteral("状态栏已收到响应 · 本次未提供订阅额度字段");
    // Only a schema-1 object with callbackReceived exactly true gets past the first notice, and
    // only hasAPIResponse exactly true reaches the third; a flag given as text or a number counts
    // as absent.
    struct Case
    {
        const char *name;
        std::optional<QByteArray> bytes;
        QString notice;
    } cases[] = {
        {"unreadable", std::nullopt, notCalled},
        {"not json", QByteArray("not json"), notCalled},
        {"another schema", QByteArray(R"({"schemaVersion":2,"callbackReceived":true,"hasAPIResponse":true})"),
         notCalled},
        {"no callback flag", QByteArray(R"({"schemaVersion":1})"), notCalled},
        {"callback flag as text", QByteArray(R"({"schemaVersion":1,"callbackReceived":"true","hasAPIResponse":true})"),
         notCalled},
        {"no callback", QByteArray(R"({"schemaVersion":1,"callbackReceived":false,"hasAPIResponse":true})"), notCalled},
        {"callback without a response flag", QByteArray(R"({"schemaVersion":1,"callbackReceived":true})"), waiting},
        {"response flag as a number", QByteArray(R"({"schemaVersion":1,"callbackReceived":true,"hasAPIResponse":1})"),
         waiting},
        {"no response yet", QByteArray(R"({"schemaVersion":1,"callbackReceived":true,"hasAPIResponse":false})"),
         waiting},
        {"response without quota", QByteArray(R"({"schemaVersion":1,"callbackReceived":true,"hasAPIResponse":true})"),
         noQuota},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // value_or gives the unreadable case something to print, since nullopt bytes have no data.
        EXPECT_EQ(ClaudeStatusLine::diagnosticMessage(c.bytes), c.notice) << c.bytes.value_or("(unreadable)").data();
    }

    // Only the first 4,096 bytes may count: a larger file, however valid, is unreadable.
    QByteArray padded = R"({"schemaVersion":1,"callbackReceived":true,"hasAPIResponse":true,"pad":")";
    // With p bytes of prefix, 4096 − p − 2 pad bytes plus the closing quote and brace make exactly
    // 4096 bytes of valid JSON.
    padded += QByteArray(4096 - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(padded.size(), 4096);
    EXPECT_EQ(ClaudeStatusLine::diagnosticMessage(padded), noQuota);
    QTemporaryDir dir;
    writeFile(ClaudeStatusLine::diagnosticsPath(dir.path()), padded);
    EXPECT_EQ(ClaudeStatusLine::readDiagnosticMessage(dir.path()), noQuota);
    // One more pad byte inside the string keeps the JSON valid but makes 4,097 bytes, and reading
    // the file then gives the first notice.
    padded.insert(padded.size() - 2, 'x');
    writeFile(ClaudeStatusLine::diagnosticsPath(dir.path()), padded);
    EXPECT_EQ(ClaudeStatusLine::readDiagnosticMessage(dir.path()), notCalled);
}

TEST(ClaudeStatusLineTest, ReadsTheSnapshotFileSafely)
{
    QTemporaryDir dir;
    const QString snapshot = ClaudeStatusLine::snapshotPath(dir.path());
    EXPECT_EQ(snapshot, dir.filePath(QStringLiteral("claude-quota.json")));
    ProviderState current;
    current.name = QStringLiteral("Claude Code");

    EXPECT_EQ(ClaudeStatusLine::readSnapshot(dir.path(), current, std::nullopt).outcome,
              ClaudeStatusLine::SnapshotReading::Outcome::Unreadable);

    const QByteArray valid = R"({"schemaVersion":1,"capturedAt":5,"rateLimits":{"seven_day":{"used_percentage":1}}})";
    writeFile(snapshot, valid);
    const auto reading = ClaudeStatusLine::readSnapshot(dir.path(), current, std::nullopt);
    EXPECT_EQ(reading.outcome, ClaudeStatusLine::SnapshotReading::Outcome::Applied);
    EXPECT_EQ(reading.appliedBytes, valid);

    // Written by another process: a link, a folder, a FIFO or an oversized file is not read.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.json"));
    writeFile(elsewhere, valid);
    QFile::remove(snapshot);
    ASSERT_TRUE(QFile::link(elsewhere, snapshot));
    // By default readCapped refuses a symbolic link as the last path component; LastLink::follow
    // reads through it to elsewhere.json.
    EXPECT_FALSE(SafeFile::readCapped(snapshot, ClaudeStatusLine::snapshotSizeCap).has_value());
    EXPECT_TRUE(
        SafeFile::readCapped(snapshot, ClaudeStatusLine::snapshotSizeCap, SafeFile::LastLink::follow).has_value());
    QFile::remove(snapshot);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("claude-quota.json")));
    EXPECT_FALSE(SafeFile::readCapped(snapshot, ClaudeStatusLine::snapshotSizeCap).has_value());
    QDir(dir.path()).rmdir(QStringLiteral("claude-quota.json"));
    // A named pipe made by mkfifo is refused as well.
    ASSERT_EQ(::mkfifo(QFile::encodeName(snapshot).constData(), 0600), 0);
    EXPECT_FALSE(SafeFile::readCapped(snapshot, ClaudeStatusLine::snapshotSizeCap).has_value());
    QFile::remove(snapshot);

    // Exactly snapshotSizeCap bytes are accepted and one byte more is not, so readSnapshot reports
    // Unreadable for the larger file.
    writeFile(snapshot, QByteArray(ClaudeStatusLine::snapshotSizeCap, ' '));
    EXPECT_TRUE(SafeFile::readCapped(snapshot, ClaudeStatusLine::snapshotSizeCap).has_value());
    writeFile(snapshot, QByteArray(ClaudeStatusLine::snapshotSizeCap + 1, ' '));
    EXPECT_EQ(ClaudeStatusLine::readSnapshot(dir.path(), current, std::nullopt).outcome,
              ClaudeStatusLine::SnapshotReading::Outcome::Unreadable);
}
