#pragma once

#include <QString>

// While an instance lives, every write(2) to a file inside `folder` fails with
// `error` and writes nothing, as the kernel does on a full disk (ENOSPC) or
// one remounted read-only (EROFS); opening, renaming and reading still work.
// No root and no mount needed. Link FailingWrites.cpp into the one test
// executable that uses it: it replaces the C library's write() there.
class FailingWrites final
{
public:
    FailingWrites(const QString &folder, int error);
    ~FailingWrites();
    FailingWrites(const FailingWrites &) = delete;
    FailingWrites &operator=(const FailingWrites &) = delete;
};
