/*
 * Checks which folder holds the application's data and how its subfolders are created. A build
 * setting selects a role, the role selects the folder name under the data home, and
 * createPrivateDirectory makes folders below it. The tests work in temporary folders, redirecting
 * XDG_DATA_HOME where the data home is looked up.
 */
#include "Ambrel/Support/DataRoot.hpp"

#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Platform/AppDirectories.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace DataRootTests {

using namespace Ambrel::Support;
using AmbrelProtocol::MacRole;
using TestSupport::ScopedEnvironment;
using TestSupport::TemporaryFolder;

TEST(DataRoot, TheRoleChoosesTheFolder)
{
    struct Case {
        const char* setting;
        MacRole role;
    };
    // Only the exact lowercase proxy selects that role. Other spellings, unknown words and the
    // empty text fall back to Client.
    const Case cases[] = {
        {"proxy", MacRole::Proxy},
        {"client", MacRole::Client},
        {"", MacRole::Client},
        {"Proxy", MacRole::Client},
        {"server", MacRole::Client},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.setting);
        EXPECT_EQ(macRoleFromBuildSetting(testCase.setting), testCase.role);
    }
    EXPECT_EQ(dataRootFor(MacRole::Proxy, "/data"), std::filesystem::path("/data/Ambrel"));
    EXPECT_EQ(dataRootFor(MacRole::Client, "/data"), std::filesystem::path("/data/AmbrelClient"));
}

TEST(DataRoot, CreatesPrivateFoldersWithTheirParents)
{
    TemporaryFolder folder;
    // This must be set before dataHome() is called, or the test would work in the user's real data
    // folder.
    ScopedEnvironment dataHome("XDG_DATA_HOME", folder.path().string());
    const auto root = dataRootFor(MacRole::Client, Platform::AppDirectories::dataHome());
    EXPECT_EQ(root, folder.path() / "AmbrelClient");

    createPrivateDirectory(root / "a/b");
    // Each new level must be 0700, not just the innermost, so the parents are checked as well.
    for (const auto& path : {root, root / "a", root / "a/b"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::filesystem::is_directory(path));
        EXPECT_EQ(TestSupport::permissionsOf(path), 0700u);
    }
}

TEST(DataRoot, LeavesAnExistingFolderUntouched)
{
    TemporaryFolder folder;
    const auto sessions = folder.path() / "sessions";
    std::filesystem::create_directory(sessions);
    // The mode 0750 differs from the 0700 given to new folders, so a call that reset the
    // permissions would be noticed.
    std::filesystem::permissions(sessions, std::filesystem::perms(0750));
    std::ofstream(sessions / "kept.json") << "{}";

    createPrivateDirectory(sessions);
    createPrivateDirectory(sessions);
    EXPECT_EQ(TestSupport::permissionsOf(sessions), 0750u);
    EXPECT_TRUE(std::filesystem::exists(sessions / "kept.json"));
}

TEST(DataRoot, APlainFileInTheWayIsNotReported)
{
    TemporaryFolder folder;
    const auto blocked = folder.path() / "attachments";
    std::ofstream(blocked) << "not a folder";

    EXPECT_NO_THROW(createPrivateDirectory(blocked));
    // Here the file stands where a parent folder is needed. That also fails silently, so a caller
    // cannot take a normal return as proof that the folder exists.
    EXPECT_NO_THROW(createPrivateDirectory(blocked / "inner"));
    EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
}

TEST(DataRoot, AppDataDirectoryLivesUnderTheUsersDataFolder)
{
    // The data root is fixed once per process, so this runs in a fresh child process.
    TemporaryFolder folder;
    ScopedEnvironment dataHome("XDG_DATA_HOME", folder.path().string());
    // The threadsafe style starts the test program again and runs this test from its top, so the
    // child sets its own XDG_DATA_HOME before the root is first used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto expected = dataRootFor(currentMacRole(), folder.path()) / "sessions";
    // A failed EXPECT inside the child would not count in the parent, so the outcome travels back
    // as the exit code.
    EXPECT_EXIT(
        {
            const auto sessions = appDataDirectory("sessions");
            const bool asExpected = sessions == expected && appDataDirectory("sessions") == sessions
                && std::filesystem::is_directory(sessions) && appDataRoot() == expected.parent_path()
                && attachmentsDirectory() == expected.parent_path() / "attachments";
            std::exit(asExpected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace DataRootTests
