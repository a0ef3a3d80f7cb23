// What the executable and its two modules link and export: `kavelin` stays
// free of Qt so that the Claude Code hook starts as fast as a plain program,
// and a one-shot mode never loads the network, the bus or the GUI.

#include "app/hook/KavelinEntry.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The module paths come from build macros, so the checks read the modules that were actually
// built.
const QString cliModule = QStringLiteral(KAVELIN_TEST_CLI_MODULE);
const QString appModule = QStringLiteral(KAVELIN_TEST_APP_MODULE);

// The libraries a binary names in its dynamic section.
QStringList neededLibraries(const QString &binary)
{
    // readelf -d lists the dynamic section, and the pattern captures the file name inside the
    // brackets of each NEEDED entry.
    const auto result = TestSupport::run(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QStringList needed;
    static const QRegularExpression entry(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    auto matches = entry.globalMatch(QString::fromUtf8(result.standardOutput));
    while (matches.hasNext())
        needed.append(matches.next().captured(1));
    return needed;
}

// The symbols a module defines for others to find.
QStringList exportedSymbols(const QString &module)
{
    // In POSIX format each line begins with the symbol name followed by a space, so the text
    // before the first space is kept.
    const auto result = TestSupport::run(
        QStringLiteral("nm"),
        {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("--format=posix"), module});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QStringList symbols;
    for (const QByteArray &line : result.standardOutput.split('\n')) {
        if (!line.isEmpty())
            symbols.append(QString::fromUtf8(line.left(line.indexOf(' '))));
    }
    // Sorted so the result can be compared whole with the sorted expected lists.
    symbols.sort();
    return symbols;
}

bool isAllowedForTheExecutable(const QString &library)
{
    // Only the C and C++ runtimes, simdjson, nettle and the dynamic loader are allowed, with any
    // numeric version suffix.
    static const QRegularExpression allowed(QStringLiteral(
        R"(^(libc|libstdc\+\+|libm|libgcc_s|libdl|libpthread|libsimdjson|libnettle)\.so(\.\d+)*$|^ld-linux[-\w]*\.so\.\d+$)"));
#ifdef KAVELIN_TEST_SANITIZED
    // The sanitizers' own runtimes come with a sanitized build.
    if (library.startsWith(QLatin1String("libasan.so")) || library.startsWith(QLatin1String("libubsan.so")))
        return true;
#endif
    return allowed.match(library).hasMatch();
}

} // namespace

TEST(ExecutableLayoutTest, TheExecutableNeedsNoQtAndNothingBeyondThePlainLibraries)
{
    const QStringList needed = neededLibraries(TestSupport::kavelinBinary());
    // An empty list would make the loop below pass with nothing checked, for example if readelf
    // produced no output.
    ASSERT_FALSE(needed.isEmpty());
    for (const QString &library : needed)
        EXPECT_TRUE(isAllowedForTheExecutable(library)) << library.toStdString();
}

TEST(ExecutableLayoutTest, TheCommandLineModuleNeedsNoNetworkBusOrGui)
{
    const QStringList needed = neededLibraries(cliModule);
    // The command-line module is expected to need Qt Core and no other Qt library.
    EXPECT_TRUE(needed.contains(QStringLiteral("libQt6Core.so.6"))) << needed.join(u' ').toStdString();
    for (const QString &library : needed) {
        for (const char *forbidden : {"Network", "DBus", "Gui", "Widgets", "OpenGL"})
            EXPECT_FALSE(library.contains(QLatin1String(forbidden))) << library.toStdString();
    }
}

TEST(ExecutableLayoutTest, EachModuleExportsExactlyTheEntryPointsTheExecutableCalls)
{
    using KavelinEntry::Mode;
    QStringList commandLine;
    QStringList application;
    // Each mode's entry point is put in the list for the module that provides it.
    for (Mode mode : {Mode::ExitLog, Mode::UninstallClaudeActivityHooks, Mode::InstallClaudeActivityHooks,
                      Mode::InstallClaudeTelemetry, Mode::UninstallClaudeTelemetry, Mode::ActivityStatus,
                      Mode::ActivityProbe, Mode::ClaudeProbe, Mode::CodexProbe, Mode::Application}) {
        const KavelinEntry::EntryPoint entry = KavelinEntry::entryPointFor(mode);
        (entry.module == ModuleLoader::Module::CommandLine ? commandLine : application)
            .append(QString::fromLatin1(entry.symbol));
    }
    commandLine.sort();
    application.sort();
    // Eight of the ten modes resolve into the command-line module. The remaining two are the only
    // symbols the application module may export.
    EXPECT_EQ(commandLine.size(), 8);
    EXPECT_EQ(exportedSymbols(cliModule), commandLine);
    EXPECT_EQ(exportedSymbols(appModule),
              (QStringList {QStringLiteral("kavelin_activity_status"), QStringLiteral("kavelin_run_application")}));
}

TEST(ExecutableLayoutTest, OneShotModesRunWithoutADisplayAndLoadNoGuiNetworkOrBus)
{
    TestSupport::TemporaryHome home;
    QTemporaryDir emptyPath;
    const QStringList modes {
        QStringLiteral("--exit-log"),
        QStringLiteral("--uninstall-claude-activity-hooks"),
        QStringLiteral("--install-claude-activity-hooks"),
        QStringLiteral("--install-claude-telemetry"),
        QStringLiteral("--uninstall-claude-telemetry"),
        QStringLiteral("--activity-probe"),
        QStringLiteral("--claude-probe"),
        QStringLiteral("--probe"),
    };
    // PATH names an empty directory so no outside program can be found, and LD_DEBUG=files makes
    // the glibc loader report each library it loads.
    for (const QString &mode : modes) {
        // The loader names every library it opens on standard error.
        const auto result
            = TestSupport::run(TestSupport::kavelinBinary(), {mode},
                               {QStringLiteral("-DISPLAY"), QStringLiteral("-WAYLAND_DISPLAY"),
                                QStringLiteral("-QT_QPA_PLATFORM"), QStringLiteral("-KAVELIN_CODEX"),
                                QStringLiteral("PATH=") + emptyPath.path(), QStringLiteral("LD_DEBUG=files")});
        EXPECT_FALSE(result.crashed) << mode.toStdString();
        // Each mode has to print something even without a display.
        EXPECT_FALSE(result.standardOutput.isEmpty()) << mode.toStdString();
        const QString loaded = QString::fromUtf8(result.standardError);
        EXPECT_TRUE(loaded.contains(QStringLiteral("kavelin-cli.so"))) << mode.toStdString();
        for (const char *forbidden : {"kavelin-app.so", "libQt6Network", "libQt6DBus", "libQt6Gui", "libQt6Widgets"})
            EXPECT_FALSE(loaded.contains(QLatin1String(forbidden))) << mode.toStdString() << " loads " << forbidden;
    }
}

TEST(ExecutableLayoutTest, TheHookLoadsNoModuleAndNoQt)
{
    TestSupport::TemporaryHome home;
    // The hook gets an empty JSON object as its input and must exit 0 without printing anything.
    const auto result = TestSupport::run(TestSupport::kavelinBinary(), {QStringLiteral("--claude-activity-hook")},
                                         {QStringLiteral("LD_DEBUG=files")}, QByteArrayLiteral("{}"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    const QString loaded = QString::fromUtf8(result.standardError);
    // Neither module's file name nor any Qt 6 library may appear in the loader's log.
    EXPECT_FALSE(loaded.contains(QStringLiteral("kavelin-")));
    EXPECT_FALSE(loaded.contains(QStringLiteral("libQt6")));
}
