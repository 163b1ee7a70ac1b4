/*
 * Checks how a NUL-separated Git tree listing becomes a Tree, and which listings are refused.
 * Small builders produce records in the listing's layout, so each case states only what differs
 * from an ordinary file. Refusals are compared by their full message, and PathCollisions is also
 * tested alone, since its outcome depends on the paths added before.
 */
#include "AmbrelClient/HistorySync/Git/GitTreeListing.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace GitTreeListingTests {

using namespace AmbrelClient;
using AmbrelProtocol::RPCErrorInfo;
using GitHistoryRecords::Tree;
using GitHistoryRecords::TreeEntry;

namespace {

const std::string oidA = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
const std::string oidB = "ce013625030ba8dba906f756967f9e9ca394464a";
const std::string unsupported = "Project history contains an unsupported file, symbolic link or file over 32 MiB.";

// Adding '\0' as a character keeps it in the string, so each record ends with a real NUL, the last
// one included.
std::string listing(const std::vector<std::string>& records)
{
    std::string text;
    for (const std::string& record : records)
        text += record + '\0';
    return text;
}

std::string record(const std::string& path, const std::string& oid = oidA, const std::string& mode = "100644",
    const std::string& size = "5")
{
    // Sizes are right-aligned as in Git's long listing: "5" gets seven spaces before it,
    // "33554432" gets two. The cap of 6 keeps the unsigned subtraction from wrapping for long
    // sizes.
    return mode + " blob " + oid + " " + std::string(7 - std::min<std::size_t>(size.size(), 6), ' ') + size + "\t" + path;
}

std::string refusalOf(const std::string& text)
{
    try {
        GitTreeListing::read(text);
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
        return error.message;
    }
    // An accepted listing returns this word, so a missing refusal shows up as a differing message.
    return "accepted";
}

TEST(GitTreeListing, ReadsFilesKeepingSpacesAndTabsInPaths)
{
    EXPECT_TRUE(GitTreeListing::read("").empty());
    EXPECT_TRUE(GitTreeListing::read(std::string(3, '\0')).empty());
    // 33554432 bytes is exactly 32 MiB and still passes. Two files under the same spelling of Docs
    // do not collide.
    const Tree tree = GitTreeListing::read(listing({record("a b\tc.txt"), record("run", oidB, "100755", "33554432"),
        record("Docs/a.txt"), record("Docs/b.txt")}));
    EXPECT_EQ(tree, (Tree{{"a b\tc.txt", {"100644", oidA}}, {"run", {"100755", oidB}}, {"Docs/a.txt", {"100644", oidA}},
                        {"Docs/b.txt", {"100644", oidA}}}));
}

TEST(GitTreeListing, CanonicallyEqualPathsAreOneAndTheLaterWins)
{
    // The two names are é as one code point and as e with a combining accent. One entry remains,
    // and it holds the second record's id.
    const Tree tree = GitTreeListing::read(listing({record("caf\u00e9.txt", oidA), record("cafe\u0301.txt", oidB)}));
    EXPECT_EQ(tree, (Tree{{"cafe\u0301.txt", {"100644", oidB}}}));
}

TEST(GitTreeListing, RefusesRecordsSyncCannotCarry)
{
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // One byte over 32 MiB is refused. The last case shows that folders count too: the prefix
    // "Docs" of the first path collides with the file "docs", and the message names both
    // spellings.
    const std::vector<Case> cases{
        {"no tab", "100644 blob " + oidA + " 5 a.txt" + std::string(1, '\0'), unsupported},
        {"three fields", listing({"100644 blob " + oidA + "\ta.txt"}), unsupported},
        {"link", listing({record("l", oidA, "120000")}), unsupported},
        {"submodule", listing({"160000 commit " + oidA + "       -\tm"}), unsupported},
        {"tree", listing({"040000 tree " + oidA + "       -\td"}), unsupported},
        {"over 32 MiB", listing({record("big", oidA, "100644", "33554433")}), unsupported},
        {"negative size", listing({record("neg", oidA, "100644", "-1")}), unsupported},
        {"excluded", listing({record(".env")}), "Invalid or excluded project sync path: .env"},
        {"prefix case", listing({record("Docs/a.txt"), record("docs")}),
            "Case or Unicode path collision: Docs / docs. Rename one before synchronization."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(refusalOf(testCase.text), testCase.error);
    }
}

TEST(GitTreeListing, PublishedPathsCollideAlsoInUnicodeForm)
{
    GitTreeListing::PathCollisions same(GitTreeListing::PathCollisions::Forms::Same);
    same.add("caf\u00e9/a");
    EXPECT_NO_THROW(same.add("cafe\u0301/b"));
    GitTreeListing::PathCollisions collide(GitTreeListing::PathCollisions::Forms::Collide);
    collide.add("caf\u00e9/a");
    // Repeating the same spelling of a folder is allowed; only the other Unicode form, added next,
    // throws.
    collide.add("caf\u00e9/b");
    EXPECT_THROW(collide.add("cafe\u0301/c"), RPCErrorInfo);
}

} // namespace

} // namespace GitTreeListingTests
