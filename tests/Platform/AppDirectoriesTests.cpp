/*
 * Checks that homeRelativePath() writes the home folder as "~" for that folder and paths below it,
 * and leaves other paths as they are.
 */
#include "Platform/AppDirectories.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace AppDirectoriesTests {

using Platform::AppDirectories::homeRelativePath;

TEST(HomeRelativePath, ShortensOnlyPathsInsideTheHomeFolder)
{
    struct Case {
        const char* home;
        const char* path;
        const char* expected;
    };
    // A slash at the end of the home folder makes no difference. With "/" as home nothing is
    // shortened, although every absolute path lies inside it.
    const Case cases[] = {
        {"/home/dev", "/home/dev/app", "~/app"},
        {"/home/dev", "/home/dev", "~"},
        {"/home/dev/", "/home/dev/app/src", "~/app/src"},
        // A neighbour whose name begins like the home folder's is another user's folder.
        {"/home/dev", "/home/devx/app", "/home/devx/app"},
        {"/home/dev", "/srv/home/dev/app", "/srv/home/dev/app"},
        {"/", "/srv/app", "/srv/app"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.home) + " " + row.path);
        TestSupport::ScopedEnvironment home("HOME", row.home);
        EXPECT_EQ(homeRelativePath(row.path), row.expected);
    }
}

} // namespace AppDirectoriesTests
