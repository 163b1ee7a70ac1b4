// The remote file browser's rules: which reply still reaches the page, what a read shows, the
// initial project and the way up.
#include "Ambrel/UIModels/Workspace/RemoteFilesModel.hpp"

#include "ProxyStateFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace RemoteFilesModelTests {

using AmbrelProtocol::FileEntry;
using Foundation::JSONValue;

namespace {

FileEntry entry(std::string path, bool isDirectory)
{
    FileEntry listed;
    // The name is taken before the path is moved away. For a path without a slash, rfind gives
    // npos, and adding one wraps it to 0, so "a.txt" is its own name.
    listed.name = path.substr(path.rfind('/') + 1);
    listed.path = std::move(path);
    listed.isDirectory = isDirectory;
    return listed;
}

// The Proxy lists "p-1" (One) and "p-2" (Two).
ModelState twoProjects()
{
    ModelState state = UITest::connectedState();
    AmbrelProtocol::ProjectInfo two;
    two.id = "p-2";
    two.name = "Two";
    state.remoteHost->projects.push_back(two);
    return state;
}

} // namespace

TEST(DeletingLastPathComponent, FollowsTheFoundationRule)
{
    // A trailing slash does not count as a component, so "a/b/" gives "a" just like "a/b". A
    // single relative component gives the empty path, which the browser uses for the project's
    // root, while the absolute root stays "/".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a/b", "a"}, {"a/b/", "a"}, {"a", ""}, {"a/", ""}, {"/", "/"}, {"/a", "/"}, {"", ""}, {"a/b/c", "a/b"}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(deletingLastPathComponent(path), expected) << path;
}

TEST(RemoteFilesModel, WithoutProjectsNothingIsSentAndTheListAsksForOne)
{
    ModelState state = UITest::connectedState();
    state.remoteHost->projects.clear();
    RemoteFilesModel files;
    // With no project to choose there is no request, and loading stays off; otherwise the page
    // would wait for a reply that cannot come.
    EXPECT_FALSE(files.chooseInitialProject(state));
    EXPECT_FALSE(files.loading);
    EXPECT_FALSE(files.canReadDirectory());
    EXPECT_FALSE(files.canDownload());
    EXPECT_EQ(files.emptyStateTitle(), "Choose a project");
    // The empty id stands for no choice, so the picker has a row to show while no project is
    // selected.
    EXPECT_EQ(files.pickerItems(state), (std::vector<RemoteFilesModel::PickerItem>{{"Choose a project", ""}}));
    EXPECT_EQ(files.downloadProjectName(state), "Project");
}

TEST(RemoteFilesModel, ChoosesThePreferredProjectWhenListedElseTheFirst)
{
    const ModelState state = twoProjects();
    // A preferred project that is no longer listed is treated like no preference, and the first
    // listed project is taken.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"p-2", "p-2"}, {"gone", "p-1"}, {std::nullopt, "p-1"}};
    for (const auto& [preferred, chosen] : cases) {
        RemoteFilesModel files;
        files.preferredProjectID = preferred;
        const auto listing = files.chooseInitialProject(state);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->params.projectId, chosen);
        EXPECT_EQ(listing->params.path, "");
        EXPECT_TRUE(files.loading);
    }
}

TEST(RemoteFilesModel, AppearingAgainListsTheCurrentFolderOfTheSameProject)
{
    const ModelState state = twoProjects();
    RemoteFilesModel files;
    files.chooseInitialProject(state);
    files.path = "src/app";
    // Stands for leaving the page. It invalidates the replies under way but keeps the project and
    // the path, so the next appearance lists "src/app" again and not the root.
    files.dropPendingReplies();
    const auto listing = files.chooseInitialProject(state);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->params, (AmbrelProtocol::FilesListParams{"p-1", "src/app"}));
}

TEST(RemoteFilesModel, OnlyTheNewestListingIsAppliedAndALeftPageDropsReplies)
{
    const ModelState state = UITest::connectedState();
    RemoteFilesModel files;
    const auto older = files.chooseInitialProject(state);
    // A second listing gets a new token, which makes the first one stale. Its reply and its
    // failure both have to be ignored, or an old folder could replace the newer one or end its
    // spinner.
    const auto newer = files.loadDirectory();
    files.applyListing(older->token, {entry("old.txt", false)});
    EXPECT_TRUE(files.entries.empty());
    EXPECT_TRUE(files.loading);
    files.failListing(older->token, "late");
    EXPECT_FALSE(files.failure);

    // After this even the newest token is stale, so its reply must not fill the entries.
    files.dropPendingReplies();
    files.applyListing(newer->token, {entry("new.txt", false)});
    EXPECT_TRUE(files.entries.empty());
    // Leaving leaves the spinner; the next appearance lists again.
    EXPECT_TRUE(files.loading);
    const auto again = files.chooseInitialProject(state);
    files.applyListing(again->token, {entry("new.txt", false)});
    EXPECT_EQ(files.entries.size(), 1u);
    EXPECT_FALSE(files.loading);
}

TEST(RemoteFilesModel, AFailedListingShowsItsLineWithoutPlaceholderUntilTheNextListing)
{
    RemoteFilesModel files;
    const auto listing = files.chooseInitialProject(UITest::connectedState());
    files.failListing(listing->token, "Proxy is not connected. Local execution is disabled.");
    EXPECT_EQ(files.failure, "Proxy is not connected. Local execution is disabled.");
    EXPECT_FALSE(files.loading);
    // The failure line takes the place of the placeholder. "Empty directory" would claim something
    // about a folder that was never listed.
    EXPECT_FALSE(files.emptyStateTitle());
    // The old failure is cleared when the next listing starts, before its reply is known.
    const auto next = files.loadDirectory();
    EXPECT_FALSE(files.failure);
    files.applyListing(next->token, {});
    EXPECT_EQ(files.emptyStateTitle(), "Empty directory");
}

TEST(RemoteFilesModel, AListingSilencesAReadButAReadLeavesTheListingAlone)
{
    RemoteFilesModel files;
    const auto listing = files.chooseInitialProject(UITest::connectedState());
    // Opened while the listing is still under way. The two kinds of request are tracked apart, so
    // the listing's reply below is still applied.
    const auto read = files.openFile("a.txt");
    EXPECT_EQ(read.params, (AmbrelProtocol::FilesReadParams{"p-1", "a.txt", 2'000'000}));
    // The preview shows a placeholder as soon as the read begins, and the reply then replaces it.
    EXPECT_EQ(files.content, "Loading…");
    files.applyListing(listing->token, {entry("a.txt", false), entry("src", true)});
    EXPECT_EQ(files.entries.size(), 2u);
    files.applyRead(read.token, JSONValue::object({{"text", "hello"}}));
    EXPECT_EQ(files.content, "hello");

    // Activating an entry gives either a read or a listing. A file gives the read and leaves the
    // listed entries in place.
    const auto slow = files.activate(entry("b.txt", false)).read;
    ASSERT_TRUE(slow);
    EXPECT_EQ(files.entries.size(), 2u);
    // Entering a folder clears the selection, the preview and the entries at once and makes the
    // read under way stale. Without that, the late text of b.txt would appear in a folder where it
    // is not selected.
    const auto folder = files.activate(entry("src", true));
    ASSERT_TRUE(folder.listing);
    EXPECT_EQ(folder.listing->params.path, "src");
    EXPECT_FALSE(files.selectedFile);
    EXPECT_TRUE(files.entries.empty());
    files.applyRead(slow->token, JSONValue::object({{"text", "late"}}));
    files.failRead(slow->token, "late");
    EXPECT_EQ(files.content, "");
}

TEST(RemoteFilesModel, AReadShowsTheTextABinaryFilesKindAndSizeElseTheReplyAsCompactJSON)
{
    // A text is shown when it is a string; the number 3 is not, so that reply appears as JSON.
    // Data without text marks a binary file, and its kind and size are added where the reply has
    // them: 2048 bytes become "2 KB". An absent reply is shown as "null".
    const std::vector<std::pair<std::optional<JSONValue>, std::string>> cases{
        {JSONValue::object({{"text", "body"}, {"path", "a"}}), "body"},
        {JSONValue::object({{"path", "a/b"}, {"data", "AAE="}, {"mimeType", "image/png"}, {"size", 2048}}),
            "Binary file \u00b7 image/png \u00b7 2 KB. No text preview."},
        {JSONValue::object({{"path", "a/b"}, {"data", "AAE="}}), "Binary file. No text preview."},
        {JSONValue::object({{"text", 3}}), R"({"text":3})"},
        {std::nullopt, "null"},
        {JSONValue::array({"x"}), R"(["x"])"},
    };
    for (const auto& [reply, shown] : cases) {
        RemoteFilesModel files;
        // Set directly, because a read needs a project but no earlier listing.
        files.project = "p-1";
        const auto read = files.openFile("a");
        files.applyRead(read.token, reply);
        EXPECT_EQ(files.content, shown);
        EXPECT_EQ(files.selectedFile, "a");
    }
}

TEST(RemoteFilesModel, AFailedReadShowsItsTextInThePreview)
{
    RemoteFilesModel files;
    files.project = "p-1";
    const auto read = files.openFile("a");
    // The message goes into the preview in place of the loading text, and the file stays selected,
    // so the reader can see which file it belongs to.
    files.failRead(read.token, "Proxy is not connected. Local execution is disabled.");
    EXPECT_EQ(files.selectedFile, "a");
    EXPECT_EQ(files.content, "Proxy is not connected. Local execution is disabled.");
}

TEST(RemoteFilesModel, UpFromOneComponentListsTheRootAndHidesItself)
{
    RemoteFilesModel files;
    files.chooseInitialProject(UITest::connectedState());
    files.activate(entry("src", true));
    EXPECT_TRUE(files.showsUp());
    EXPECT_EQ(files.folderTitle(), "src");
    // The parent of "src" is the empty path, which lists the project's root. There is nothing
    // above that, so the way up disappears and the title falls back to the general one.
    const auto listing = files.goUp();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->params.path, "");
    EXPECT_FALSE(files.showsUp());
    EXPECT_EQ(files.folderTitle(), "Project files");
}

TEST(RemoteFilesModel, ChangingTheProjectStartsAtItsRoot)
{
    const ModelState state = twoProjects();
    RemoteFilesModel files;
    files.chooseInitialProject(state);
    files.path = "deep/down";
    // The project is changed first and projectChanged() called afterwards. The call reads the new
    // id and drops the old path, which need not exist in the other project.
    files.project = "p-2";
    const auto listing = files.projectChanged();
    EXPECT_EQ(listing->params, (AmbrelProtocol::FilesListParams{"p-2", ""}));
    EXPECT_EQ(files.downloadProjectName(state), "Two");
    // One row for each of the two projects; the "Choose a project" row seen without projects is
    // not added here.
    EXPECT_EQ(files.pickerItems(state).size(), 2u);
}

} // namespace RemoteFilesModelTests
