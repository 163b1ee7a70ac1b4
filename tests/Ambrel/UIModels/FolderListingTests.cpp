/*
 * Checks the steps behind choosing a folder by path: a typed text is resolved to a path, the
 * folder is read into sorted names, and a file is checked or a new folder made. Reading reports
 * failure in the listing's error, while checking and making return a message, or nothing on
 * success. Apart from the resolving test, which compares paths alone, the tests work on real
 * entries in a temporary folder of their own.
 */
#include "Ambrel/UIModels/Kit/FolderListing.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using Ambrel::UI::FolderListing;
namespace fs = std::filesystem;

TEST(FolderListing, ResolvesATypedPathFromTheHomeOrTheFolderShown)
{
    const struct {
        const char* typed;
        const char* expected;
    } cases[] = {
        {"~", "/home/ana"},
        {"~/code/", "/home/ana/code"},
        {"api", "/srv/work/api"},
        {"../other/./x", "/srv/other/x"},
        {"/tmp//a/", "/tmp/a"},
        {"/", "/"},
        {"", "/srv/work"},
        {"~ana", "/srv/work/~ana"},
    };
    // The folder shown comes second and the home third. A tilde means the home when it stands
    // alone or before a slash, so "~ana" is an ordinary name in the folder shown. Paths are
    // compared part by part, so a trailing slash left on "/tmp/a" would fail.
    for (const auto& each : cases)
        EXPECT_EQ(FolderListing::resolve(each.typed, "/srv/work", "/home/ana"), fs::path(each.expected)) << each.typed;
}

// Only folders that show, in the order a person reads them, up to the bound; a path that is no
// folder says so.
TEST(FolderListing, ListsTheVisibleFoldersSortedAndSaysWhyItCannot)
{
    TestSupport::TemporaryFolder root;
    // "Alpha" and "alpha" are two folders only on a file system that tells case apart, which the
    // expected list needs.
    for (const char* name : {"beta", "Alpha", "alpha", ".git", "Zeta"})
        fs::create_directory(root.path() / name);
    std::ofstream(root.path() / "notes.txt") << "x";
    fs::create_directory_symlink(root.path() / "beta", root.path() / "link");

    const FolderListing listing = FolderListing::read(root.path());
    EXPECT_FALSE(listing.error);
    // Case is ignored in the order, or "Zeta" would come before "alpha". The link is listed
    // because it leads to a folder.
    EXPECT_EQ(listing.subfolders, (std::vector<std::string>{"Alpha", "alpha", "beta", "link", "Zeta"}));
    EXPECT_TRUE(listing.files.empty());
    EXPECT_FALSE(listing.cut);
    // Asked for files too, the regular ones that show come apart from the folders.
    std::ofstream(root.path() / "Archive.tvm") << "x";
    std::ofstream(root.path() / ".hidden") << "x";
    const FolderListing withFiles = FolderListing::read(root.path(), 10, true);
    EXPECT_EQ(withFiles.subfolders, listing.subfolders);
    EXPECT_EQ(withFiles.files, (std::vector<std::string>{"Archive.tvm", "notes.txt"}));
    // Five folders and two files show, so a bound of 6 cuts one of the seven entries.
    EXPECT_TRUE(FolderListing::read(root.path(), 6, true).cut) << "the bound counts the files too";
    EXPECT_EQ(FolderListing::checkFile(root.path() / "notes.txt"), std::nullopt);
    for (const fs::path& notFile : {root.path() / "missing", root.path() / "beta"})
        EXPECT_EQ(FolderListing::checkFile(notFile), "There is no file at this path.") << notFile;
    const FolderListing bounded = FolderListing::read(root.path(), 2);
    EXPECT_EQ(bounded.subfolders.size(), 2u);
    EXPECT_TRUE(bounded.cut);

    for (const fs::path& notFolder : {root.path() / "missing", root.path() / "notes.txt"}) {
        const FolderListing missing = FolderListing::read(notFolder);
        // Stops the test here when there is no error, since the next line reads its text.
        ASSERT_TRUE(missing.error) << notFolder;
        EXPECT_EQ(*missing.error, "There is no folder at this path.");
    }
}

TEST(FolderListing, MakesAFolderOnlyUnderAUsableName)
{
    TestSupport::TemporaryFolder root;
    EXPECT_EQ(FolderListing::make(root.path(), "api"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(root.path() / "api"));
    EXPECT_EQ(FolderListing::make(root.path(), "api"), "An item named \"api\" already exists here.");
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_TRUE(FolderListing::make(root.path(), bad)) << bad;
    // The parent must already exist; it is not made along with the new folder.
    EXPECT_TRUE(FolderListing::make(root.path() / "missing", "x"));
}
