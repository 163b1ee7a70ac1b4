/*
 * Checks the import of a project synced by a client: whether the client's policy permits it, which
 * folder is made for it, and what the store records. The import tests go through HostStore, where
 * a refusal must leave both configuration and disk unchanged. The folder tests call
 * createSyncedProjectFolder directly, with a hook that changes the disk in the middle of its work.
 * The last test pins the id from which the folder gets its name.
 */
#include "Ambrel/Host/SyncedProjectFolder.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace SyncedProjectFolderTests {

using namespace Ambrel::Host;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;

namespace {

const std::string client = "6F1D2B1A-0C5E-4A59-9E1B-2D6C0F4B7A11";
// Lower case matters here: a later test passes the same digits in upper case and must get another
// project.
const std::string sourceProject = "3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a98";
const std::string revision = "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a";

// One sentence serves several causes, among them a missing workspace, files turned off, too low a
// level and a malformed project id.
const RPCErrorInfo notPermitted{Code::Forbidden,
    "Enable a Proxy workspace, file access and Workspace interaction permission for this Client before importing "
    "projects."};
const RPCErrorInfo badName{Code::Invalid, "Invalid synced project name."};
const RPCErrorInfo linkRefused{Code::Invalid, "Synced project directory cannot contain symbolic links."};

// The smallest policy that permits an import: a workspace binding on top of the defaults. The
// table below takes one grant away at a time.
DevicePolicy workspacePolicy(const std::filesystem::path& workspace)
{
    DevicePolicy policy;
    policy.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{revision, workspace.string()};
    return policy;
}

// Turns a thrown refusal into a value, so refused and accepted rows share one comparison. Any
// other exception passes through and fails the test.
std::optional<RPCErrorInfo> importError(HostStore& store, const std::string& projectID, const std::string& name)
{
    try {
        store.importSyncedProject(client, projectID, name);
    } catch (const RPCErrorInfo& error) {
        return error;
    }
    return std::nullopt;
}

// Throws if the folder does not exist, so a true result also shows that it is still there.
bool isEmptyFolder(const std::filesystem::path& folder)
{
    return std::filesystem::is_empty(folder);
}

} // namespace

TEST(SyncedProjectImport, RefusesClientsWithoutAWorkspaceGrantAndBadNamesBeforeCreatingAnything)
{
    TestSupport::TemporaryFolder folder;
    const auto workspace = folder.path() / "workspace";
    // Made in advance so that a refused row can be checked for leaving it empty.
    std::filesystem::create_directory(workspace);
    struct Case {
        const char* name;
        std::function<void(DevicePolicy&)> change;
        std::string projectID;
        std::string projectName;
        std::optional<RPCErrorInfo> refusal;
    };
    // The longest name accepted. One more character is refused, while two spaces before and a
    // newline after are trimmed first: 123 characters become 120.
    const std::string longest(120, 'n');
    // The NUL name is built with an explicit length of 3, since the text would otherwise end after
    // A. A slash is accepted because the folder is named after the id, not the project name.
    const Case cases[] = {
        {"no workspace", [](DevicePolicy& policy) { policy.executionWorkspace.reset(); }, sourceProject, "App",
            notPermitted},
        {"a VM bound as well",
            [](DevicePolicy& policy) {
                policy.executionVM = AmbrelProtocol::ExecutionVMBinding{};
            },
            sourceProject, "App", notPermitted},
        {"files off", [](DevicePolicy& policy) { policy.allowFiles = false; }, sourceProject, "App", notPermitted},
        {"view on the Workspace", [](DevicePolicy& policy) { policy.projectAccess["workspace"] = AccessLevel::View; },
            sourceProject, "App", notPermitted},
        {"default below interact",
            [](DevicePolicy& policy) { policy.defaultAccess = AccessLevel::View; }, sourceProject, "App",
            notPermitted},
        {"project id not a UUID", [](DevicePolicy&) {}, "my-project", "App", notPermitted},
        {"blank name", [](DevicePolicy&) {}, sourceProject, " \n\t ", badName},
        {"121 characters", [](DevicePolicy&) {}, sourceProject, longest + "n", badName},
        {"NUL in the name", [](DevicePolicy&) {}, sourceProject, std::string("A\0B", 3), badName},
        {"120 characters after trimming", [](DevicePolicy&) {}, sourceProject, "  " + longest + "\n", std::nullopt},
        {"full on the Workspace, a slash in the name",
            [](DevicePolicy& policy) { policy.projectAccess["workspace"] = AccessLevel::Full; }, sourceProject,
            "a/b", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder home;
        // A new store for each row, kept outside the workspace so that its file does not spoil the
        // check for an empty folder.
        HostStore store(home.path() / "host.json");
        DevicePolicy policy = workspacePolicy(workspace);
        row.change(policy);
        store.setPolicy(policy, client);
        // Copied by value, after the policy is set, so that only what the import itself does can
        // make a difference.
        const HostConfig before = *store.config();
        EXPECT_EQ(importError(store, row.projectID, row.projectName), row.refusal);
        if (row.refusal) {
            EXPECT_EQ(*store.config(), before);
            EXPECT_TRUE(isEmptyFolder(workspace));
            continue;
        }
        const std::string id = syncedProjectID(client, row.projectID);
        ASSERT_EQ(store.config()->projects.size(), 1u);
        EXPECT_EQ(store.config()->projects[0].name, row.projectName == "a/b" ? "a/b" : longest);
        // The imported project gets Interact even in the row that grants Full on the Workspace.
        EXPECT_EQ(store.config()->policies.at(client).projectAccess.at(id), AccessLevel::Interact);
        // The rows share one workspace, so an accepted row clears its folder away for the next.
        std::filesystem::remove_all(workspace / id);
    }
}

// Importing the same project again must not duplicate or rename it, but it does set the client's
// level for it back.
TEST(SyncedProjectImport, RepeatsKeepTheEntryAndResetTheAccessToInteract)
{
    TestSupport::TemporaryFolder folder;
    const auto workspace = folder.path() / "workspace";
    HostStore store(folder.path() / "host.json");
    store.setPolicy(workspacePolicy(workspace), client);
    const std::string id = store.importSyncedProject(client, sourceProject, "First");
    // The prefix sync- has 5 characters and the digest 64, which makes 69.
    EXPECT_EQ(id.size(), 69u);
    const Project first = store.config()->projects.at(0);
    EXPECT_EQ(first.path, (workspace / id).string());
    EXPECT_EQ(TestSupport::permissionsOf(workspace / id), 0700u);
    // The workspace did not exist before the import, so it was created on the way, with the same
    // private mode as the project folder.
    EXPECT_EQ(TestSupport::permissionsOf(workspace), 0700u);

    store.setAccess(client, id, AccessLevel::Full);
    EXPECT_EQ(store.importSyncedProject(client, sourceProject, "Second"), id);
    // The second name is ignored: the stored project still equals the first in all its fields.
    EXPECT_EQ(store.config()->projects, std::vector<Project>{first});
    EXPECT_EQ(store.config()->policies.at(client).projectAccess.at(id), AccessLevel::Interact);

    // The id is built from the text as given, without folding case, so the same UUID in capitals
    // leads to a second folder.
    const std::string upper = "3C2B1A09-8F7E-4D6C-9B5A-4E3D2C1B0A98";
    const std::string other = store.importSyncedProject(client, upper, "Upper");
    EXPECT_NE(other, id);
    EXPECT_TRUE(std::filesystem::is_directory(workspace / other));
}

// The link is a parent of the workspace, not its last part, so the whole path has to be checked
// and not just its end.
TEST(SyncedProjectImport, RefusesALinkInTheWorkspacePathAndCreatesNothingThroughIt)
{
    TestSupport::TemporaryFolder folder;
    const auto real = folder.path() / "real";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, folder.path() / "linked");
    HostStore store(folder.path() / "host.json");
    store.setPolicy(workspacePolicy(folder.path() / "linked" / "workspace"), client);
    const HostConfig before = *store.config();
    EXPECT_EQ(importError(store, sourceProject, "App"), linkRefused);
    // Had the link been followed, a workspace folder would now stand in the real one.
    EXPECT_TRUE(isEmptyFolder(real));
    EXPECT_EQ(*store.config(), before);
}

// A check made before the creation is not enough, as the path can change in between. The hook
// makes that moment repeatable.
TEST(SyncedProjectFolder, RefusesALinkPlantedBetweenTheCheckAndTheCreation)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::TemporaryFolder elsewhere;
    const auto target = folder.path() / "workspace" / "sync-1";
    struct Case {
        const char* name;
        std::filesystem::path linkAt; // Where the hook plants a link to the other folder.
    };
    const Case cases[] = {
        {"the workspace", folder.path() / "workspace"},
        {"the project folder", target},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Removing does not follow links: one left by the row before goes, while the folder it
        // points to stays.
        std::filesystem::remove_all(folder.path() / "workspace");
        // Only the parent of the link is made. For the second row this creates the workspace, so
        // there only the last part of the path is a link.
        std::filesystem::create_directories(row.linkAt.parent_path());
        const auto plant = [&] { std::filesystem::create_directory_symlink(elsewhere.path(), row.linkAt); };
        try {
            createSyncedProjectFolder(target.string(), plant);
            ADD_FAILURE() << "created through a link";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, linkRefused);
        }
        // Following the link at the workspace would have left sync-1 in here.
        EXPECT_TRUE(isEmptyFolder(elsewhere.path()));
    }
}

TEST(SyncedProjectFolder, AcceptsAnExistingFolderAndPassesOnAFileInTheWay)
{
    TestSupport::TemporaryFolder folder;
    const auto target = folder.path() / "workspace" / "sync-1";
    createSyncedProjectFolder(target.string());
    // A folder that already exists is accepted, which repeated imports depend on.
    EXPECT_NO_THROW(createSyncedProjectFolder(target.string()));
    std::ofstream(folder.path() / "file") << "x";
    // A plain file where a parent folder should be is not a refusal in the sense of the tests
    // above: the system error comes through as it is.
    EXPECT_THROW(createSyncedProjectFolder((folder.path() / "file" / "sync-1").string()), std::system_error);
}

TEST(SyncedProjectID, IsTheDigestOfClientAndProjectAsGiven)
{
    // Pinned to a fixed value because a different derivation would give known projects new ids and
    // folders on their next import. The one-letter arguments show that the form of the ids is not
    // checked at this point.
    EXPECT_EQ(syncedProjectID("G", "P"), "sync-04a798495bf671f283b8188c3edac8ef97691b0e47e9b4c793819fdacc914fc2");
}

} // namespace SyncedProjectFolderTests
