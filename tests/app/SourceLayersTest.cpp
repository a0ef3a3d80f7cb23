// The includes between the folders of src/ are stated once, in
// cmake/source-layers.txt, which the build reads too: a folder may include
// itself, the folders it stands on and whatever those may include.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Each folder of the table with the folders it may include, itself among them.
QHash<QString, QSet<QString>> allowedIncludes()
{
    QHash<QString, QSet<QString>> allowed;
    QFile table(QStringLiteral(KAVELIN_TEST_SOURCE_DIR "/cmake/source-layers.txt"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cmake/source-layers.txt cannot be read";
        return allowed;
    }
    static const QRegularExpression space(QStringLiteral(R"(\s+)"));
    for (const QString &line : QString::fromUtf8(table.readAll()).split(u'\n')) {
        const QStringList words = line.section(u'#', 0, 0).split(space, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QSet<QString> reach {words.first()};
        for (const QString &below : words.mid(1)) {
            EXPECT_TRUE(allowed.contains(below)) << words.first().toStdString() << " stands on " << below.toStdString()
                                                 << ", which no earlier line names";
            reach.unite(allowed.value(below));
        }
        allowed.insert(words.first(), reach);
    }
    return allowed;
}

} // namespace

TEST(SourceLayersTest, EveryIncludeBetweenFoldersIsOneTheTableAllows)
{
    const QHash<QString, QSet<QString>> allowed = allowedIncludes();
    ASSERT_FALSE(allowed.isEmpty());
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
        ASSERT_TRUE(allowed.contains(folder)) << "a folder without a line in the table: " << folder.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++files;
        auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const QString included = match.captured(2);
            if (!allowed.contains(included))
                continue; // generated headers such as "Version.h" live outside the folders
            EXPECT_TRUE(allowed.value(folder).contains(included))
                << relative.toStdString() << " includes " << included.toStdString() << "/";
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
