/*
 * Exercises path resolving and file operations beneath a project root against a real temporary
 * tree that holds symbolic links. The fixture builds the tree anew for each test, and its helpers
 * turn a thrown refusal into an optional value that can be compared. The tests begin with resolve,
 * which only computes a path, go on to opening beneath a descriptor of the root, and end with
 * operations that take the root and a relative path. Two of them swap a folder for a link between
 * the first step and the use. Refusals arrive as RPCErrorInfo, while ordinary failures such as a
 * missing file arrive as std::system_error.
 */
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <system_error>
#include <string>
#include <vector>

namespace ProjectSyncPathsTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;
using AmbrelProtocol::RPCErrorInfo;

namespace {

const std::string outside = "Project sync refuses symbolic links or paths outside the selected project.";
// The whole relative path follows the prefix, not just the part that is a link: "inner/x" is
// reported in full although only "inner" is one.
const std::string linkPrefix = "Project sync refuses symbolic links: ";

// A project with a folder, a file, links of every kind and a folder outside it.
class ProjectSyncPathsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // This also makes the root and "a", which the links created below need as their parent
        // folders.
        std::filesystem::create_directories(root / "a" / "real");
        writeFile(root / "a" / "file.txt", "inside");
        writeFile(folder.path() / "outside" / "c", "outside");
        // The target comes first and the link second. Followed, "a/b/c" would read the file "c"
        // outside the project.
        std::filesystem::create_directory_symlink(folder.path() / "outside", root / "a" / "b");
        // This link stays inside the project, so its refusal shows that being a link is enough,
        // wherever it leads.
        std::filesystem::create_directory_symlink(root / "a" / "real", root / "inner");
        // The target does not exist, so a check that follows links would take "dangling" for a
        // free name.
        std::filesystem::create_symlink(root / "missing", root / "dangling");
    }

    std::optional<RPCErrorInfo> resolveError(const std::string& relative, const std::filesystem::path& base,
                                             bool manual = false)
    {
        return errorOf([&] { ProjectSyncPaths::resolve(relative, base, manual); });
    }

    // The same path opened beneath the root opened once.
    std::optional<RPCErrorInfo> openError(const std::string& relative, const std::filesystem::path& base)
    {
        // Both steps run inside the call, so a refused root and a refused path end in the same
        // result. The root is opened first and its refusal therefore wins.
        return errorOf([&] {
            const Platform::UniqueFd opened = ProjectSyncPaths::openProjectRoot(base);
            ProjectSyncPaths::openResolved(opened.get(), relative, false, O_RDONLY);
        });
    }

    TestSupport::TemporaryFolder folder;
    // Initialised from the folder, so it has to be declared after it.
    const std::filesystem::path root = folder.path() / "project";
};

std::string contentOf(const Platform::UniqueFd& file)
{
    // One read of at most 64 bytes, enough for the short contents used here. An empty file and a
    // failed read both give an empty string.
    char buffer[64];
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

} // namespace

TEST_F(ProjectSyncPathsTest, ResolvesPathsUnderTheRootWithoutCreatingAnything)
{
    EXPECT_EQ(ProjectSyncPaths::resolve("a/file.txt", root, false), root / "a" / "file.txt");
    EXPECT_EQ(ProjectSyncPaths::resolve("new/deeper/file.txt", root, false), root / "new" / "deeper" / "file.txt");
    EXPECT_FALSE(std::filesystem::exists(root / "new"));
    // A root spelled with "/./" or "a/.." comes back in its plain form, so callers can compare
    // resolved paths.
    EXPECT_EQ(ProjectSyncPaths::resolve("a/file.txt", root.string() + "/./", false), root / "a" / "file.txt");
    EXPECT_EQ(ProjectSyncPaths::resolve("a/file.txt", root / "a" / "..", false), root / "a" / "file.txt");
    // A regular file in the middle of the path is no refusal, although nothing can exist beneath
    // it.
    EXPECT_EQ(ProjectSyncPaths::resolve("a/file.txt/more", root, false), root / "a" / "file.txt" / "more");
    // The last argument lets an otherwise excluded name through; with false the same path is
    // refused in the next test.
    EXPECT_EQ(ProjectSyncPaths::resolve("node_modules/x", root, true), root / "node_modules" / "x");
}

TEST_F(ProjectSyncPathsTest, RefusesLinksOnTheWayAndRootsOutsideTheProject)
{
    writeFile(folder.path() / "plain-file", "");
    std::filesystem::create_directory_symlink(root, folder.path() / "linked-project");
    // This link is above the root: "linked-parent/project" reaches the real project, yet through a
    // link.
    std::filesystem::create_directory_symlink(folder.path(), folder.path() / "linked-parent");

    struct Case {
        const char* name;
        std::string relative;
        std::filesystem::path base;
        std::optional<RPCErrorInfo> expected;
    };
    // A bad root gets the general message without a path, a link beneath a good root gets the
    // prefix with the path, and a malformed or excluded path is Invalid instead of Forbidden.
    const Case cases[] = {
        {"linked middle folder, target present", "a/b/c", root, forbidden(linkPrefix + "a/b/c")},
        {"linked middle folder, target missing", "a/b/none/x", root, forbidden(linkPrefix + "a/b/none/x")},
        {"link inside the project", "inner/x", root, forbidden(linkPrefix + "inner/x")},
        {"the link itself", "a/b", root, forbidden(linkPrefix + "a/b")},
        {"dangling link", "dangling", root, forbidden(linkPrefix + "dangling")},
        {"linked root", "a/file.txt", folder.path() / "linked-project", forbidden(outside)},
        {"file system root", "etc/passwd", "/", forbidden(outside)},
        {"root below a linked folder", "a/file.txt", folder.path() / "linked-parent" / "project", forbidden(outside)},
        {"missing root", "x", folder.path() / "none", forbidden(outside)},
        {"root that is a file", "x", folder.path() / "plain-file", forbidden(outside)},
        {"climbing path", "../outside/c", root, invalid("Invalid or excluded project sync path: ../outside/c")},
        {"excluded name", "node_modules/x", root, invalid("Invalid or excluded project sync path: node_modules/x")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(resolveError(testCase.relative, testCase.base), testCase.expected);
        // Resolving and opening have to agree on both code and message, so one expectation serves
        // the two.
        EXPECT_EQ(openError(testCase.relative, testCase.base), testCase.expected);
    }
}

TEST_F(ProjectSyncPathsTest, OpensResolvedFilesBeneathTheRootOpenedOnce)
{
    // The descriptor stands for the folder itself and is lent as a plain number below, so it has
    // to stay open until the end of the test.
    const Platform::UniqueFd opened = ProjectSyncPaths::openProjectRoot(root.string() + "/./");
    EXPECT_EQ(contentOf(ProjectSyncPaths::openResolved(opened.get(), "a/file.txt", false, O_RDONLY)), "inside");
    try {
        ProjectSyncPaths::openResolved(opened.get(), "a/missing.txt", false, O_RDONLY);
        // Without this line a call that throws nothing would pass unnoticed.
        ADD_FAILURE() << "a missing file was opened";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // A folder swapped for a link after the root was opened is refused where the file is opened.
    std::filesystem::rename(root / "a", root / "a-was");
    // The new target holds a file "c", so a followed link would open it; the error can't come from
    // a missing file.
    std::filesystem::create_directory_symlink(folder.path() / "outside", root / "a");
    EXPECT_EQ(errorOf([&] { ProjectSyncPaths::openResolved(opened.get(), "a/c", false, O_RDONLY); }),
        forbidden(linkPrefix + "a/c"));
}

TEST_F(ProjectSyncPathsTest, FinalOperationsRefuseAFolderSwappedForALinkAfterResolving)
{
    // /etc has a file of this name too, so after the swap a followed link would find something to
    // open.
    writeFile(root / "a" / "passwd", "inside");
    const std::filesystem::path resolved = ProjectSyncPaths::resolve("a/passwd", root, false);
    EXPECT_EQ(resolved, root / "a" / "passwd");
    // Between resolving and using the path, "a" becomes a link to a system folder.
    std::filesystem::rename(root / "a", root / "a-was");
    std::filesystem::create_directory_symlink("/etc", root / "a");

    // The operations take the root and the relative path again instead of the path resolved
    // earlier. Renaming is tried with the link on the way to the destination and then on the way
    // to the source.
    const std::function<void()> operations[] = {
        [&] { ProjectSyncPaths::openFile(root, "a/passwd", O_RDONLY); },
        [&] { ProjectSyncPaths::createFile(root, "a/created", 0600); },
        [&] { ProjectSyncPaths::createFolders(root, "a/new"); },
        [&] { ProjectSyncPaths::renameFile(root, "a-was/file.txt", "a/file.txt"); },
        [&] { ProjectSyncPaths::renameFile(root, "a/hostname", "stolen"); },
        [&] { ProjectSyncPaths::removeFile(root, "a/passwd"); },
    };
    for (const auto& operation : operations) {
        const auto error = errorOf(operation);
        // The error is dereferenced next, so an operation that was not refused has to end the test
        // here.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, RPCErrorInfo::Code::Forbidden);
        // Only the start is compared, since the operations name different paths. The rename from
        // "a-was/file.txt" has to name its destination, because "a-was/" does not begin with "a/".
        EXPECT_TRUE(error->message.starts_with(linkPrefix + "a/")) << error->message;
    }
    // A refusal that came after the work was done would still carry the right message, so the
    // folders are looked at as well.
    EXPECT_FALSE(std::filesystem::exists("/etc/created"));
    EXPECT_TRUE(std::filesystem::exists(root / "a-was" / "file.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "stolen"));
}

TEST_F(ProjectSyncPathsTest, FinalOperationsWorkBeneathTheRoot)
{
    // The answer lists the folders that were made, relative to the root and outermost first.
    EXPECT_EQ(ProjectSyncPaths::createFolders(root, "new/deeper"), (std::vector<std::string>{"new", "new/deeper"}));
    EXPECT_EQ(TestSupport::permissionsOf(root / "new"), 0700U);
    EXPECT_EQ(TestSupport::permissionsOf(root / "new" / "deeper"), 0700U);
    ::chmod((root / "a").c_str(), 0755);
    // Both folders exist, so nothing is listed. The mode 0755 differs from the 0700 of new
    // folders, so a changed mode would show.
    EXPECT_TRUE(ProjectSyncPaths::createFolders(root, "a/real").empty());
    EXPECT_EQ(TestSupport::permissionsOf(root / "a"), 0755U) << "existing folders are kept";
    EXPECT_NO_THROW(ProjectSyncPaths::syncFolder(root, "new/deeper"));
    // An empty path means the root itself.
    EXPECT_NO_THROW(ProjectSyncPaths::syncFolder(root, ""));

    {
        // The block closes the descriptor before the file is examined and renamed.
        const Platform::UniqueFd created = ProjectSyncPaths::createFile(root, "new/deeper/.ambrel-transfer-1", 0600);
        ASSERT_TRUE(created);
        ASSERT_EQ(::write(created.get(), "fresh", 5), 5);
    }
    EXPECT_EQ(TestSupport::permissionsOf(root / "new" / "deeper" / ".ambrel-transfer-1"), 0600U);
    try {
        // A name already taken fails instead of emptying the file; the "fresh" read back after the
        // renaming confirms it.
        ProjectSyncPaths::createFile(root, "new/deeper/.ambrel-transfer-1", 0600);
        ADD_FAILURE() << "an existing file was opened";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }

    // The destination still holds "inside" from SetUp, so this renaming replaces an existing file.
    ProjectSyncPaths::renameFile(root, "new/deeper/.ambrel-transfer-1", "a/file.txt");
    EXPECT_EQ(contentOf(ProjectSyncPaths::openFile(root, "a/file.txt", O_RDONLY)), "fresh");
    EXPECT_FALSE(std::filesystem::exists(root / "new" / "deeper" / ".ambrel-transfer-1"));

    ProjectSyncPaths::removeFile(root, "a/file.txt");
    EXPECT_FALSE(std::filesystem::exists(root / "a" / "file.txt"));
    try {
        // Removing a missing file is reported, not taken as done.
        ProjectSyncPaths::removeFile(root, "a/file.txt");
        ADD_FAILURE() << "a missing file was deleted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }

    // A link in the last place is refused, never followed or deleted.
    EXPECT_EQ(errorOf([&] { ProjectSyncPaths::openFile(root, "dangling", O_RDONLY); }),
        forbidden(linkPrefix + "dangling"));
    EXPECT_EQ(errorOf([&] { ProjectSyncPaths::removeFile(root, "inner"); }), forbidden(linkPrefix + "inner"));
    EXPECT_EQ(errorOf([&] { ProjectSyncPaths::createFolders(root, "inner/x"); }), forbidden(linkPrefix + "inner/x"));
    EXPECT_EQ(errorOf([&] { ProjectSyncPaths::syncFolder(root, "inner"); }), forbidden(linkPrefix + "inner"));
    EXPECT_TRUE(std::filesystem::is_symlink(root / "inner"));
    // "inner" leads to "a/real", so a folder made through the link would have appeared there.
    EXPECT_FALSE(std::filesystem::exists(root / "a" / "real" / "x"));
}

} // namespace ProjectSyncPathsTests
