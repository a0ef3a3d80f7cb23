// The source folders stack, each on a floor of its own: the platform layer,
// the quota values, parsers and probes, the website client, history storage,
// the store, the activity subsystem, the look (palette, symbols, small
// widgets, window chrome), the quota panel, the history view, the one-shot
// modes, and last the entry with the application that composes them all. An
// include may only reach down.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(SourceLayersTest, NoIncludeRunsFromALowerFolderToAHigherOne)
{
    const QStringList floors {
        QStringLiteral("platform"), QStringLiteral("quota"),         QStringLiteral("reset_news"),
        QStringLiteral("history"),  QStringLiteral("store"),         QStringLiteral("activity"),
        QStringLiteral("look"),     QStringLiteral("history_panel"), QStringLiteral("panel"),
        QStringLiteral("cli"),      QStringLiteral("app"),
    };
    QHash<QString, int> rank;
    for (const QString &floor : floors)
        rank.insert(floor, static_cast<int>(rank.size()));
    const QString sources = QStringLiteral(KAVELIN_TEST_SOURCE_DIR "/src");
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"(([a-z_]+)/[^"]*)")re"),
                                            QRegularExpression::MultilineOption);
    int files = 0;
    QDirIterator it(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(sources.size() + 1);
        const QString folder = relative.section(u'/', 0, 0);
        const QString library = relative.section(u'/', 1, 1);
        ASSERT_TRUE(rank.contains(folder)) << "a folder without a layer: " << folder.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++files;
        auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const QString included = match.captured(2);
            if (!rank.contains(included))
                continue; // generated headers such as "Version.h" live outside the folders
            if (included != folder) {
                EXPECT_LT(rank.value(included), rank.value(folder))
                    << relative.toStdString() << " includes " << included.toStdString() << "/";
            }
            // The path says the library: the core sees no widgets, the hook path only itself.
            const QString includedLibrary = match.captured(1).section(u'/', 1, 1);
            if (library != QLatin1String("widgets")) {
                EXPECT_NE(includedLibrary, QLatin1String("widgets")) << relative.toStdString();
            }
            if (library == QLatin1String("hook")) {
                EXPECT_EQ(includedLibrary, QLatin1String("hook")) << relative.toStdString();
            }
        }
    }
    EXPECT_GT(files, 0);
}
