/*
 * Exercises the helpers that history sync uses on index records and paths: parsing an index into a
 * Tree, ordering, splitting and filtering paths, and removing folders. Apart from the removal
 * test, each test walks a table of cases and compares whole values, so order and repeats count as
 * much as content. The tests share two constant object ids and no changing state, so they can run
 * in any order.
 */
#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace GitHistoryRecordsTests {

using namespace AmbrelClient::GitHistoryRecords;
using AmbrelProtocol::RPCErrorInfo;
using namespace std::string_literals;

namespace {

const std::string firstOid(40, 'a');
const std::string secondOid(40, 'b');

} // namespace

// A record is a mode, a space, an object id, a tab and the path, with NUL between records. Empty
// records are skipped, and the last record may lack its NUL.
TEST(GitHistoryRecords, ReadsTheSourceIndex)
{
    struct Case {
        const char* name;
        std::string index;
        Tree tree;
    };
    // The s suffix matters wherever a literal holds \0: without it the string would stop at the
    // first NUL. Only the first tab separates, so "\t my file\tname " yields the path " my
    // file\tname " with its spaces, while extra spaces around the mode and id are dropped.
    const Case cases[] = {
        {"empty", "", {}},
        {"only NULs", "\0\0\0"s, {}},
        {"one record", "100644 " + firstOid + "\tsrc/main.c\0"s, {{"src/main.c", {"100644", firstOid}}}},
        {"doubled and missing final NULs",
         "100644 " + firstOid + "\ta\0\0"s + "100755 " + secondOid + "\tb",
         {{"a", {"100644", firstOid}}, {"b", {"100755", secondOid}}}},
        {"spaces around the fields", " 100644  " + firstOid + " \tx\0"s, {{"x", {"100644", firstOid}}}},
        {"spaces and a further tab stay in the path", "100644 " + firstOid + "\t my file\tname \0"s,
         {{" my file\tname ", {"100644", firstOid}}}},
        {"a later record of a path wins",
         "100644 " + firstOid + "\tsame\0"s + "100755 " + secondOid + "\tsame\0"s, {{"same", {"100755", secondOid}}}},
        {"invalid UTF-8 repaired in the key", "100644 " + firstOid + "\tbad\xFFname\0"s,
         {{"bad\xEF\xBF\xBDname", {"100644", firstOid}}}},
        {"any mode text accepted", "120000 " + firstOid + "\tlink\0"s, {{"link", {"120000", firstOid}}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(readSourceIndex(testCase.index), testCase.tree);
    }
}

TEST(GitHistoryRecords, RefusesAMalformedSourceIndexWhole)
{
    struct Case {
        const char* name;
        std::string index;
    };
    // Exactly two fields must stand before the tab, so a lone mode is refused and so is a mode,
    // "blob" and an id. The last case starts with a valid record and must still throw, so no
    // partial tree is returned.
    const Case cases[] = {
        {"no tab", "100644 " + firstOid + " path\0"s},
        {"only a mode", "100644\tpath\0"s},
        {"three fields", "100644 blob " + firstOid + "\tpath\0"s},
        {"valid records before a bad one", "100644 " + firstOid + "\tgood\0"s + "bad\0"s},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            readSourceIndex(testCase.index);
            // Reached only if nothing was thrown; without it an accepted index would let the test
            // pass.
            ADD_FAILURE() << "the index was read";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid private source index."));
        }
    }
}

TEST(GitHistoryRecords, DeepestFirst)
{
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> ordered;
    };
    // Depth is the number of nonempty components: "/a//b/" counts two and lands between "c/d/e"
    // and "x". Paths of equal depth stay in input order, which is why z/1 precedes b/2.
    const Case cases[] = {
        {"a folder after its contents", {"a", "a/b/c", "a/b"}, {"a/b/c", "a/b", "a"}},
        {"equal depth keeps its order", {"z/1", "a", "b/2", "a/3"}, {"z/1", "b/2", "a/3", "a"}},
        {"empty components do not count", {"x", "/a//b/", "c/d/e"}, {"c/d/e", "/a//b/", "x"}},
        {"empty list", {}, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(deepestFirst(testCase.paths), testCase.ordered);
    }
    // Both paths have depth two, so neither is deeper in either direction. A sort needs this
    // strictness: an ordering that is true for equals breaks std::sort and its relatives.
    EXPECT_FALSE(isDeeper("/a/b", "a/b"));
    EXPECT_FALSE(isDeeper("a/b", "/a/b"));
    EXPECT_TRUE(isDeeper("a/b/c", "a//b/"));
}

TEST(GitHistoryRecords, ParentFolderAndLastComponent)
{
    struct Case {
        const char* path;
        const char* parent;
        const char* last;
    };
    // Leading, trailing and doubled slashes vanish: "/a//b/" splits into a and b, giving the
    // parent "a" and not "/a". A path of one component has an empty parent.
    const Case cases[] = {
        {"a.txt", "", "a.txt"},
        {"a/b/c.txt", "a/b", "c.txt"},
        {"/a//b/", "a", "b"},
        {"", "", ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        EXPECT_EQ(parentFolder(testCase.path), testCase.parent);
        EXPECT_EQ(lastComponent(testCase.path), testCase.last);
    }
}

TEST(GitHistoryRecords, IndexOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> records;
        std::vector<std::string> ordered;
    };
    const std::string composed = "\xC3\xA9";    // é as one scalar
    const std::string decomposed = "e\xCC\x81"; // e and a combining acute accent
    // Only the text after the tab decides, so "9 o\ta" precedes "1 o\tb". Paths compare in
    // composed form: decomposed é starts with the byte of "e", yet sorts after "f". The two
    // spellings of é then tie, and the raw bytes put 0x65 before 0xC3.
    const Case cases[] = {
        {"upper case before lower case, whatever the mode and object id",
         {"100644 " + firstOid + "\tbeta", "100755 " + secondOid + "\tZeta"},
         {"100755 " + secondOid + "\tZeta", "100644 " + firstOid + "\tbeta"}},
        {"a separator before a letter or digit", {"m o\ta1", "m o\taa", "m o\ta/b"}, {"m o\ta/b", "m o\ta1", "m o\taa"}},
        {"by the path, not the header", {"9 o\ta", "1 o\tb"}, {"9 o\ta", "1 o\tb"}},
        {"composed forms compare, raw bytes break the tie",
         {"m o\t" + composed, "m o\tf", "m o\t" + decomposed + "a", "m o\t" + decomposed},
         {"m o\tf", "m o\t" + decomposed, "m o\t" + composed, "m o\t" + decomposed + "a"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Sorting works in place, so the const case is copied first.
        std::vector<std::string> records = testCase.records;
        sortInIndexOrder(records);
        EXPECT_EQ(records, testCase.ordered);
    }
}

TEST(GitHistoryRecords, PresentPaths)
{
    const Tree tree{{"a", {"100644", firstOid}}, {"b/c", {"100755", secondOid}}};
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> present;
    };
    // Whole paths are looked up: "b" is not present although the tree holds "b/c".
    const Case cases[] = {
        {"list order and repeats kept", {"b/c", "x", "a", "b/c"}, {"b/c", "a", "b/c"}},
        {"none held", {"b", "c"}, {}},
        {"empty list", {}, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(presentPaths(testCase.paths, tree), testCase.present);
    }
}

TEST(GitHistoryRecords, ZeroObjectIdIsAsLongAsTheIdBesideIt)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {std::string(40, 'a'), std::string(40, '0')},
        {std::string(64, 'f'), std::string(64, '0')},
    };
    for (const auto& [objectId, zero] : cases)
        EXPECT_EQ(zeroObjectId(objectId), zero) << objectId.size();
}

TEST(GitHistoryRecords, RemovesQuietly)
{
    TestSupport::TemporaryFolder folder;
    const auto nested = folder.path() / "stage" / "incoming" / "a";
    std::filesystem::create_directories(nested);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the folder is removed.
    std::ofstream(nested / "file") << "content";
    removeQuietly(folder.path() / "stage");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "stage"));
    // A path that does not exist must not throw, and its parent folder has to survive.
    removeQuietly(folder.path() / "missing");
    EXPECT_TRUE(std::filesystem::exists(folder.path()));
}

} // namespace GitHistoryRecordsTests
