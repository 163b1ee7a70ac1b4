/*
 * Checks that ownExecutablePath finds the running program and strips the " (deleted)" that Linux
 * appends to the link's target once the file was replaced. The second test passes its own symbolic
 * links in place of the real one.
 */
#include "Platform/ExecutablePath.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ExecutablePathTests {

using Platform::ownExecutablePath;

TEST(ExecutablePath, NamesThisTestProgram)
{
    const auto path = ownExecutablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // Compares the files themselves, not the spelling of their paths.
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

TEST(ExecutablePath, DropsTheDeletedMarkAndIsAbsentWithoutALink)
{
    TestSupport::TemporaryFolder folder;
    struct Case {
        const char* name;
        const char* target; // nullptr: no link at all.
        std::optional<std::filesystem::path> expected;
    };
    // The targets need not exist, as the link's text is read and not followed. Only one mark at
    // the very end is removed.
    const Case cases[] = {
        {"replaced program", "/opt/ambrel/bin/ambrel (deleted)", "/opt/ambrel/bin/ambrel"},
        {"mark only once", "/opt/a (deleted) (deleted)", "/opt/a (deleted)"},
        {"mark inside the name", "/opt/a (deleted)/ambrel", "/opt/a (deleted)/ambrel"},
        {"plain path", "/usr/bin/ambrel", "/usr/bin/ambrel"},
        {"unreadable", nullptr, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto link = folder.path() / testCase.name;
        if (testCase.target) {
            ASSERT_EQ(::symlink(testCase.target, link.c_str()), 0);
        }
        EXPECT_EQ(ownExecutablePath(link), testCase.expected);
    }
}

} // namespace ExecutablePathTests
