/*
 * Creates a folder path one level at a time. An existing target returns 0 at once. Otherwise each
 * prefix of the cleaned absolute path, from the root down, is passed to mkdir with mode 0700,
 * which the process umask can narrow further. A prefix that already exists is accepted only when
 * it is a folder.
 */
#include "app/PrivateDirectory.h"

#include <QDir>
#include <cerrno>
#include <sys/stat.h>

namespace {

bool isDirectory(const QByteArray &path)
{
    struct stat status = {};
    return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

int PrivateDirectory::create(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray target = QFile::encodeName(cleaned);
    if (isDirectory(target))
        return 0;

    // Walk down from the root so that every folder made here gets 0700, not only the last one.
    qsizetype position = 0;
    while (position >= 0) {
        // For "/a/b": the search starts past index 0, so "/" itself is skipped. It finds index 2
        // and makes "/a", then finds nothing, makes "/a/b" and the loop ends.
        position = cleaned.indexOf(u'/', position + 1);
        const QByteArray component = QFile::encodeName(position < 0 ? cleaned : cleaned.left(position));
        if (component.isEmpty())
            continue;
        if (::mkdir(component.constData(), 0700) == 0)
            continue;
        // Saved before isDirectory's stat call can change errno.
        const int error = errno;
        if (error != EEXIST)
            return error;
        if (!isDirectory(component))
            return ENOTDIR;
    }
    return 0;
}
