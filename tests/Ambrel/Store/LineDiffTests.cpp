/*
 * Checks line diffs from the splitting of the text through the edit script to the finished patch
 * and its byte limit. Expected values come from patches written out in full, from the plain search
 * in referenceEditScript, and from two tools: GNU patch must turn the old text into the new one,
 * and git's minimal diff must count the same additions and deletions. Random inputs use fixed
 * seeds, so a failing round can be repeated with the same standard library. The tests start
 * programs under /usr/bin and read /proc, so they need Linux.
 */
#include "Ambrel/Store/LineDiff.hpp"

#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace LineDiffTests {

using namespace Ambrel::Store;
using AmbrelProtocol::DiffStat;
using LineDiff::Op;
using TestSupport::TemporaryFolder;

namespace {

// 2^40 bytes, far more than the patches here reach, so nothing is cut. The shift needs a 64-bit
// size_t.
constexpr std::size_t noLimit = std::size_t{1} << 40;

std::string numberedLines(int count, const std::string& prefix)
{
    std::string text;
    for (int line = 1; line <= count; ++line)
        text += prefix + std::to_string(line) + "\n";
    return text;
}

// Each line gets its line feed, the last one too. The diff ignores a missing final line feed, so
// texts without one could not be compared byte for byte after patching.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The old text patched by GNU patch, or absent when it refuses the patch.
std::optional<std::string> patched(const std::filesystem::path& folder, const std::string& oldText, const std::string& patch)
{
    writeFile(folder / "old", oldText);
    writeFile(folder / "change.patch", patch);
    // The folder serves many calls, and an earlier result must not be taken for this one.
    std::filesystem::remove(folder / "out");
    // --batch keeps patch from asking questions, which would stall the test. The result goes to a
    // file of its own, so "old" stays unchanged.
    const auto result = Platform::runProcessToCompletion({"/usr/bin/patch",
        {"--batch", "--silent", "--output=" + (folder / "out").string(), (folder / "old").string(), (folder / "change.patch").string()},
        folder});
    if (!result.exit || !result.exit->succeeded()) {
        ADD_FAILURE() << "patch: " << result.standardOutput << result.standardError << result.launchError;
        return std::nullopt;
    }
    return TestSupport::readFile(folder / "out");
}

// The added and deleted line counts of git's minimal diff of the two texts.
std::pair<std::int64_t, std::int64_t> gitCounts(const std::filesystem::path& folder, const std::string& oldText, const std::string& newText)
{
    writeFile(folder / "a", oldText);
    writeFile(folder / "b", newText);
    const auto result = Platform::runProcessToCompletion(
        {"/usr/bin/git", {"diff", "--no-index", "--minimal", "--numstat", "a", "b"}, folder});
    // The exit status is not checked, because git ends with 1 when the files differ. --numstat
    // starts its line with the two counts; for equal texts it prints nothing, the reads fail and
    // both counts stay 0.
    std::istringstream output(result.standardOutput);
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    output >> additions >> deletions;
    return {additions, deletions};
}

// The Part's search written out directly: whole copies of V in the trace, no bound.
std::vector<Op> referenceEditScript(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // This is the greedy search of Myers. Diagonal k holds the points with x - y = k, where x
    // counts lines used of a and y lines used of b. v keeps the furthest x reached on each
    // diagonal, and round d tries all paths with d edits.
    const int n = static_cast<int>(a.size());
    const int m = static_cast<int>(b.size());
    const int max = n + m;
    // Diagonals -max to max take 2 * max + 1 places; one more covers the read of at(1) when both
    // texts are empty and max is 0.
    std::vector<int> v(2 * max + 2, 0);
    auto at = [&](int k) -> int& { return v[k + max]; };
    std::vector<std::vector<int>> trace;
    for (int d = 0; d <= max; ++d) {
        // Saved before the round changes it, so trace[d] holds the result of round d - 1, which is
        // what the way back needs. The copies grow with both the text and the number of edits, so
        // this suits short texts only.
        trace.push_back(v);
        bool done = false;
        for (int k = -d; k <= d && !done; k += 2) {
            // Moves down, an insertion, from diagonal k + 1 or right, a deletion, from k - 1,
            // whichever got further. On a tie the deletion wins. The rule decides between scripts
            // of equal length, so the way back must repeat it exactly.
            int x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            int y = x - k;
            // Equal lines cost no edit, so the path follows them as far as they go.
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            at(k) = x;
            done = x >= n && y >= m;
        }
        if (done)
            break;
    }
    std::vector<Op> steps;
    int x = n;
    int y = m;
    // Walks from the end to the start, one edit per round. For a = {A} and b = {B} the search ends
    // in round 2; the way back finds Insert B on diagonal 0, then Delete A on diagonal 1, and
    // reversing gives Delete A, Insert B.
    for (int d = static_cast<int>(trace.size()) - 1; d >= 0; --d) {
        const auto& before = trace[d];
        auto value = [&](int k) { return before[k + max]; };
        const int k = x - y;
        const int previous = (k == -d || (k != d && value(k - 1) < value(k + 1))) ? k + 1 : k - 1;
        const int previousX = value(previous);
        const int previousY = previousX - previous;
        // Takes back the equal lines that followed this round's edit. In round 0 previousY is -1,
        // but x and y are equal there, so the loop stops when both are 0.
        while (x > previousX && y > previousY) {
            steps.push_back({Op::Kind::Equal, a[x - 1]});
            --x;
            --y;
        }
        // Round 0 has no edit. Otherwise one step is left to the previous point: an unchanged x
        // means that a line of b was inserted, a smaller one that a line of a was deleted.
        if (d > 0)
            steps.push_back(x == previousX ? Op{Op::Kind::Insert, b[y - 1]} : Op{Op::Kind::Delete, a[x - 1]});
        x = previousX;
        y = previousY;
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

// A text of `count` lines drawn from a small vocabulary, so that lines repeat.
std::vector<std::string> randomLines(std::mt19937& random, int count)
{
    // The repeated lines make several shortest scripts possible, so the choice on ties gets
    // tested; the empty entry gives empty lines in the patches.
    static const std::vector<std::string> vocabulary{
        "{", "}", "", "return 0;", "int x = 1;", "x += 2;", "// note", "if (x)", "else", "call();"};
    std::vector<std::string> lines;
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    for (int index = 0; index < count; ++index)
        lines.push_back(vocabulary[pick(random)]);
    return lines;
}

// Random deletions, insertions and replacements of short runs.
std::vector<std::string> randomlyEdited(std::mt19937& random, std::vector<std::string> lines, int edits)
{
    // 0 deletes, 1 inserts and 2 does both at the same place.
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<int> runLength(1, 4);
    for (int edit = 0; edit < edits; ++edit) {
        // The position may be just past the last line: a deletion then removes nothing and an
        // insertion appends. This also keeps the draw valid when no lines are left.
        const auto position = std::uniform_int_distribution<std::size_t>(0, lines.size())(random);
        const int length = runLength(random);
        const int chosen = kind(random);
        if (chosen != 1) {
            const auto end = std::min(lines.size(), position + static_cast<std::size_t>(length));
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(position), lines.begin() + static_cast<std::ptrdiff_t>(end));
        }
        if (chosen != 0) {
            auto added = randomLines(random, length);
            // This line is not in the vocabulary and its number differs for each edit, so an
            // insertion of `length` lines adds length + 1, one of them new to the text.
            added.push_back("edit " + std::to_string(edit));
            const auto at = std::min(position, lines.size());
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
        }
    }
    return lines;
}

} // namespace

TEST(LineDiff, SplitsLinesAtLineFeedsOnly)
{
    // A line feed ends a line and does not begin another, so "a\nb" and "a\nb\n" give the same two
    // lines, while "a\n\n" has an empty second one. A carriage return stays part of its line.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"\n", {""}},
        {"a\n\n", {"a", ""}},
        {"\n\n", {"", ""}},
        {"a\r\nb", {"a\r", "b"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LineDiff::lines(text), expected);
    }
}

TEST(LineDiff, WritesExactPatches)
{
    // Lines in `changed` start with "X", the others with "l": three lines with {2} changed give
    // "l1", "X2", "l3".
    auto lettersWithChanges = [](int count, std::vector<int> changed) {
        std::string text;
        for (int line = 1; line <= count; ++line)
            text += (std::find(changed.begin(), changed.end(), line) != changed.end() ? "X" : "l") + std::to_string(line) + "\n";
        return text;
    };
    // An absent old text means that the file is new; its patch then starts from /dev/null and the
    // change is Added.
    struct Case {
        const char* name;
        std::optional<std::string> oldText;
        std::string newText;
        DiffStat::Change change;
        std::int64_t additions;
        std::int64_t deletions;
        std::string patch;
    };
    const Case cases[] = {
        {"new file", std::nullopt, "a\nb\n", DiffStat::Change::Added, 2, 0,
            "--- /dev/null\n+++ b/x\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"new empty file", std::nullopt, "", DiffStat::Change::Added, 0, 0, "--- /dev/null\n+++ b/x\n"},
        {"unchanged", "a\nb\n", "a\nb\n", DiffStat::Change::Modified, 0, 0, "--- a/x\n+++ b/x\n"},
        {"emptied", "a\nb\n", "", DiffStat::Change::Modified, 0, 2, "--- a/x\n+++ b/x\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"all replaced, no final line feed", "a\nb", "c\nd", DiffStat::Change::Modified, 2, 2,
            "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n-b\n+c\n+d\n"},
        {"middle replaced", "a\nb\nc\n", "a\nX\nc\n", DiffStat::Change::Modified, 1, 1,
            "--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n a\n-b\n+X\n c\n"},
        {"six equal lines share a hunk", lettersWithChanges(10, {}), lettersWithChanges(10, {2, 9}),
            DiffStat::Change::Modified, 2, 2,
            "--- a/x\n+++ b/x\n@@ -1,10 +1,10 @@\n l1\n-l2\n+X2\n l3\n l4\n l5\n l6\n l7\n l8\n-l9\n+X9\n l10\n"},
        {"seven equal lines part hunks", lettersWithChanges(15, {}), lettersWithChanges(15, {2, 14}),
            DiffStat::Change::Modified, 2, 2,
            "--- a/x\n+++ b/x\n@@ -1,5 +1,5 @@\n l1\n-l2\n+X2\n l3\n l4\n l5\n"
            "@@ -11,5 +11,5 @@\n l11\n l12\n l13\n-l14\n+X14\n l15\n"},
        {"line moved to the end", "a\nb\nc\n", "b\nc\na\n", DiffStat::Change::Modified, 1, 1,
            "--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n-a\n b\n c\n+a\n"},
        {"empty line added", "a\n", "a\n\n", DiffStat::Change::Modified, 1, 0,
            "--- a/x\n+++ b/x\n@@ -1,1 +1,2 @@\n a\n+\n"},
        {"carriage returns kept", "a\r\nb\r\n", "a\r\nc\r\n", DiffStat::Change::Modified, 1, 1,
            "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
        {"line feed added at the end counts as equal", "a\nb", "a\nb\n", DiffStat::Change::Modified, 0, 0,
            "--- a/x\n+++ b/x\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The limit is far above the length of these patches, so none may be marked as truncated.
        const auto diff = LineDiff::fileDiff("x", testCase.oldText, testCase.newText, 200'000);
        EXPECT_EQ(diff.path, "x");
        EXPECT_EQ(diff.change, testCase.change);
        EXPECT_EQ(diff.additions, testCase.additions);
        EXPECT_EQ(diff.deletions, testCase.deletions);
        EXPECT_EQ(diff.patch, testCase.patch);
        EXPECT_FALSE(diff.truncated);
    }
}

TEST(LineDiff, CutsThePatchAtTheByteLimit)
{
    // "--- /dev/null\n+++ b/x\n" and "@@ -0,0 +1,1 @@\n" take 38 bytes, "+" and "\n" two more.
    const std::string fits(200'000 - 40, 'a');
    // 199,960 letters and 40 other bytes make exactly 200,000: a patch that just reaches the limit
    // is left whole.
    const auto whole = LineDiff::fileDiff("x", std::nullopt, fits, 200'000);
    EXPECT_EQ(whole.patch.size(), 200'000u);
    EXPECT_FALSE(whole.truncated);
    EXPECT_TRUE(whole.patch.ends_with("\n"));

    const auto cut = LineDiff::fileDiff("x", std::nullopt, fits + "a", 200'000);
    EXPECT_TRUE(cut.truncated);
    // The full patch would have 200,001 bytes, so one has to go.
    EXPECT_EQ(cut.patch.size(), 200'000u);
    EXPECT_TRUE(cut.patch == whole.patch.substr(0, 200'000 - 1) + "a"); // The line end is cut off.
    // The count describes the whole change, not the part of it that fits.
    EXPECT_EQ(cut.additions, 1);

    // The patch is written only as far as the cut needs; the cut is that of the whole text.
    std::string oldText;
    std::string newText;
    for (int line = 0; line < 40; ++line) {
        oldText += "line " + std::to_string(line) + " caf\u00E9\n";
        // Every third line changes, and characters of two and four bytes are mixed in, so that
        // some limits fall inside a character.
        newText += "line " + std::to_string(line) + (line % 3 == 0 ? " \U0001F44D\U0001F3FD\u00E9\n" : " caf\u00E9\n");
    }
    // The complete patch with three lines of context, made without any limit, for the comparison
    // below.
    const auto wholeText = LineDiff::unified(
        LineDiff::diff(LineDiff::lines(oldText), LineDiff::lines(newText)), "a/x", "b/x", 3);
    // Starts at 0, where nothing fits, and goes up to at most one byte past the whole text.
    for (std::size_t limit = 0; limit <= wholeText.size() + 1; limit += 7) {
        SCOPED_TRACE(limit);
        AmbrelProtocol::FileDiff expected;
        // Cutting the finished text gives the expected result, so stopping early must change
        // neither the bytes nor the flag.
        expected.setPatch(wholeText, limit);
        const auto diff = LineDiff::fileDiff("x", oldText, newText, limit);
        ASSERT_EQ(diff.patch, expected.patch);
        ASSERT_EQ(diff.truncated, expected.truncated);
    }

    // "é" takes two bytes: the cut keeps whole characters within the limit.
    const auto accented = LineDiff::fileDiff("x", std::nullopt, "\u00E9\u00E9\u00E9\n", 42);
    EXPECT_TRUE(accented.truncated);
    EXPECT_EQ(accented.patch, "--- /dev/null\n+++ b/x\n@@ -0,0 +1,1 @@\n+\u00E9");
}

TEST(LineDiff, ReplacesAMiddleBeyondTheGuardAsABlock)
{
    // Nothing in common at either end, so the whole text is the middle.
    auto texts = [](int shared) {
        // Different first and last lines keep the shared ones from being set aside as a common
        // beginning or end.
        std::vector<std::string> oldLines{"first old"};
        std::vector<std::string> newLines{"first new"};
        for (int line = 0; line < shared; ++line) {
            oldLines.push_back("shared " + std::to_string(line));
            newLines.push_back("shared " + std::to_string(line));
        }
        oldLines.push_back("last old");
        newLines.push_back("last new");
        return std::pair{oldLines, newLines};
    };

    // 20,000 lines in all are still searched.
    auto [oldLines, newLines] = texts(9'998);
    auto steps = LineDiff::diff(oldLines, newLines);
    EXPECT_EQ(steps.size(), 10'002u);
    EXPECT_EQ(steps[0], (Op{Op::Kind::Delete, "first old"}));
    EXPECT_EQ(steps[1], (Op{Op::Kind::Insert, "first new"}));
    EXPECT_EQ(steps[2], (Op{Op::Kind::Equal, "shared 0"}));

    // One line more is not.
    newLines.insert(newLines.begin() + 1, "one more");
    steps = LineDiff::diff(oldLines, newLines);
    ASSERT_EQ(steps.size(), 20'001u);
    for (std::size_t index = 0; index < steps.size(); ++index) {
        // The block deletes all the old lines first, so steps 0 to 9,999 are deletions and the
        // insertions start at index 10,000.
        const bool deleted = index < oldLines.size();
        const Op expected{deleted ? Op::Kind::Delete : Op::Kind::Insert,
            deleted ? oldLines[index] : newLines[index - oldLines.size()]};
        ASSERT_EQ(steps[index], expected) << index;
    }
}

TEST(LineDiff, SearchGivesTheStepsOfTheFullTrace)
{
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const auto oldLines = randomLines(random, std::uniform_int_distribution<int>(0, 40)(random));
        // Every third round compares two unrelated texts, the others a text with an edited copy of
        // itself, so both long and short scripts occur.
        const auto newLines = round % 3 == 0 ? randomLines(random, std::uniform_int_distribution<int>(0, 40)(random))
                                             : randomlyEdited(random, oldLines, 4);
        // editScript is called directly here and gets at least one line on each side.
        if (oldLines.empty() || newLines.empty())
            continue;
        // The steps themselves must agree, not just their number; a different choice on a tie
        // would fail here although the script is as short.
        ASSERT_EQ(LineDiff::editScript(oldLines, newLines), referenceEditScript(oldLines, newLines));
    }
}

TEST(LineDiff, PatchTurnsTheOldTextIntoTheNewWithGitsCounts)
{
    TemporaryFolder folder;
    std::vector<std::pair<std::string, std::string>> pairs{
        {"a\nb\nc\n", "a\nX\nc\n"},
        {"a\nb\nc\n", "b\nc\na\n"},
        {"a\n", "a\n\n"},
        {"a\nb\n", ""},
        {numberedLines(10, "l"), numberedLines(10, "l").replace(3, 2, "X2")},
        {"a\r\nb\r\n", "a\r\nc\r\n"},
    };
    std::mt19937 random(18);
    const auto base = randomLines(random, 300);
    // Each round edits the same 300 lines anew, with one edit in the first and twenty in the last.
    for (int round = 0; round < 20; ++round)
        pairs.emplace_back(joined(base), joined(randomlyEdited(random, base, 1 + round)));

    for (const auto& [oldText, newText] : pairs) {
        SCOPED_TRACE(newText.substr(0, 40));
        const auto diff = LineDiff::fileDiff("f.txt", oldText, newText, noLimit);
        ASSERT_FALSE(diff.truncated);
        // Shows that the hunk positions and contexts are right for a separate program; a refused
        // patch gives no text and fails as well.
        EXPECT_EQ(patched(folder.path(), oldText, diff.patch), newText);
        // Git is asked for its minimal diff, so equal counts show that the edit script is as short
        // as it can be.
        EXPECT_EQ(gitCounts(folder.path(), oldText, newText), std::pair(diff.additions, diff.deletions));
    }
}

TEST(LineDiff, LargeUnrelatedEditsFinishInBoundedMemory)
{
    struct Case {
        const char* name;
        std::string oldText;
        std::string newText;
    };
    auto alternating = [](const std::string& changed) {
        std::string text;
        for (int line = 0; line < 9'999; ++line)
            text += (line % 2 == 0 ? "same " : changed) + std::to_string(line) + "\n";
        return text;
    };
    // The first case has 20,000 lines in all, the most that is still searched, with nothing in
    // common: its shortest script needs 20,000 edits.
    const Case cases[] = {
        {"10,000 against 10,000 unrelated lines", numberedLines(10'000, "old "), numberedLines(10'000, "new ")},
        {"9,999 against 9,999, every other line equal", alternating("old "), alternating("new ")},
    };
    TemporaryFolder folder;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The child has its own memory, so its patch comes back to the test through a file.
        const auto patchPath = folder.path() / "result.patch";
        // Without the bound the search's trace alone would take several hundred MiB.
        const pid_t child = ::fork();
        // The memory limit is set in a child process, because it would otherwise hold for all
        // later tests in this program.
        ASSERT_NE(child, -1);
        if (child == 0) {
            long pages = 0;
            // The first number in statm is the size of the address space in pages. The child
            // inherits the parent's, so the limit is set relative to it.
            std::ifstream("/proc/self/statm") >> pages;
            // What is already in use, in bytes, plus 256 MiB for the diff.
            const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
            const rlimit addressSpace{limit, limit};
            // _exit ends the child at once, without the test program's exit handlers or a second
            // flush of output it inherited. Code 3 means that the limit could not be set.
            if (::setrlimit(RLIMIT_AS, &addressSpace) != 0)
                ::_exit(3);
            // Running out of memory ends the child with code 2, so the parent can tell it from a
            // crash.
            try {
                const auto diff = LineDiff::fileDiff("f.txt", testCase.oldText, testCase.newText, noLimit);
                std::ofstream(patchPath, std::ios::binary) << diff.patch;
            } catch (const std::bad_alloc&) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The message shows the raw wait status, not the exit code: on Linux code 2 appears as
        // 512. A child killed by a signal fails the first condition.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        // The patch is applied in the parent, outside the memory limit, and proves that the
        // bounded search still gives a correct result.
        EXPECT_EQ(patched(folder.path(), testCase.oldText, TestSupport::readFile(patchPath)), testCase.newText);
    }
}

} // namespace LineDiffTests
