/*
 * Checks which folders projectFolderRefusal turns down when it is given a folder and the home
 * folder. The first test runs a table of spellings of the disk, the home folder and its neighbours
 * against a home built in a temporary directory. The second passes a home folder that is itself a
 * link, so both arguments have to be resolved before they are compared.
 */
#include "Ambrel/Host/ProjectFolderRefusal.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ProjectFolderRefusalTests {

using Ambrel::Host::projectFolderRefusal;

TEST(ProjectFolderRefusal, RefusesTheDiskAndTheHomeFolderHoweverTheyAreWritten)
{
    TestSupport::TemporaryFolder folder;
    const auto home = folder.path() / "home" / "ada";
    // Documents has to exist for the ".." row: home/Documents/.. is then the home folder on disk
    // as well as by its spelling.
    std::filesystem::create_directories(home / "Documents" / "demo");
    std::filesystem::create_directory_symlink(home, folder.path() / "home-link");
    std::filesystem::create_directory_symlink("/", folder.path() / "root-link");
    std::filesystem::create_directory_symlink(home / "Documents" / "demo", folder.path() / "demo-link");

    struct Case {
        const char* name;
        std::filesystem::path folder;
        bool refused;
    };
    // What counts is being the same folder, not lying inside or around it: home/Documents/demo is
    // below home and the parent is above it, and both are accepted. A missing folder gives no
    // refusal and no exception either.
    const Case cases[] = {
        {"the disk", "/", true},
        {"the disk with a dot", "/.", true},
        {"the disk through a link", folder.path() / "root-link", true},
        {"home", home, true},
        {"home with a trailing slash", home.string() + "/", true},
        {"home through ..", home / "Documents" / "..", true},
        {"home through a link", folder.path() / "home-link", true},
        {"a project inside home", home / "Documents" / "demo", false},
        {"a project through a link", folder.path() / "demo-link", false},
        {"the folder above home", home.parent_path(), false},
        {"a folder that does not exist", home / "missing", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto refusal = projectFolderRefusal(testCase.folder, home);
        EXPECT_EQ(refusal.has_value(), testCase.refused);
        if (refusal) {
            EXPECT_EQ(*refusal, "Choose a project folder, not your home folder or the whole disk.");
        }
    }
}

TEST(ProjectFolderRefusal, ResolvesTheLinksOfTheHomeFolderToo)
{
    TestSupport::TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "real-home");
    std::filesystem::create_directory_symlink(folder.path() / "real-home", folder.path() / "home");
    EXPECT_TRUE(projectFolderRefusal(folder.path() / "real-home", folder.path() / "home"));
}

} // namespace ProjectFolderRefusalTests
