// A Client's workspace folder on its Proxy: private even when it existed, never through a link.
#include "Ambrel/Host/ClientWorkspace.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(ClientWorkspace, AFolderThatExistedOpenToOthersIsMadePrivateAndKeepsItsFiles)
{
    TestSupport::TemporaryFolder folder;
    // Only computes the path; the folder is made by the test itself further down.
    const fs::path workspace = Ambrel::Host::clientWorkspaceFolder(folder.path(), "client");
    EXPECT_EQ(workspace.parent_path(), folder.path() / "client-workspaces");
    // The name has 64 characters although the id has six, so it is not the plain id.
    EXPECT_EQ(workspace.filename().string().size(), 64u);
    fs::create_directories(workspace);
    // Opened to group and others so that the call below has something to tighten.
    fs::permissions(workspace, fs::perms(0755));
    TestSupport::writeFile(workspace / "kept.txt");

    EXPECT_EQ(Ambrel::Host::createClientWorkspace(folder.path(), "client"), workspace);
    // The mask leaves just the read, write and execute bits, which must be exactly 0700.
    EXPECT_EQ(fs::status(workspace).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(workspace / "kept.txt"));
    EXPECT_NE(Ambrel::Host::clientWorkspaceFolder(folder.path(), "other"), workspace);
}

TEST(ClientWorkspace, ADataRootReachedThroughALinkMakesNothing)
{
    TestSupport::TemporaryFolder folder;
    fs::create_directory(folder.path() / "real");
    // The link is the data root itself, not something inside the workspace.
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    try {
        Ambrel::Host::createClientWorkspace(folder.path() / "link", "client");
        ADD_FAILURE() << "a link in the path was followed";
    } catch (const AmbrelProtocol::RPCErrorInfo& error) {
        EXPECT_EQ(error.message, "The workspace directory must not contain symbolic links.");
    }
    // Looks through the real path, where a folder made by following the link would show up.
    EXPECT_FALSE(fs::exists(folder.path() / "real" / "client-workspaces"));
}
