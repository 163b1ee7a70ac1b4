/*
 * Follows a preview from waiting for approval to being approved or declined, and checks what is
 * kept on disk. An approval ties a folder to one digest, so a changed digest needs a new approval;
 * open questions sit in a pending list, which approving and declining both shorten.
 */
#include "Ambrel/Tunnels/PreviewApprovals.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace PreviewApprovalsTests {

using namespace Ambrel::Tunnels;
namespace fs = std::filesystem;

TEST(PreviewApprovals, KeepsOneApprovedDigestPerFolder)
{
    TestSupport::TemporaryFolder temporary;
    const fs::path file = temporary.path() / "preview-approvals.json";
    const fs::path project = temporary.path() / "project";
    const fs::path other = temporary.path() / "other";
    fs::create_directories(project);
    fs::create_directories(other);
    PreviewApprovals approvals(file);
    EXPECT_FALSE(approvals.isApproved(project, "a"));

    approvals.recordPending({"p1", project, "a", {{"make", project}}});
    // Same id and folder as the line before, so it replaces that question: two remain pending in
    // the end, not three.
    approvals.recordPending({"p1", project, "b", {{"make run", project}}});
    approvals.recordPending({"p2", other, "c", {}});
    ASSERT_EQ(approvals.pending().size(), 2u);
    EXPECT_EQ(approvals.pending()[0].digest, "b");
    EXPECT_EQ(approvals.pending()[1].digest, "c");

    // Spelled as project/./ to show that different spellings of a folder lead to the same
    // approval.
    approvals.approve(project / "." / "", "b");
    EXPECT_EQ(TestSupport::permissionsOf(file), 0600u);
    EXPECT_TRUE(approvals.isApproved(project, "b"));
    EXPECT_FALSE(approvals.isApproved(other, "b"));
    ASSERT_EQ(approvals.pending().size(), 1u);

    // A later approval of the folder replaces the earlier one; another instance reads the file.
    approvals.approve(project, "d");
    PreviewApprovals reread(file);
    EXPECT_FALSE(reread.isApproved(project, "b"));
    EXPECT_TRUE(reread.isApproved(project, "d"));

    approvals.decline(other, "c");
    EXPECT_TRUE(approvals.pending().empty());
    EXPECT_FALSE(approvals.isApproved(other, "c"));
}

TEST(PreviewApprovals, ADamagedFileApprovesNothing)
{
    TestSupport::TemporaryFolder temporary;
    const fs::path file = temporary.path() / "preview-approvals.json";
    // The first entry is well formed, but the stray 7 makes the whole list count for nothing.
    std::ofstream(file) << R"({"approvals":[{"folder":")" << temporary.path().string() << R"(","digest":"a"},7]})";
    PreviewApprovals approvals(file);
    EXPECT_FALSE(approvals.isApproved(temporary.path(), "a"));
    // A damaged file does not stand in the way of a new approval.
    approvals.approve(temporary.path(), "a");
    EXPECT_TRUE(approvals.isApproved(temporary.path(), "a"));
}

} // namespace PreviewApprovalsTests
