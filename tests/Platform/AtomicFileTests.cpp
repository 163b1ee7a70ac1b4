/*
 * Checks that removeInterruptedWrites() deletes leftover temporary files directly in a folder and
 * returns their number. A name matches when some text is followed by ".tmp-" and exactly six
 * letters or digits.
 */
#include "Platform/AtomicFile.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace AtomicFileTests {

TEST(AtomicFile, RemovesOnlyTheTemporaryFilesOfInterruptedWrites)
{
    TestSupport::TemporaryFolder folder;
    const auto& root = folder.path();
    const std::string removed[] = {"host.json.tmp-Ab12Cd", "id.journal.tmp-zzzzzz", "credential-vault-v2.tmp-000000"};
    for (const auto& name : removed)
        TestSupport::writeFile(root / name);
    // Each name misses the pattern in one way, except the last, which matches but lies in a
    // subfolder: the search does not descend.
    const std::string kept[] = {
        "host.json",
        "notes.tmp-Ab12C",   // five characters after the mark
        "notes.tmp-Ab12Cde", // seven
        "notes.tmp-Ab1.Cd",  // not mkstemp's alphabet
        ".tmp-Ab12Cd",       // nothing before the mark
        "sub/host.json.tmp-Ab12Cd",
    };
    for (const auto& name : kept)
        TestSupport::writeFile(root / name);
    // A folder and a symbolic link with matching names must stay, as only regular files are
    // removed.
    std::filesystem::create_directory(root / "folder.tmp-Ab12Cd");
    TestSupport::writeFile(root / "outside");
    std::filesystem::create_symlink(root / "outside", root / "link.tmp-Ab12Cd");

    EXPECT_EQ(Platform::removeInterruptedWrites(root), std::size(removed));
    for (const auto& name : removed)
        EXPECT_FALSE(std::filesystem::exists(root / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(std::filesystem::exists(root / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(root / "folder.tmp-Ab12Cd"));
    EXPECT_TRUE(std::filesystem::is_symlink(root / "link.tmp-Ab12Cd"));
    // A missing folder counts as nothing to remove, not as an error.
    EXPECT_EQ(Platform::removeInterruptedWrites(root / "missing"), 0u);
}

} // namespace AtomicFileTests
