/*
 * Checks how resources, helper programs and shared folders are located from the path of the
 * running program. Each test lays out a temporary tree, either a build folder or an installation
 * prefix, and compares the path found, or nullopt when nothing of the right kind is there.
 */
#include "Platform/ResourceFolder.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ResourceFolderTests {

using Platform::resourceFolderBeside;

TEST(ResourceFolder, IsTheFolderBesideTheProgramOnlyWhenItIsOne)
{
    TestSupport::TemporaryFolder folder;
    const auto withFolder = folder.path() / "with";
    const auto withFile = folder.path() / "file";
    std::filesystem::create_directories(withFolder / "resources");
    std::filesystem::create_directories(withFile);
    // A plain file under the expected name shows that existing is not enough; it has to be a
    // folder.
    std::ofstream(withFile / "resources") << "not a folder";

    // No file "ambrel" is ever created: the program's path serves only as the place to look from.
    EXPECT_EQ(resourceFolderBeside(withFolder / "ambrel"), withFolder / "resources");
    EXPECT_EQ(resourceFolderBeside(withFile / "ambrel"), std::nullopt);
    EXPECT_EQ(resourceFolderBeside(folder.path() / "missing" / "ambrel"), std::nullopt);
}

} // namespace ResourceFolderTests

namespace ResourceFolderTests {

using Platform::helperProgramBeside;
using Platform::sharedFolderBeside;

// A build tree keeps everything beside the program; an installation spreads it over bin/,
// libexec/ambrel/ and share/ambrel/, and the build tree's place wins when both are there.
TEST(ResourceFolder, FindsTheProgramsFilesInABuildTreeAndInAnInstallation)
{
    TestSupport::TemporaryFolder folder;
    const auto tree = folder.path() / "build" / "src";
    const auto prefix = folder.path() / "usr";
    std::filesystem::create_directories(tree / "resources" / "local-service");
    std::ofstream(tree / "ambrel-display") << "helper";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "libexec" / "ambrel" / "resources");
    std::filesystem::create_directories(prefix / "share" / "ambrel" / "local-service");
    std::ofstream(prefix / "libexec" / "ambrel" / "ambrel-display") << "helper";
    // A folder where a helper would be, to show that the lookup insists on a file.
    std::filesystem::create_directories(prefix / "libexec" / "ambrel" / "not-a-program");

    EXPECT_EQ(helperProgramBeside(tree / "ambrel", "ambrel-display"), tree / "ambrel-display");
    // Shared folders lie under resources/ in a build tree but under share/ambrel/ once installed,
    // so the same name leads to two different layouts.
    EXPECT_EQ(sharedFolderBeside(tree / "ambrel", "local-service"), tree / "resources" / "local-service");
    EXPECT_EQ(helperProgramBeside(tree / "ambrel", "ambrel-guest"), std::nullopt);

    // From usr/bin/ambrel the lookup has to step up to usr/ and down again into libexec/ or
    // share/.
    const auto installed = prefix / "bin" / "ambrel";
    EXPECT_EQ(resourceFolderBeside(installed), prefix / "libexec" / "ambrel" / "resources");
    EXPECT_EQ(helperProgramBeside(installed, "ambrel-display"), prefix / "libexec" / "ambrel" / "ambrel-display");
    EXPECT_EQ(sharedFolderBeside(installed, "local-service"), prefix / "share" / "ambrel" / "local-service");
    EXPECT_EQ(helperProgramBeside(installed, "not-a-program"), std::nullopt);
    EXPECT_EQ(sharedFolderBeside(installed, "missing"), std::nullopt);

    // The helper in libexec/ stays where it is. The answer still changes to the new file, which
    // shows that the place beside the program comes first and that the earlier answer was not
    // remembered.
    std::ofstream(prefix / "bin" / "ambrel-display") << "beside";
    EXPECT_EQ(helperProgramBeside(installed, "ambrel-display"), prefix / "bin" / "ambrel-display");
}

} // namespace ResourceFolderTests
