// The source folders stack: platform, then the quota values, parsers and
// probes, then storage and the website client, then the store, then the
// activity subsystem, then the application and its windows. An include may
// reach down or sideways, never up.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(SourceLayersTest, NoIncludeRunsFromALowerFolderToAHigherOne)
{
    const QHash<QString, int> rank {
        {QStringLiteral("platform"), 0},   {QStringLiteral("quota"), 1}, {QStringLiteral("history"), 2},
        {QStringLiteral("reset_news"), 2}, {QStringLiteral("store"), 3}, {QStringLiteral("activity"), 4},
        {QStringLiteral("app"), 5},        {QStringLiteral("panel"), 5}, {QStringLiteral("history_panel"), 5},
    };
    const QString sources = QStringLiteral(KAVELIN_TEST_SOURCE_DIR "/src");
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s+"([a-z_]+)/)"),
                                            QRegularExpression::MultilineOption);
    int files = 0;
    QDirIterator it(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString folder = path.mid(sources.size() + 1).section(u'/', 0, 0);
        ASSERT_TRUE(rank.contains(folder)) << "a folder without a layer: " << folder.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++files;
        auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QString included = matches.next().captured(1);
            if (!rank.contains(included))
                continue; // generated headers such as "Version.h" live outside the folders
            EXPECT_LE(rank.value(included), rank.value(folder))
                << path.mid(sources.size() + 1).toStdString() << " includes " << included.toStdString() << "/";
        }
    }
    EXPECT_GT(files, 0);
}
