/*
 * Runs the built kavelin in its Codex probe mode against a Python fake named through KAVELIN_CODEX
 * and steered with FAKE_CODEX_* variables. Each test checks the exit status, both output streams
 * and the elapsed time. runProbe gives every run a fresh temporary home and an empty directory as
 * PATH, so no installed codex can be found. parsedObject turns standard output into JSON and
 * records a failure when it does not parse. Success prints an indented JSON report with status 0,
 * while failures print one line of text with status 1 and leave standard error empty.
 */
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs "kavelin <arguments>" against the fake Codex in a temporary home, with
// an empty PATH and no display.
TestSupport::RunResult runProbe(const QStringList &environment, const QStringList &arguments = {"--probe"})
{
    // Both temporary folders live only for this call, which is enough because run hands back the
    // finished result.
    TestSupport::TemporaryHome home;
    QTemporaryDir emptyPath;
    QStringList env {
        QStringLiteral("PATH=") + emptyPath.path(), QStringLiteral("-DISPLAY"), QStringLiteral("-WAYLAND_DISPLAY"),
        QStringLiteral("KAVELIN_CODEX=") + TestSupport::fakesDirectory() + QStringLiteral("/fake_codex.py")};
    // The caller's entries come after the defaults, so a case can replace or drop KAVELIN_CODEX,
    // as the two override cases do.
    env += environment;
    return TestSupport::run(TestSupport::kavelinBinary(), arguments, env);
}

QJsonObject parsedObject(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // This is a non-fatal expectation. On bad JSON the test goes on with an empty object and
    // prints the text it got.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.object();
}

} // namespace

TEST(CodexProbeModeTest, PrintsTheWindowsAsSortedIndentedJson)
{
    // before and after bracket the run in fractional seconds. capturedAt must fall between them,
    // with one second of slack on each side.
    const double before = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const qint64 base = QDateTime::currentSecsSinceEpoch();
    const TestSupport::RunResult result
        = runProbe({QStringLiteral("FAKE_CODEX_MODE=banner"), QStringLiteral("FAKE_CODEX_NOW=%1").arg(base)});
    const double after = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.toStdString();

    const QByteArray &out = result.standardOutput;
    EXPECT_TRUE(out.endsWith("}\n")) << out.toStdString();
    EXPECT_FALSE(out.endsWith("\n\n"));
    EXPECT_TRUE(out.startsWith("{\n    \"capturedAt\": ")) << out.toStdString();
    // keys() returns the names sorted regardless of the text, so these positions in the raw output
    // are what prove the printed order.
    EXPECT_LT(out.indexOf("\"capturedAt\""), out.indexOf("\"source\""));
    EXPECT_LT(out.indexOf("\"source\""), out.indexOf("\"windows\""));

    const QJsonObject report = parsedObject(out);
    EXPECT_EQ(report.keys(), (QStringList {"capturedAt", "source", "windows"}));
    EXPECT_EQ(report.value(QStringLiteral("source")).toString(), QStringLiteral("codex"));
    const double capturedAt = report.value(QStringLiteral("capturedAt")).toDouble();
    EXPECT_GE(capturedAt, before - 1);
    EXPECT_LE(capturedAt, after + 1);

    const QJsonArray expectedWindows {
        QJsonObject {{QStringLiteral("id"), QStringLiteral("codex.primary")},
                     {QStringLiteral("name"), QStringLiteral("5小时额度")},
                     {QStringLiteral("usedPercent"), 42.5},
                     {QStringLiteral("resetsAt"), static_cast<double>(base + 3 * 3600)}},
        QJsonObject {{QStringLiteral("id"), QStringLiteral("codex.secondary")},
                     {QStringLiteral("name"), QStringLiteral("每周额度")},
                     {QStringLiteral("usedPercent"), 10},
                     {QStringLiteral("resetsAt"), QJsonValue::Null}},
    };
    EXPECT_EQ(report.value(QStringLiteral("windows")).toArray(), expectedWindows);
}

TEST(CodexProbeModeTest, NoWindowsIsAnEmptyArray)
{
    const TestSupport::RunResult result
        = runProbe({QStringLiteral("FAKE_CODEX_RESULT={\"rateLimits\": 5}")}, {"--demo", "--probe"});
    EXPECT_EQ(result.exitCode, 0);
    const QJsonObject report = parsedObject(result.standardOutput);
    ASSERT_TRUE(report.value(QStringLiteral("windows")).isArray());
    EXPECT_TRUE(report.value(QStringLiteral("windows")).toArray().isEmpty());
}

TEST(CodexProbeModeTest, FailuresPrintTheirTextWithStatusOne)
{
    struct Case
    {
        const char *name;
        QStringList environment;
        QByteArray expected;
    } cases[] = {
        {"service error", {QStringLiteral("FAKE_CODEX_MODE=error")}, "暂时无法读取额度 · 请检查网络与 Codex 登录\n"},
        {"tool exits", {QStringLiteral("FAKE_CODEX_MODE=exit")}, "暂时无法读取额度 · 请检查网络与 Codex 登录\n"},
        {"tool closes its input",
         {QStringLiteral("FAKE_CODEX_MODE=close-input")},
         "暂时无法读取额度 · 请检查网络与 Codex 登录\n"},
        {"flood", {QStringLiteral("FAKE_CODEX_MODE=flood")}, "当前 Codex 未返回可用额度\n"},
        {"override unset", {QStringLiteral("-KAVELIN_CODEX")}, "未找到 Codex · 请先安装并登录\n"},
        {"override missing", {QStringLiteral("KAVELIN_CODEX=/nowhere/codex")}, "未找到 Codex · 请先安装并登录\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::RunResult result = runProbe(c.environment);
        EXPECT_FALSE(result.crashed) << c.environment.join(' ').toStdString();
        EXPECT_EQ(result.exitCode, 1) << c.environment.join(' ').toStdString();
        EXPECT_EQ(result.standardOutput, c.expected) << c.environment.join(' ').toStdString();
        // Messages go to standard output only, so standard error must stay empty even on failure.
        EXPECT_TRUE(result.standardError.isEmpty());
    }
}

TEST(CodexProbeModeTest, AChildThatLeavesAProcessHoldingItsOutputEndsTheProbeAtOnce)
{
    QTemporaryDir logFolder;
    const QString log = logFolder.filePath(QStringLiteral("fake-codex.log"));
    // In this mode the fake leaves a grandchild process that holds the output pipe open. It logs
    // that process's pid to FAKE_CODEX_LOG as JSON lines.
    const TestSupport::RunResult result
        = runProbe({QStringLiteral("FAKE_CODEX_MODE=grandchild"), QStringLiteral("FAKE_CODEX_LOG=") + log});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, QStringLiteral("暂时无法读取额度 · 请检查网络与 Codex 登录\n").toUtf8());
    // The child's own end decides, not the 20 s deadline the held pipe would run into.
    EXPECT_LT(result.seconds, 10.0);

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qint64 grandchild = 0;
    // Each log line is parsed on its own, lines without a grandchild key are skipped, and the last
    // pid found is kept.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.contains(QStringLiteral("grandchild")))
            grandchild = entry.value(QStringLiteral("grandchild")).toInteger();
    }
    ASSERT_GT(grandchild, 0);
    // The probe must also have ended the grandchild, not merely stopped waiting for it.
    EXPECT_FALSE(TestSupport::processIsAlive(grandchild));
}
