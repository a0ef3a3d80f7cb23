#pragma once

#include <QString>

// While an instance lives, every rename(2) onto `target` fails with `error`
// and changes nothing; other renames, and other calls on the same file, still
// work. Link FailingRenames.cpp into the one test executable that uses it: it
// replaces the C library's rename() there.
class FailingRenames final
{
public:
    FailingRenames(const QString &target, int error);
    ~FailingRenames();
    FailingRenames(const FailingRenames &) = delete;
    FailingRenames &operator=(const FailingRenames &) = delete;
};
