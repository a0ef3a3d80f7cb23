// The includes between the folders of src/ are stated once, in
// cmake/source-layers.txt, which the build reads too: a folder may include
// itself, the folders it stands on and whatever those may include.

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// The table's lines in order: a folder, then the folders it stands on.
QList<QStringList> tableLines()
{
    QList<QStringList> lines;
    QFile table(QStringLiteral(KAVELIN_TEST_SOURCE_DIR "/cmake/source-layers.txt"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cmake/source-layers.txt cannot be read";
        return lines;
    }
    static const QRegularExpression space(QStringLiteral(R"(\s+)"));
    for (const QString &line : QString::fromUtf8(table.readAll()).split(u'\n')) {
        const QStringList words = line.section(u'#', 0, 0).split(space, Qt::SkipEmptyParts);
        if (!words.isEmpty())
            lines.append(words);
    }
    return lines;
}

// Each folder of the table with the folders it may include, itself among them.
QHash<QString, QSet<QString>> allowedIncludes(const QList<QStringList> &lines)
{
    QHash<QString, QSet<QString>> allowed;
    for (const QStringList &words : lines) {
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

const QRegularExpression &folderInclude()
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"(([a-z_]+)/[^"]*)")re"),
                                            QRegularExpression::MultilineOption);
    return include;
}

// The folders of src/ that the files of each folder include.
QHash<QString, QSet<QString>> includedFolders()
{
    QHash<QString, QSet<QString>> included;
    const QString sources = QStringLiteral(KAVELIN_TEST_SOURCE_DIR "/src");
    QDirIterator it(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString folder = path.mid(sources.size() + 1).section(u'/', 0, 0);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto matches = folderInclude().globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext())
            included[folder].insert(matches.next().captured(2));
    }
    return included;
}

} // namespace

TEST(SourceLayersTest, EveryIncludeBetweenFoldersIsOneTheTableAllows)
{
    const QHash<QString, QSet<QString>> allowed = allowedIncludes(tableLines());
    ASSERT_FALSE(allowed.isEmpty());
    const QString sources = QStringLiteral(KAVELIN_TEST_SOURCE_DIR "/src");
    const QRegularExpression &include = folderInclude();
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

// The table says what the code needs and no more: a folder that a line names
// is one whose reach the folder's includes use, so that a dependency that went
// away does not stay allowed.
TEST(SourceLayersTest, EveryFolderALineStandsOnIsOneItsIncludesNeed)
{
    const QList<QStringList> lines = tableLines();
    const QHash<QString, QSet<QString>> allowed = allowedIncludes(lines);
    const QHash<QString, QSet<QString>> included = includedFolders();
    ASSERT_FALSE(lines.isEmpty());
    for (const QStringList &words : lines) {
        const QString &folder = words.first();
        for (const QString &below : words.mid(1)) {
            QSet<QString> others {folder};
            for (const QString &other : words.mid(1)) {
                if (other != below)
                    others.unite(allowed.value(other));
            }
            const QSet<QString> needed = included.value(folder) - others;
            EXPECT_TRUE(needed.intersects(allowed.value(below)))
                << folder.toStdString() << " stands on " << below.toStdString() << ", but nothing in src/"
                << folder.toStdString() << " includes what only that allows";
        }
    }
}
