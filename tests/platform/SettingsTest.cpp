/*
 * Tests the Settings layer over QSettings in three ways: that a FIFO in place of the settings file
 * is refused without blocking, that each SettingsKeys entry carries its stored name and default,
 * and that values of the wrong kind read as the default. The tests that touch files use
 * TestSupport::TemporaryHome, so Settings::filePath() points into a throwaway home.
 */
#include "platform/Settings.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

TEST(SettingsTest, AFifoInPlaceOfTheFileIsRefusedNotWaitedOn)
{
    TestSupport::TemporaryHome home;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Settings::filePath()).path()));
    const QByteArray fifo = QFile::encodeName(Settings::filePath());
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Opening runs on another thread, so a blocking open of the FIFO shows up as a timeout instead
    // of hanging the whole test.
    auto reading = std::async(std::launch::async, [] {
        const std::unique_ptr<QSettings> settings = Settings::open();
        Settings::setValue(*settings, SettingsKeys::compact, true);
        settings->sync();
        return Settings::value(*settings, SettingsKeys::historyRecordingEnabled);
    });
    // The future from std::async blocks in its destructor until the task ends. A still-waiting
    // open must therefore be released, or the test itself could never finish.
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the settings file was waited on";
        // A writer lets the waiting open go.
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
    }
    // Read as unreadable: the default; and the user's FIFO is left as it was.
    EXPECT_TRUE(reading.get());
    // lstat examines the path itself, which must still be a FIFO after setValue and sync.
    struct stat status;
    ASSERT_EQ(::lstat(fifo.constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST(SettingsTest, TheKeysAreSpelledAsStoredWithTheirDefaults)
{
    // The names are the keys in the stored file, so renaming one would stop existing saved values
    // from being found. history.showResetMarkers uses a dotted name, and floatingPanelFrame is
    // stored under a name unlike its own.
    const struct
    {
        SettingsKey<bool> key;
        const char *name;
        bool defaultValue;
    } flags[] = {
        {SettingsKeys::compact, "compact", false},
        {SettingsKeys::claudeUsesStatusLine, "claudeUsesStatusLine", false},
        {SettingsKeys::collapsedDocked, "collapsedDocked", true},
        {SettingsKeys::edgeCollapsed, "edgeCollapsed", false},
        {SettingsKeys::claudeActivityEnabled, "claudeActivityEnabled", false},
        {SettingsKeys::claudeTelemetryEnabled, "claudeTelemetryEnabled", false},
        {SettingsKeys::claudeActivityDisabled, "claudeActivityDisabled", false},
        {SettingsKeys::historyRecordingEnabled, "historyRecordingEnabled", true},
        {SettingsKeys::historyShowResetMarkers, "history.showResetMarkers", true},
    };
    for (const auto &flag : flags) {
        EXPECT_STREQ(flag.key.name, flag.name);
        EXPECT_EQ(flag.key.defaultValue, flag.defaultValue) << flag.name;
    }
    EXPECT_STREQ(SettingsKeys::historySamplingMinutes.name, "historySamplingMinutes");
    EXPECT_EQ(SettingsKeys::historySamplingMinutes.defaultValue, 15);
    EXPECT_STREQ(SettingsKeys::edgeSide.name, "edgeSide");
    EXPECT_STREQ(SettingsKeys::edgeSide.defaultValue, "right");
    EXPECT_STREQ(SettingsKeys::collapsedFrame.name, "collapsedFrame");
    EXPECT_STREQ(SettingsKeys::floatingPanelFrame.name, "KavelinFloatingPanel");
}

TEST(SettingsTest, AValueOfAnotherKindReadsAsTheDefault)
{
    TestSupport::TemporaryHome home;
    // Each value is stored under all three keys at once, then read as a flag, a number and a text.
    // The flag reads false only for false and for the text "false". A bool under the number key
    // gives the default 15, and the text key shows the value's own text form.
    const struct
    {
        const char *name;
        QVariant stored;
        bool flag;
        qint64 number;
        QString text;
    } cases[] = {
        {"nothing stored", QVariant(), true, 15, QStringLiteral("right")},
        {"true", true, true, 15, QStringLiteral("true")},
        {"false", false, false, 15, QStringLiteral("false")},
        {"the text false", QStringLiteral("false"), false, 15, QStringLiteral("false")},
        {"other text", QStringLiteral("yes"), true, 15, QStringLiteral("yes")},
        {"a number", 5, true, 5, QStringLiteral("5")},
        {"a number as text", QStringLiteral("60"), true, 60, QStringLiteral("60")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = Settings::open();
        // Every row opens the same file, so clear() removes the previous row's values. With
        // nothing stored, each key falls back to its default.
        settings->clear();
        if (c.stored.isValid()) {
            for (const char *name : {"historyRecordingEnabled", "historySamplingMinutes", "edgeSide"})
                settings->setValue(QLatin1String(name), c.stored);
        }
        const QString shown = c.stored.toString();
        EXPECT_EQ(Settings::value(*settings, SettingsKeys::historyRecordingEnabled), c.flag) << shown.toStdString();
        EXPECT_EQ(Settings::value(*settings, SettingsKeys::historySamplingMinutes), c.number) << shown.toStdString();
        EXPECT_EQ(Settings::value(*settings, SettingsKeys::edgeSide), c.text) << shown.toStdString();
    }

    // Written through the table, read back by a fresh look at the file.
    Settings::write(SettingsKeys::compact, true);
    Settings::write(SettingsKeys::historySamplingMinutes, qint64(30));
    Settings::write(SettingsKeys::edgeSide, QStringLiteral("left"));
    EXPECT_TRUE(Settings::read(SettingsKeys::compact));
    EXPECT_EQ(Settings::read(SettingsKeys::historySamplingMinutes), 30);
    EXPECT_EQ(Settings::read(SettingsKeys::edgeSide), QStringLiteral("left"));
}
