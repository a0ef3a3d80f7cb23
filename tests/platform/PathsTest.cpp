#include "platform/Paths.h"
#include "platform/Settings.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

// Without a home the program has no place of its own: it reads and writes
// nothing rather than taking "/" or the working folder for one, as the hook
// mode does.
TEST(PathsTest, AnEmptyOrMissingHomeIsNoHome)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> home;
        std::optional<QByteArray> dataDirectory;
        QString expectedHome;
        QString expectedData;
        QString expectedSettings;
    } cases[] = {
        {"a home", QByteArray("/home/someone"), std::nullopt, "/home/someone", "/home/someone/.local/share/Kavelin",
         "/home/someone/.config/Kavelin/Kavelin.conf"},
        {"empty", QByteArray(""), std::nullopt, "", "", ""},
        {"unset", std::nullopt, std::nullopt, "", "", ""},
        {"empty, with a data folder named", QByteArray(""), QByteArray("/srv/kavelin"), "", "/srv/kavelin", ""},
    };
    const TestSupport::ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    const TestSupport::ScopedEnvironment xdgData("XDG_DATA_HOME", std::nullopt);
    for (const Case &c : cases) {
        const TestSupport::ScopedEnvironment home("HOME", c.home);
        const TestSupport::ScopedEnvironment data("KAVELIN_DATA_DIR", c.dataDirectory);
        EXPECT_EQ(Paths::homeDirectory(), c.expectedHome) << c.name;
        EXPECT_EQ(Paths::dataDirectory(Paths::homeDirectory()), c.expectedData) << c.name;
        EXPECT_EQ(Settings::filePath(), c.expectedSettings) << c.name;
    }
}
