/*
 * Checks the model behind a sheet that browses a project's folders and downloads one of them.
 * Listing, navigating and starting a download return the path to ask for, and the caller reports
 * back through a finish or fail call. Listing answers name their path, which lets the model drop
 * those for a folder that is no longer open. A running download blocks navigation and a second
 * download until it finishes or fails.
 */
#include "Ambrel/UIModels/SyncViews/ProjectDownloadViewModel.hpp"

#include <gtest/gtest.h>

namespace ProjectDownloadViewModelTests {

using AmbrelProtocol::FileEntry;
using Download = Ambrel::UI::ProjectDownloadViewModel;

namespace {

FileEntry entry(std::string path, bool isDirectory = true)
{
    FileEntry made;
    made.path = path;
    // Without a slash `rfind` gives npos and the name is the whole path; with one, `src/app` gives
    // `app`.
    made.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    made.isDirectory = isDirectory;
    return made;
}

std::vector<std::string> pathsOf(const std::vector<FileEntry>& entries)
{
    std::vector<std::string> paths;
    for (const auto& shown : entries)
        paths.push_back(shown.path);
    return paths;
}

} // namespace

TEST(ProjectDownloadViewModel, BackDropsTheLastSegment)
{
    // Empty segments do not count: `a//b/` has the segments a and b, so its parent is `a`, and
    // `/a/b` loses its leading slash. The root is its own parent.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/c", "a/b"},
        {"a", ""},
        {"a//b/", "a"},
        {"", ""},
        {"/a/b", "a"},
    };
    for (const auto& [path, parent] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Download::parentPath(path), parent);
    }
}

TEST(ProjectDownloadViewModel, ProposesTheOpenFoldersNameOrTheProjects)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "Game"},
        {"src/app", "app"},
        {"src/app/", "app"},
    };
    for (const auto& [path, proposed] : cases) {
        SCOPED_TRACE(path);
        Download download("p", "Game", path);
        EXPECT_EQ(download.proposedName(), proposed);
    }
}

TEST(ProjectDownloadViewModel, ListsOnlyFoldersThatSyncCarries)
{
    // README.md falls out as a file, the other three as names that are dropped even for folders.
    const auto kept = Download::openableFolders({entry("src"), entry("README.md", false), entry("node_modules"),
        entry(".env"), entry(".env.local"), entry("assets")});
    EXPECT_EQ(pathsOf(kept), (std::vector<std::string>{"src", "assets"}));
}

TEST(ProjectDownloadViewModel, AnAnswerForAFolderNoLongerOpenIsDropped)
{
    Download download("p", "Game", "");
    EXPECT_EQ(download.list(), "");
    download.finishListing("", {entry("src")});
    EXPECT_EQ(download.openFolder(entry("src")), "src");
    EXPECT_EQ(download.goBack(), "");
    // The root is open again, so this answer for `src` must not replace the folders shown.
    download.finishListing("src", {entry("src/app")});
    EXPECT_FALSE(download.loading);
    EXPECT_EQ(pathsOf(download.folders), (std::vector<std::string>{"src"}));
    download.failListing("src", "Proxy is not connected. Local execution is disabled.");
    EXPECT_EQ(download.error, std::nullopt);
    download.failListing("", "Proxy is not connected. Local execution is disabled.");
    EXPECT_EQ(download.error, "Proxy is not connected. Local execution is disabled.");
    EXPECT_TRUE(download.folders.empty());
    EXPECT_TRUE(download.showsEmptyNote());
    // A new listing clears the error.
    download.goToRoot();
    EXPECT_EQ(download.error, std::nullopt);
    EXPECT_FALSE(download.showsEmptyNote());
}

TEST(ProjectDownloadViewModel, ADownloadLocksTheSheetAndEndsInSavedOrAnError)
{
    Download download("p", "Game", "src");
    EXPECT_EQ(download.folderTitle(), "src");
    EXPECT_TRUE(download.showsBack());
    download.finishListing("src", {});
    EXPECT_TRUE(download.canDownload(false));
    // The flag alone blocks the download; nothing else changed since the call above.
    EXPECT_FALSE(download.canDownload(true));

    download.error = "old";
    EXPECT_EQ(download.startDownload(), "src");
    EXPECT_EQ(download.error, std::nullopt);
    EXPECT_FALSE(download.canDownload(false));
    EXPECT_FALSE(download.navigationEnabled());
    EXPECT_FALSE(download.listEnabled());
    download.finishDownload("/tmp/src");
    EXPECT_EQ(download.saved, std::filesystem::path("/tmp/src"));

    // Starting again clears the earlier result, so a failure is not shown next to an old saved
    // path.
    download.startDownload();
    EXPECT_EQ(download.saved, std::nullopt);
    // A failure without a message stands for a cancelled download and yields the fixed text.
    download.failDownload(std::nullopt);
    EXPECT_EQ(download.error, Download::cancelledText);
    EXPECT_FALSE(download.downloading);
    download.startDownload();
    download.failDownload("Choose a new download folder. Existing files are never overwritten.");
    EXPECT_EQ(download.error, "Choose a new download folder. Existing files are never overwritten.");

    Download root("p", "Game", "");
    EXPECT_EQ(root.folderTitle(), "Game");
    EXPECT_FALSE(root.showsBack());
}

} // namespace ProjectDownloadViewModelTests
