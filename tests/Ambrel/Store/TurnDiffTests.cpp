/*
 * Checks the differences between two code snapshots of a scratch git project, then the text
 * parsers for git's listings. The first two tests write files, take a snapshot, change the files,
 * take another and pass both ids to codeDiffStats or codeDiff, so each snapshot must be taken
 * before the next change. The remaining tests need no repository: they feed fixed text to the
 * rename, numstat, name-status and NUL-separated parsers.
 */
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Store/TurnDiff.hpp"

#include "GitProject.hpp"

#include <gtest/gtest.h>

namespace TurnDiffTests {

using namespace Ambrel::Store;
using AmbrelProtocol::DiffStat;
using Change = DiffStat::Change;

namespace {

// A snapshot that yields nothing becomes an empty id, so the failure shows in the caller's
// comparison of diffs.
std::string snapshot(const GitProject& project)
{
    return TestSupport::runToEnd(takeCodeSnapshot(project.root(), true)).value_or("");
}

// The line number makes each line distinct, so the text has no repeated lines.
std::string lines(int count, const std::string& stem)
{
    std::string text;
    for (int line = 0; line < count; ++line)
        text += stem + " line " + std::to_string(line) + "\n";
    return text;
}

} // namespace

TEST(TurnDiff, StatsNameEachKindOfChange)
{
    GitProject project;
    project.write("a.txt", "one\ntwo\n");
    project.write("b.txt", "gone\n");
    project.write("d.txt", lines(20, "moved"));
    const std::string start = snapshot(project);
    // Replacing two and appending three counts as 2 lines added and 1 removed, since a changed
    // line is one of each.
    project.write("a.txt", "one\nTWO\nthree\n");
    std::filesystem::remove(project.root() / "b.txt");
    project.write("c.txt", "new\nfile\n");
    // The content is untouched, so the move is expected as one rename with 0 and 0, listed under
    // the new path only, rather than as a deletion and an addition.
    std::filesystem::rename(project.root() / "d.txt", project.root() / "e.txt");
    const std::string end = snapshot(project);

    std::vector<DiffStat> stats = TestSupport::runToEnd(codeDiffStats(project.root(), start, end));
    // Sorting by path keeps the comparison independent of the order in which the stats arrive.
    std::sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    const std::vector<DiffStat> expected{
        {"a.txt", Change::Modified, 2, 1},
        {"b.txt", Change::Deleted, 0, 1},
        {"c.txt", Change::Added, 2, 0},
        {"e.txt", Change::Renamed, 0, 0},
    };
    EXPECT_EQ(stats, expected);

    // Equal snapshots give no stats. Ids that lack their first four characters, or the short id
    // below, give an empty result too, not an exception.
    EXPECT_TRUE(TestSupport::runToEnd(codeDiffStats(project.root(), start, start)).empty());
    EXPECT_TRUE(TestSupport::runToEnd(codeDiffStats(project.root(), start, end.substr(4))).empty());
    EXPECT_TRUE(TestSupport::runToEnd(codeDiff(project.root(), start.substr(4), end, 100)).empty());
    EXPECT_TRUE(TestSupport::runToEnd(codeDiffStats(project.root(), start, "am1:0123456789")).empty());
}

TEST(TurnDiff, PatchesStopAtTwoHundredFilesAndCutLongText)
{
    // Each patch is one git run: only the first diff spans all the files; the cuts are read
    // from the last step, which adds big.txt alone, with the same patch.
    GitProject project;
    const std::string start = snapshot(project);
    // Names run from f1000.txt to f1200.txt. With four digits throughout, text order and number
    // order agree, which the check of the last path relies on.
    for (int file = 0; file < 201; ++file)
        project.write("f" + std::to_string(1000 + file) + ".txt", "x\n");
    const std::string smallFiles = snapshot(project);
    project.write("big.txt", std::string(5000, 'b') + "\n");
    const std::string end = snapshot(project);

    // Stats are not capped at 200: 201 small files and big.txt make 202.
    EXPECT_EQ(TestSupport::runToEnd(codeDiffStats(project.root(), start, end)).size(), 202u);
    const std::vector<AmbrelProtocol::FileDiff> diffs
        = TestSupport::runToEnd(codeDiff(project.root(), start, end, 200000));
    ASSERT_EQ(diffs.size(), 200u);
    EXPECT_EQ(diffs.front().path, "big.txt");
    // big.txt sorts first and takes one of the 200 places, leaving 199 for f1000.txt to f1198.txt.
    EXPECT_EQ(diffs.back().path, "f1198.txt");
    EXPECT_NE(diffs.back().patch.find("+x"), std::string::npos);
    EXPECT_FALSE(diffs.front().truncated);

    // The patch of big.txt is cut exactly when it is longer than the limit.
    const std::size_t length = diffs.front().patch.size();
    // Diffs the step that adds big.txt alone, with the given limit. The size check is an EXPECT
    // because an ASSERT cannot return from a lambda that yields a value; the empty case is
    // therefore handled on the next line.
    const auto only = [&](std::size_t limit) {
        const auto lastStep = TestSupport::runToEnd(codeDiff(project.root(), smallFiles, end, limit));
        EXPECT_EQ(lastStep.size(), 1u);
        return lastStep.empty() ? AmbrelProtocol::FileDiff{} : lastStep.front();
    };
    const AmbrelProtocol::FileDiff whole = only(length);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.patch, diffs.front().patch);
    // One less than the full length is enough to cut, and what remains is an exact prefix with no
    // marker added.
    const AmbrelProtocol::FileDiff cut = only(length - 1);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.patch, diffs.front().patch.substr(0, length - 1));
}

TEST(TurnDiff, RenamedPaths)
{
    // Braces hold only the part that changed. When the new side is empty, one slash goes with it:
    // src/{old => }/f.c gives src/f.c, not src//f.c. In the sixth row the closing brace comes
    // before the opening one, so the text is read as a plain rename.
    const std::pair<const char*, const char*> cases[] = {
        {"src/{a => b}/f.c", "src/b/f.c"},
        {"src/{old => }/f.c", "src/f.c"},
        {"{a => b}.txt", "b.txt"},
        {"old.txt => new.txt", "new.txt"},
        {"dir/{ => sub}/f", "dir/sub/f"},
        {"a} => {b", "{b"},
        {"plain", "plain"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(renamedPath(path), expected) << path;
}

TEST(TurnDiff, NumstatLines)
{
    // Keys are new paths, so a rename must be resolved before its kind is looked up. A path that
    // is not in the map counts as Modified.
    const ChangeMap changes{{"new.txt", Change::Renamed}, {"added.txt", Change::Added}, {"src/b/f.c", Change::Renamed}};
    struct Case {
        const char* line;
        std::optional<DiffStat> expected;
    };
    // Repeated tabs act as one separator and the path is the last field, so the seventh row yields
    // new.txt. A count that is not a number, such as the dashes for image.png, becomes 0. Fewer
    // than three fields give no result.
    const Case cases[] = {
        {"3\t1\tfile.txt", DiffStat{"file.txt", Change::Modified, 3, 1}},
        {"5\t0\tadded.txt", DiffStat{"added.txt", Change::Added, 5, 0}},
        {"-\t-\timage.png", DiffStat{"image.png", Change::Modified, 0, 0}},
        {"+4\tx\tf", DiffStat{"f", Change::Modified, 4, 0}},
        {"1\t2\told.txt => new.txt", DiffStat{"new.txt", Change::Renamed, 1, 2}},
        {"0\t0\tsrc/{a => b}/f.c", DiffStat{"src/b/f.c", Change::Renamed, 0, 0}},
        {"2\t2\told.txt => x\tnew.txt", DiffStat{"new.txt", Change::Renamed, 2, 2}},
        {"1\t\t\t2\tpath", DiffStat{"path", Change::Modified, 1, 2}},
        {"3\t1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(parseNumstatLine(testCase.line, changes), testCase.expected) << testCase.line;
}

TEST(TurnDiff, NameStatusAndNulListings)
{
    // The path a appears twice and the later A replaces M. The rename is stored under its new
    // name, T counts as Modified, and the empty lines add nothing.
    const ChangeMap changes = parseNameStatus("M\ta\nA\tb\n\nD\tc\nR100\told\tnew\nT\tt\nA\ta\n\t\n");
    const ChangeMap expected{{"a", Change::Added}, {"b", Change::Added}, {"c", Change::Deleted},
        {"new", Change::Renamed}, {"t", Change::Modified}};
    EXPECT_EQ(changes, expected);

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The explicit length keeps the embedded NULs, where a plain C string would end after M. It
    // counts 12 written characters and the literal's closing NUL. The final D has no path after it
    // and yields no pair.
    EXPECT_EQ(parseNulPairs(std::string("M\0a b\0A\0c\0\0D", 13)), (Pairs{{"M", "a b"}, {"A", "c"}}));
    EXPECT_TRUE(parseNulPairs("").empty());
}

} // namespace TurnDiffTests
