/*
 * Checks that tool runs, a Git synchronization and pending uploads keep each other out of one
 * project root. Each test drives a ProjectSyncGates on a FakeClock, so time moves only when the
 * test changes it, and puts uploads straight into the map that transfers() returns. Refusals are
 * compared as whole errors, code and message, through errorOf. A gate call outside errorOf has to
 * succeed, because an exception from it fails the test.
 */
#include "AmbrelClient/ProjectSync/ProjectSyncGates.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace ProjectSyncGatesTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;

namespace {

const std::string inProgress = "Project synchronization is in progress. Finish or cancel it before running tools.";
const std::string toolsRunning = "Project tools are running. Wait before Git synchronization.";

// The idle time of the upload counts from touched, a reading of the gates' clock in seconds. The
// staging path is the file that a sweep deletes together with the entry.
ProjectSyncGates::Transfer transferTo(const std::filesystem::path& root, const std::filesystem::path& staging,
                                      double touched)
{
    return {.root = root, .path = "file.txt", .desired = {std::string(64, '0'), 1, false}, .temporary = staging,
        .touched = touched};
}

} // namespace

TEST(ProjectSyncGates, ToolCallsAndTheGitMarkKeepEachOtherOut)
{
    FakeClock clock;
    ProjectSyncGates gates(clock);
    const std::filesystem::path root = "/projects/app";

    gates.beginExecution(root);
    gates.beginExecution(root);
    gates.endExecution(root);
    // Two begins less one end leave 1. Runs are counted, not flagged, so that Git cannot start
    // while the second tool is still at work.
    EXPECT_EQ(gates.runningExecutions(root), 1);
    EXPECT_EQ(errorOf([&] { gates.beginGit(root); }), unavailable(toolsRunning));
    EXPECT_FALSE(gates.isGitRunning(root)) << "a refused begin changes nothing";
    gates.endExecution(root);
    EXPECT_EQ(gates.runningExecutions(root), 0);

    gates.beginGit(root);
    EXPECT_TRUE(gates.isGitRunning(root));
    // The Git mark does not nest: a second begin is refused, so the single endGit below is enough
    // to free the root.
    EXPECT_EQ(errorOf([&] { gates.beginGit(root); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.beginExecution(root); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.requireAvailable(root); }), unavailable(inProgress));
    // The refused beginExecution must not have been counted, or the root would stay busy with no
    // run left to end it.
    EXPECT_EQ(gates.runningExecutions(root), 0);
    gates.beginExecution("/projects/other"); // Other roots stay free.
    gates.endGit(root);
    gates.beginExecution(root);
    EXPECT_EQ(gates.runningExecutions(root), 1);
}

TEST(ProjectSyncGates, EndsWithoutABeginChangeNothing)
{
    FakeClock clock;
    ProjectSyncGates gates(clock);
    gates.endExecution("/projects/app");
    gates.endGit("/projects/app");
    EXPECT_EQ(gates.runningExecutions("/projects/app"), 0);
    // The stray ends must leave neither a negative count nor a mark behind, so a normal begin
    // still succeeds.
    gates.beginGit("/projects/app");
}

TEST(ProjectSyncGates, RootsAreTheirPathTextExactly)
{
    FakeClock clock;
    ProjectSyncGates gates(clock);
    // The three spellings lead to the same folder on disk but are separate keys here. Callers have
    // to pass one spelling of a root, or its gates do not meet.
    gates.beginGit("/projects/app");
    gates.beginExecution("/projects/app/");
    gates.beginExecution("/projects/./app");
}

TEST(ProjectSyncGates, APendingUploadRefusesItsRootOnly)
{
    TestSupport::TemporaryFolder folder;
    FakeClock clock;
    ProjectSyncGates gates(clock);
    const std::filesystem::path staging = folder.path() / "ambrel-sync-1";
    writeFile(staging, "x");
    // Touched at the present time, the upload is not idle and survives the sweep that each gate
    // call makes.
    gates.transfers().emplace("1", transferTo("/projects/a", staging, clock.now()));

    EXPECT_EQ(errorOf([&] { gates.beginExecution("/projects/a"); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.requireAvailable("/projects/a"); }), unavailable(inProgress));
    EXPECT_EQ(errorOf([&] { gates.beginGit("/projects/a"); }), unavailable(inProgress));
    gates.beginExecution("/projects/b");
    gates.beginGit("/projects/c");
    EXPECT_EQ(gates.runningExecutions("/projects/a"), 0);
    EXPECT_FALSE(gates.isGitRunning("/projects/a"));
}

TEST(ProjectSyncGates, SweepsUploadsIdleForMoreThanTenMinutes)
{
    TestSupport::TemporaryFolder folder;
    FakeClock clock;
    ProjectSyncGates gates(clock);
    const auto staging = [&](const char* name) { return folder.path() / name; };
    writeFile(staging("kept"), "x");
    writeFile(staging("expired"), "x");
    // A staging file the system has cleared already, and one that cannot be deleted.
    std::filesystem::create_directories(staging("undeletable") / "inside");
    // The clock stands at 1000, so this upload was touched at 400 and has been idle for exactly
    // 600 seconds. The limit itself is still allowed.
    gates.transfers().emplace("kept", transferTo("/projects/a", staging("kept"), clock.time - 600));
    gates.transfers().emplace("expired", transferTo("/projects/b", staging("expired"), clock.time - 600.5));
    gates.transfers().emplace("gone", transferTo("/projects/c", staging("gone"), clock.time - 601));
    // The entry has to go even though its staging path stays on disk, or "/projects/d" would be
    // refused for good.
    gates.transfers().emplace("stuck", transferTo("/projects/d", staging("undeletable"), clock.time - 700));

    gates.expireTransfers();

    ASSERT_EQ(gates.transfers().size(), 1U);
    EXPECT_TRUE(gates.transfers().contains("kept"));
    EXPECT_TRUE(std::filesystem::exists(staging("kept")));
    EXPECT_FALSE(std::filesystem::exists(staging("expired")));
    for (const char* root : {"/projects/b", "/projects/c", "/projects/d"})
        gates.beginExecution(root);

    // The sweep runs in every gate call, on the gates' clock.
    EXPECT_EQ(errorOf([&] { gates.requireAvailable("/projects/a"); }), unavailable(inProgress));
    // The idle time is now 600.01 seconds, just past the limit. The refused call above did not
    // count as a touch of the upload.
    clock.time += 0.01;
    gates.requireAvailable("/projects/a");
    EXPECT_TRUE(gates.transfers().empty());
    EXPECT_FALSE(std::filesystem::exists(staging("kept")));
}

} // namespace ProjectSyncGatesTests
