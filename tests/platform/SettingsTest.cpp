#include "platform/Settings.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    auto reading = std::async(std::launch::async, [] {
        const std::unique_ptr<QSettings> settings = Settings::open();
        settings->setValue(QStringLiteral("compact"), true);
        settings->sync();
        return Settings::boolValue(*settings, QStringLiteral("historyRecordingEnabled"), true);
    });
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the settings file was waited on";
        // A writer lets the waiting open go.
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
    }
    // Read as unreadable: the default; and the user's FIFO is left as it was.
    EXPECT_TRUE(reading.get());
    struct stat status;
    ASSERT_EQ(::lstat(fifo.constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}
