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
    std::ofstream(withFile / "resources") << "not a folder";

    EXPECT_EQ(resourceFolderBeside(withFolder / "ambrel"), withFolder / "resources");
    EXPECT_EQ(resourceFolderBeside(withFile / "ambrel"), std::nullopt);
    EXPECT_EQ(resourceFolderBeside(folder.path() / "missing" / "ambrel"), std::nullopt);
}

} // namespace ResourceFolderTests
