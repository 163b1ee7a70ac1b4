/*
 * Checks how a workspace binding yields a project folder, and when it refuses to authorize because
 * it changed or overlaps the folder of another client. Overlap is judged on the folders that paths
 * lead to, so one test builds real symbolic links in a temporary folder. errorOf gives the refusal
 * of a call, or nullopt if there was none.
 */
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RequestRefusal.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ExecutionWorkspaceBindingTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using RequestRefusal::errorOf;

namespace {

const std::string revision = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The path is taken as it stands, valid or not; a refusal comes later, from projectRoot or
// authorize.
ExecutionWorkspaceBinding workspace(std::string path)
{
    return ExecutionWorkspaceBinding{revision, std::move(path)};
}

const RPCErrorInfo overlap{RPCErrorInfo::Code::Forbidden, "Proxy workspaces cannot overlap between Clients."};

} // namespace

TEST(ExecutionWorkspaceBinding, ProjectRootRefusesRootUnsafePathsAndBadNames)
{
    EXPECT_EQ(workspace("/srv/ws/").projectRoot("app"), "/srv/ws/app");

    const RPCErrorInfo refused{RPCErrorInfo::Code::Invalid, "Invalid Proxy workspace binding."};
    struct Case {
        const char* name;
        ExecutionWorkspaceBinding binding;
        const char* project;
    };
    // The root folder is refused here, whereas a VM binding accepts it as its workspace. A bad
    // project name gets the same message as a bad binding.
    const Case cases[] = {
        {"root", workspace("/"), "app"},
        {"parent component", workspace("/a/../b"), "app"},
        {"NUL", workspace(std::string("/a\0b", 4)), "app"},
        {"relative", workspace("srv/ws"), "app"},
        {"revision", ExecutionWorkspaceBinding{"r", "/srv/ws"}, "app"},
        {"project with dot", workspace("/srv/ws"), "a.b"},
        {"empty project", workspace("/srv/ws"), ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(errorOf([&] { testCase.binding.projectRoot(testCase.project); }), refused);
    }
}

TEST(ExecutionWorkspaceBinding, AuthorizeRefusesNestedOrEqualFoldersOfOtherClients)
{
    const auto mine = workspace("/Users/a/Work");
    EXPECT_EQ(errorOf([&] { mine.authorize(std::nullopt, {}); }),
        (RPCErrorInfo{RPCErrorInfo::Code::Unavailable, "The Proxy workspace changed or was revoked. Start a new session."}));
    // The check for a changed binding compares the path as text: the trailing slash alone makes it
    // differ, although the overlap check below takes both spellings for one folder.
    EXPECT_EQ(errorOf([&] { mine.authorize(workspace("/Users/a/Work/"), {}); })->code, RPCErrorInfo::Code::Unavailable);

    struct Case {
        const char* other;
        bool overlaps;
    };
    // Overlap counts in both directions, for a folder inside mine as for one above it. Workshop
    // begins with the same letters as Work but is another component, so a plain text prefix test
    // would wrongly refuse it. Dot components are resolved first: /Users/b/../a/Work becomes
    // /Users/a/Work.
    const Case cases[] = {
        {"/Users/a/Work/sub", true},
        {"/Users/a", true},
        {"/Users/a/Work/", true},
        {"/Users/a/./Work", true},
        {"/Users/b/../a/Work", true},
        {"/Users/a/Workshop", false},
        {"/Users/a/work", false},
        {"/", true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.other);
        // Wrapping overlap in std::optional gives both branches a common type; a bare RPCErrorInfo
        // and nullopt have none, and the expression would not compile.
        EXPECT_EQ(errorOf([&] { mine.authorize(mine, {workspace(testCase.other)}); }),
            testCase.overlaps ? std::optional(overlap) : std::nullopt);
    }
}

TEST(ExecutionWorkspaceBinding, AuthorizeComparesTheFoldersThatLinksLeadTo)
{
    TestSupport::TemporaryFolder temporary;
    const auto real = temporary.path() / "real";
    std::filesystem::create_directories(real / "inner");
    std::filesystem::create_directory_symlink(real, temporary.path() / "link");

    const auto mine = workspace(real.string());
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {workspace((temporary.path() / "link").string())}); }), overlap);
    // link/inner leads to real/inner, which lies within my folder, so a link in the middle of a
    // path has to be followed too.
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {workspace((temporary.path() / "link/inner").string())}); }), overlap);

    // The link is followed when the binding is used, not when it was made.
    const auto later = temporary.path() / "later";
    std::filesystem::create_directory(temporary.path() / "elsewhere");
    std::filesystem::create_directory_symlink(temporary.path() / "elsewhere", later);
    const auto other = workspace(later.string());
    // The link still leads to elsewhere, a sibling of real, so nothing overlaps yet.
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {other}); }), std::nullopt);
    // The old link has to go first, since a link cannot be created under a name already in use.
    // Removing it leaves its target alone. The object other stays the same, and its answer changes
    // only because the link now leads to real.
    std::filesystem::remove(later);
    std::filesystem::create_directory_symlink(real, later);
    EXPECT_EQ(errorOf([&] { mine.authorize(mine, {other}); }), overlap);
}

TEST(ExecutionWorkspaceBinding, CodesBothMembers)
{
    const auto binding = workspace("/srv/ws");
    // The raw string is closed and reopened around revision to insert the constant's value.
    // Comparing parsed documents keeps key order out of the result.
    EXPECT_EQ(encodeDocument(binding, DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"revision":")" + revision + R"(","workspacePath":"/srv/ws"})"));
    EXPECT_EQ(
        decodeJSON<ExecutionWorkspaceBinding>(encodeDocument(binding, DateForm::SecondsSince2001).dump()), binding);
    EXPECT_THROW(decodeJSON<ExecutionWorkspaceBinding>(R"({"revision":"r"})"), DecodeError);
}

} // namespace ExecutionWorkspaceBindingTests
