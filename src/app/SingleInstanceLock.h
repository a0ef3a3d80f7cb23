#pragma once

#include <QString>
#include <memory>

// Only one application process runs per user: it holds an exclusive POSIX
// record lock on "instance.lock" for its whole life. The lock stays in the
// default data folder even when KAVELIN_DATA_DIR moves the data elsewhere, so
// instances with different data folders still exclude each other.
class SingleInstanceLock final
{
public:
    // A second start posts this name so that the running instance shows itself.
    static constexpr const char *revealNotificationName = "local.kavelin.widget.revealExisting";

    struct Result
    {
        // Set when this process now holds the lock.
        std::unique_ptr<SingleInstanceLock> lock;
        // A POSIX error code when the lock could not be set up; 0 otherwise.
        int error = 0;
        // Another process holds the lock.
        bool heldElsewhere() const { return !lock && error == 0; }
    };

    // `directory` empty means the default data folder (Paths::defaultDataDirectory).
    static Result acquire(const QString &directory = {});
    static QString defaultDirectory();

    // Unlocks and closes the file.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    int descriptor() const { return m_descriptor; }

private:
    explicit SingleInstanceLock(int descriptor) : m_descriptor(descriptor) { }

    int m_descriptor;
};
