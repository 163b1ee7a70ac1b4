/*
 * Checks how a diff is split into rows for display and how each row is classed. PatchLines::of
 * removes the file header lines before the first hunk and stops at maxRows; PatchLines::kind then
 * judges a row by its first characters alone.
 */
#include "Ambrel/UIModels/Chat/PatchLines.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace Ambrel::UI;

TEST(PatchLines, DropsTheFileHeaderOnlyBeforeTheFirstHunk)
{
    struct Case {
        const char* name;
        std::string patch;
        std::vector<std::string_view> rows;
    };
    // Once a hunk has begun, "--- x" is the deleted line "-- x", an SQL comment, and must stay. An
    // empty patch still gives one empty row, and a final line feed gives an empty last row.
    const Case cases[] = {
        {"empty", "", {""}},
        {"final line feed", "@@ -1 +1 @@\n-a\n+b\n", {"@@ -1 +1 @@", "-a", "+b", ""}},
        {"git header",
            "diff --git a/q.sql b/q.sql\nindex 1..2 100644\n--- a/q.sql\n+++ b/q.sql\n@@ -1 +1 @@\n--- x\n+-- y",
            {"@@ -1 +1 @@", "--- x", "+-- y"}},
        {"other header lines stay",
            "diff --git a/n b/n\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/n\n@@ -0,0 +1 @@\n+n\n"
            "\\ No newline at end of file",
            {"new file mode 100644", "@@ -0,0 +1 @@", "+n", "\\ No newline at end of file"}},
        {"header kinds in a hunk", "@@ -1,3 +1,3 @@\n+++ b\n index x\ndiff --git", {"@@ -1,3 +1,3 @@", "+++ b", " index x", "diff --git"}},
        {"binary", "diff --git a/p b/p\nBinary files a/p and b/p differ", {"Binary files a/p and b/p differ"}},
    };
    for (const auto& [name, patch, rows] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PatchLines::of(patch), rows);
    }
}

TEST(PatchLines, KeepsTheFirstRowsOfALongPatch)
{
    std::string patch = "diff --git a/f b/f\n@@ -1,2000 +1,2000 @@\n";
    for (int line = 0; line < 2000; ++line)
        patch += "+" + std::to_string(line) + "\n";
    // The dropped "diff --git" line does not count towards the limit. The hunk header plus "+0" to
    // "+1498" makes 1 + 1499 = 1500 rows, which is maxRows.
    auto rows = PatchLines::of(patch);
    ASSERT_EQ(rows.size(), PatchLines::maxRows);
    EXPECT_EQ(rows.front(), "@@ -1,2000 +1,2000 @@");
    EXPECT_EQ(rows.back(), "+1498");
}

// No header is recognized here, so "+++ b" is an addition. A single @ or a leading space makes a
// context row.
TEST(PatchLines, KindsByFirstCharacters)
{
    EXPECT_EQ(PatchLines::kind("+a"), PatchLineKind::Addition);
    EXPECT_EQ(PatchLines::kind("+++ b"), PatchLineKind::Addition);
    EXPECT_EQ(PatchLines::kind("--- x"), PatchLineKind::Deletion);
    EXPECT_EQ(PatchLines::kind("@@ -1 +1 @@ f()"), PatchLineKind::HunkHeader);
    EXPECT_EQ(PatchLines::kind("@ a"), PatchLineKind::Context);
    EXPECT_EQ(PatchLines::kind(" -a"), PatchLineKind::Context);
    EXPECT_EQ(PatchLines::kind(""), PatchLineKind::Context);
}
