#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

// A file that another program may save at any moment (an editor holding the
// user's settings, say), read and later replaced by us only while it is still
// the file that was read: otherwise that program's save would be reverted
// without a trace. Built on the private-file rules: no link at the last
// component, regular files only, non-blocking opens, a size cap.
namespace EditedFile {

// Which file, and which version of it, was read.
struct Stamp final
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const Stamp &) const = default;
};

struct Snapshot final
{
    std::string bytes;
    // Nothing when there was no file.
    std::optional<Stamp> stamp;
};

// A missing file reads as no stamp and no bytes; every other failure (a
// link, not a regular file, larger than `limit`) throws std::system_error.
Snapshot read(const std::string &path, size_t limit);

// How many displaced saves are put back in turn before the other program is
// taken to be saving without pause.
inline constexpr int maximumPutBacks = 64;

// The other program saved again through every put back: its newest save is
// at the name, and a new attempt at once would only race it again.
class KeptChanging final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Puts the bytes at `path` (0600, synchronised, in one step) unless the
// file is no longer what `read` gave: another device, inode, size,
// modification time or content, a file where there was none, or none where
// there was one. False then, and the other program's file is where it was
// put. True only when the name has our file with our bytes as we return: a
// save of that program over ours, or into ours in place, once ours had the
// name gives false as well, and stays. Throws KeptChanging (see there), and
// std::system_error when writing fails. A save of that program's that could
// not be moved back to the name is left under the temporary name
// ".NAME.UUID.tmp" beside it, for the caller to keep.
bool replaceIfUnchanged(const std::string &path, const Snapshot &read, std::string_view bytes, size_t limit);

// Whether the file stays what `read` gave (stamp and bytes) for `period`:
// false as soon as it is not. A program that saves in place empties the
// file before writing it, so what looks broken may be a save in progress.
bool staysAsRead(const std::string &path, const Snapshot &read, size_t limit, std::chrono::milliseconds period);

// The steps at which a test plays the other program: in replaceIfUnchanged(),
// before each put back of a displaced save and before the last look once
// they ran out, and before each look of staysAsRead().
enum class Moment { beforePlacing, afterPlacing, puttingBack, whileWaiting };
// For tests; empty removes it.
void setTestHook(std::function<void(Moment)> hook);

} // namespace EditedFile
