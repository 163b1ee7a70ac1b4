/*
 * Checks which files of a project count as source: the scan in paths, the question about single
 * paths in excludedPaths, and the editing of the .ambrelignore file that feeds both. The scan
 * combines rules tied to folders by marker files, .gitignore files and .ambrelignore, and leaves
 * out links and files over 32 MiB. A repeated scan may answer from an earlier one, which the tests
 * notice by the missing reports of a walk. Where git's own semantics matter, git supplies or
 * confirms the expected result. Scan tests point TMPDIR at a folder of their own to see what is
 * left behind.
 */
#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"

#include "AmbrelClient/ProjectSync/IsolatedGit.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <stop_token>
#include <system_error>

namespace ProjectSourceFilesTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;
using AmbrelProtocol::RPCErrorInfo;
using TestSupport::readFile;

namespace {

const std::string ruleFileRefusal =
    "Ignore rule files cannot be excluded. Names with line breaks require excluding their parent instead.";
const std::string tooLargeOnDisk = "Sync exclusion rules exceed 64 KiB.";
const std::string notRulesText = "Sync rules must be UTF-8 text under 64 KiB.";

class ProjectSourceFilesTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root); }

    std::filesystem::path rulesFile() const { return root / ".ambrelignore"; }

    TestSupport::TemporaryFolder folder;
    const std::filesystem::path root = folder.path() / "project";
};

} // namespace

TEST(ProjectSourceFiles, ScopesRulesToTheFolderOfTheirMarkers)
{
    // relative is the folder's path from the project root, empty for the root itself, and names
    // are the entries in that folder that may act as markers.
    struct Case {
        const char* name;
        std::string relative;
        std::set<std::string> names;
        std::vector<std::string> expected;
    };
    // The rules for xcuserdata/ and *.hmap come without any marker; the others need theirs.
    // artisan adds nothing alone but brings the storage rules once composer.json is beside it.
    // Each rule starts with the folder's path, which ties it to that folder, and characters
    // special to ignore files, such as spaces, brackets, # and !, get a backslash. The vectors are
    // compared in order, so a reordering fails too.
    const Case cases[] = {
        {"go module in a folder with a space", "apps/my app", {"go.mod", "main.go"},
            {"/apps/my\\ app/**/*.test", "/apps/my\\ app/**/*.coverprofile", "/apps/my\\ app/**/profile.cov",
                "/apps/my\\ app/xcuserdata/", "/apps/my\\ app/**/*.hmap"}},
        {"package at the root", "", {"package.json"},
            {"/.npm/", "/.yarn/cache/", "/.pnpm-store/", "/.parcel-cache/", "/.svelte-kit/", "/.astro/", "/.output/",
                "/.nyc_output/", "/bower_components/", "/jspm_packages/", "/xcuserdata/", "/**/*.hmap"}},
        {"artisan alone", "", {"artisan"}, {"/xcuserdata/", "/**/*.hmap"}},
        {"laravel", "web", {"composer.json", "artisan"},
            {"/web/.phpunit.cache/", "/web/**/.phpunit.result.cache", "/web/**/.php-cs-fixer.cache",
                "/web/storage/logs/", "/web/storage/framework/cache/", "/web/storage/framework/views/",
                "/web/storage/framework/sessions/", "/web/bootstrap/cache/", "/web/xcuserdata/", "/web/**/*.hmap"}},
        {"swift package beside a project", "ios", {"Package.swift", "MyApp.xcodeproj"},
            {"/ios/Carthage/Build/", "/ios/*.dSYM/", "/ios/**/*.dSYM.zip", "/ios/**/*.ipa", "/ios/xcuserdata/",
                "/ios/**/*.hmap"}},
        {"markers compare exactly", "x", {"Go.mod", "package.JSON"}, {"/x/xcuserdata/", "/x/**/*.hmap"}},
        {"special characters in the folder", "a[1]/#b!", {}, {"/a\\[1\\]/\\#b\\!/xcuserdata/", "/a\\[1\\]/\\#b\\!/**/*.hmap"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ProjectSourceFiles::scopedRules(testCase.relative, testCase.names), testCase.expected);
    }
}

// A later scan of a folder answers from the earlier one only while nothing that decided the list
// has changed; a walk of its own reports each folder it lists.
TEST(ProjectSourceFilesRescan, WalksAgainWhateverChangesTheList)
{
    using Change = std::function<void(const std::filesystem::path& root)>;
    // expected is the list after the change, and walks tells whether the second scan must list the
    // folders again to get it.
    struct Case {
        const char* name;
        Change change;
        std::vector<std::string> expected;
        bool walks;
    };
    const std::vector<std::string> unchanged{".gitignore", "src/a.txt", "src/b.txt"};
    // The rewritten .gitignore is six bytes long like the old one, so its size cannot give it
    // away. Resizing a file in place leaves its folder's times alone, so file sizes must be
    // compared as well, including that of big.bin, which the first list left out.
    const Case cases[] = {
        {"nothing changed", [](const auto&) {}, unchanged, false},
        {"a file saved by replacing it",
            [](const auto& root) {
                // The rename changes the folder's modification time while its names stay the same,
                // so a new folder time alone must not cause a walk.
                writeFile(root / "src/a.txt.new", "saved");
                std::filesystem::rename(root / "src/a.txt.new", root / "src/a.txt");
            },
            unchanged, false},
        {"a file added", [](const auto& root) { writeFile(root / "src/c.txt", "c"); },
            {".gitignore", "src/a.txt", "src/b.txt", "src/c.txt"}, true},
        {"a file removed", [](const auto& root) { std::filesystem::remove(root / "src/b.txt"); },
            {".gitignore", "src/a.txt"}, true},
        {".gitignore rewritten in place", [](const auto& root) { writeFile(root / ".gitignore", "b.txt\n"); },
            {".gitignore", "src/a.txt", "x.tmp"}, true},
        {"the exclusion file written", [](const auto& root) { writeFile(root / ".ambrelignore", "src/\n"); },
            {".ambrelignore", ".gitignore"}, true},
        {"a file grown past the limit", [](const auto& root) { std::filesystem::resize_file(root / "src/a.txt", 33 << 20); },
            {".gitignore", "src/b.txt"}, true},
        {"a file shrunk below the limit", [](const auto& root) { std::filesystem::resize_file(root / "big.bin", 10); },
            {".gitignore", "big.bin", "src/a.txt", "src/b.txt"}, true},
        {"a folder replaced by a file",
            [](const auto& root) {
                std::filesystem::remove_all(root / "src");
                writeFile(root / "src", "now a file");
            },
            {".gitignore", "src"}, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets a folder of its own, so nothing remembered from an earlier case can
        // answer for it.
        TestSupport::TemporaryFolder folder;
        const std::filesystem::path root = folder.path() / "project";
        writeFile(root / ".gitignore", "*.tmp\n");
        writeFile(root / "src/a.txt", "a");
        writeFile(root / "src/b.txt", "b");
        writeFile(root / "x.tmp", "x");
        // 33 << 20 is 33 MiB, over the 32 MiB limit, which is why big.bin is missing from
        // unchanged.
        writeSparseFile(root / "big.bin", 33 << 20);
        waitForTheFileClock(root);
        // This is the scan that the next one may answer from.
        ASSERT_EQ(ProjectSourceFiles::paths(root), unchanged);
        testCase.change(root);
        bool walked = false;
        const ProjectSourceFiles::Progress progress = [&walked](const AmbrelProtocol::ProjectSyncProgress& report) {
            // The middle dot marks the report for a single folder; the opening "Scanning project…"
            // lacks it and does not count as a walk.
            walked = walked || report.message.starts_with("Scanning \u00b7 ");
        };
        EXPECT_EQ(ProjectSourceFiles::paths(root, std::nullopt, std::nullopt, progress), testCase.expected);
        EXPECT_EQ(walked, testCase.walks);
    }
}

TEST_F(ProjectSourceFilesTest, GitAppliesScopedRulesBelowTheirFolderOnly)
{
    const auto rules = ProjectSourceFiles::scopedRules("apps/my app", {"go.mod"});
    std::string text;
    for (const auto& rule : rules)
        text += rule + "\n";
    // Written as an excludes file with one rule per line, so that git itself judges what the
    // generated text means.
    writeFile(folder.path() / "excludes", text);
    const IsolatedGit git;
    git.createScratchRepository(folder.path() / "scratch.git", root);

    const auto ignored = git.checkIgnored(
        {"apps/my app/x/y.test", "apps/my app/y.test", "apps/y.test", "apps/my app/go.mod", "apps/my app/sub/a.hmap",
            "apps/my app/xcuserdata", "apps/my app/sub/xcuserdata", "other/my app/x/y.test"},
        folder.path() / "scratch.git", root, folder.path() / "excludes");

    EXPECT_EQ(ignored, (std::set<std::string>{"apps/my app/x/y.test", "apps/my app/y.test", "apps/my app/sub/a.hmap"}));
}

TEST_F(ProjectSourceFilesTest, ExcludesAndReIncludesOnePathAtATime)
{
    writeFile(rulesFile(), "build/\n");
    ::chmod(rulesFile().c_str(), 0640);

    // The arguments say whether to exclude, which path, whether it is a folder, and in which
    // project. A folder's rule ends in a slash.
    ProjectSourceFiles::setIgnored(true, "assets/raw data", true, root);
    EXPECT_EQ(readFile(rulesFile()), "build/\n\n/assets/raw\\ data/\n");
    // Git cannot take back a file whose parent folder is excluded, so each ancestor is re-included
    // first, from the outside in.
    ProjectSourceFiles::setIgnored(false, "src/gen/api.ts", false, root);
    EXPECT_EQ(readFile(rulesFile()), "build/\n\n/assets/raw\\ data/\n\n!/src/\n!/src/gen/\n!/src/gen/api.ts\n");
    EXPECT_EQ(TestSupport::permissionsOf(rulesFile()), 0640U);

    // Excluding after re-including drops the path's own lines only; excluding twice moves it.
    // Each edit keeps the empty line that the final line feed leaves.
    ProjectSourceFiles::setIgnored(true, "src/gen/api.ts", false, root);
    // In git the last matching rule wins, so a repeated exclusion moves to the end. Its old line
    // goes but the empty lines on both sides stay, which leaves two of them after build/.
    ProjectSourceFiles::setIgnored(true, "assets/raw data", true, root);
    EXPECT_EQ(readFile(rulesFile()),
        "build/\n\n\n!/src/\n!/src/gen/\n\n/src/gen/api.ts\n\n/assets/raw\\ data/\n");
    ProjectSourceFiles::setIgnored(false, "src/gen/api.ts", false, root);
    // Repeating the ancestors at the end lets them win over exclusions of those folders that were
    // added in between.
    EXPECT_TRUE(readFile(rulesFile()).ends_with("\n!/src/\n!/src/gen/\n!/src/gen/api.ts\n"))
        << "ancestor lines are written again";

    const std::filesystem::path other = folder.path() / "other";
    std::filesystem::create_directories(other);
    // With no rules file yet, the edit creates one. The missing text counts as a single empty
    // line, which is why the result starts with a line feed.
    ProjectSourceFiles::setIgnored(false, "a.txt", false, other);
    EXPECT_EQ(readFile(other / ".ambrelignore"), "\n!/a.txt\n");
    EXPECT_EQ(TestSupport::permissionsOf(other / ".ambrelignore"), 0644U & ~[] {
        // umask returns the current mask only while setting a new one, so it is set to 0 and put
        // back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<unsigned>(mask);
    }());
    // Only the .ambrelignore at the root is a rule file, so one in a subfolder can be excluded
    // like other files.
    ProjectSourceFiles::setIgnored(true, "sub/.ambrelignore", false, other);
    EXPECT_EQ(readFile(other / ".ambrelignore"), "\n!/a.txt\n\n/sub/.ambrelignore\n");
}

TEST_F(ProjectSourceFilesTest, RefusesRulesForRuleFilesAndUnwritablePaths)
{
    writeFile(rulesFile(), "keep\n");
    struct Case {
        std::string path;
        RPCErrorInfo expected;
    };
    // A rule takes up one line, so a name with a line feed or carriage return cannot be written as
    // one. The last two paths are refused as paths, with a message that names them.
    const Case cases[] = {
        {"docs/.gitignore", invalid(ruleFileRefusal)},
        {".gitignore", invalid(ruleFileRefusal)},
        {".ambrelignore", invalid(ruleFileRefusal)},
        {"line\nbreak", invalid(ruleFileRefusal)},
        {"carriage\rreturn", invalid(ruleFileRefusal)},
        {"node_modules/x", invalid("Invalid or excluded project sync path: node_modules/x")},
        {"/absolute", invalid("Invalid or excluded project sync path: /absolute")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        EXPECT_EQ(errorOf([&] { ProjectSourceFiles::setIgnored(true, testCase.path, false, root); }), testCase.expected);
    }
    EXPECT_EQ(readFile(rulesFile()), "keep\n");

    // An edit that would pass the limit writes nothing.
    writeFile(rulesFile(), std::string(65'533, '#'));
    // The edit would add a line feed, /a and another line feed: 65,533 + 4 = 65,537 bytes, one
    // over the limit.
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::setIgnored(true, "a", false, root); }), invalid(notRulesText));
    EXPECT_EQ(readFile(rulesFile()).size(), 65'533U);
}

TEST_F(ProjectSourceFilesTest, ReadsRulesUpToTheLimitAsUTF8Text)
{
    // A missing file means no rules and is not an error.
    EXPECT_EQ(ProjectSourceFiles::readRules(root), "");
    writeFile(rulesFile(), "a\r\n  b  \n\xC3\xA9");
    EXPECT_EQ(ProjectSourceFiles::readRules(root), "a\r\n  b  \n\xC3\xA9") << "the text stays as written";

    writeFile(rulesFile(), std::string(65'536, 'x'));
    EXPECT_EQ(ProjectSourceFiles::readRules(root).size(), 65'536U);
    writeFile(rulesFile(), std::string(65'537, 'x'));
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root); }), invalid(tooLargeOnDisk));
    // The file on disk is still one byte too long here, so success shows that its content is not
    // consulted.
    EXPECT_EQ(ProjectSourceFiles::readRules(root, "override"), "override") << "an override leaves the file alone";
    // An override that is too long gets the general message about rules text, not the one for a
    // file on disk.
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root, std::string(65'537, 'x')); }), invalid(notRulesText));

    // The explicit length keeps the NUL, at which a plain literal would end. NUL is valid UTF-8,
    // yet it is refused in rules.
    writeFile(rulesFile(), std::string("a\0b", 3));
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root); }), invalid(notRulesText));

    // 0xC3 opens a two-byte character that ( cannot continue. This arrives as a system_error with
    // EILSEQ, unlike the other refusals.
    writeFile(rulesFile(), "a\xC3(b");
    try {
        ProjectSourceFiles::readRules(root);
        ADD_FAILURE() << "invalid UTF-8 was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EILSEQ);
    }
}

TEST_F(ProjectSourceFilesTest, RefusesALinkedRulesFileEvenWithAnOverride)
{
    writeFile(folder.path() / "elsewhere", "secret\n");
    // The link's target is readable, so only the check for links can refuse it. An override does
    // not skip that check, and an edit must not write through to the target.
    std::filesystem::create_symlink(folder.path() / "elsewhere", rulesFile());
    const auto refusal = forbidden("Project sync refuses symbolic links: .ambrelignore");
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root); }), refusal);
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root, "text"); }), refusal);
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::setIgnored(true, "a", false, root); }), refusal);
    EXPECT_EQ(readFile(folder.path() / "elsewhere"), "secret\n");
}

namespace {

// The refusal that names the folder holding most of the files.
std::string tooManyFilesMostIn(const std::string& folder)
{
    return "More than 5,000 source files remain, most in " + folder
        + "/. Open Sync Exclusions to exclude generated or unrelated folders, then preview again. No files were copied.";
}
const std::string tookTooLong = "Source scan took too long. Open Sync Exclusions to exclude large generated folders, "
                                "then retry. No files were copied.";

// Scans run with their scratch folders in a temporary folder of the test's own, so that one
// left behind shows.
class SourceScanTest : public ProjectSourceFilesTest {
protected:
    void SetUp() override
    {
        // The base creates root; without this call the override would hide that step.
        ProjectSourceFilesTest::SetUp();
        std::filesystem::create_directories(temporary);
    }

    std::vector<std::filesystem::path> leftInTemporaryFolder() const
    {
        return {std::filesystem::directory_iterator(temporary), std::filesystem::directory_iterator()};
    }

    // Files of every kind the scanner must tell apart.
    void writeMixedProject() const
    {
        writeFile(root / "package.json", "{}");
        // The rule for .npm needs package.json in the same folder, so this file is left out while
        // the one in sub/.npm stays.
        writeFile(root / ".npm/c.bin", "cache");
        writeFile(root / "sub/.npm/keep.txt", "kept: no package.json beside it");
        writeFile(root / "app.log", "log");
        writeFile(root / ".gitignore", "out/\n");
        writeFile(root / "out/a.js", "built");
        // Tries to take back what .gitignore leaves out. out/a.js is still expected to be
        // excluded, because the two files are checked separately and either one is enough to
        // exclude.
        writeFile(root / ".ambrelignore", "!out/\n");
        writeFile(root / ".env", "SECRET=1");
        writeFile(root / "node_modules/x.js", "dependency");
        std::filesystem::create_symlink("src/main.c", root / "link.c");
        // One byte over the limit, while edge.bin is exactly on it and stays.
        writeSparseFile(root / "big.bin", 33'554'433);
        writeSparseFile(root / "edge.bin", 33'554'432);
        writeFile(root / "src/main.c", "int main() {}");
    }

    // Must stay above temporaryFolder, whose initialiser reads it. Both are set before SetUp runs,
    // so TMPDIR names the folder before SetUp creates it.
    const std::filesystem::path temporary = folder.path() / "tmp";
    const TestSupport::ScopedEnvironment temporaryFolder{"TMPDIR", temporary.string()};
};

std::vector<std::string> sortedLines(const std::string& text, char separator)
{
    std::vector<std::string> lines;
    for (const auto line : Foundation::UnicodeText::split(text, separator, Foundation::UnicodeText::EmptyPieces::Drop))
        lines.emplace_back(line);
    std::ranges::sort(lines);
    return lines;
}

} // namespace

TEST_F(SourceScanTest, ListsOnlySourceFilesAndReportsTheWalk)
{
    writeMixedProject();
    std::vector<AmbrelProtocol::ProjectSyncProgress> reports;

    const auto paths = ProjectSourceFiles::paths(root, std::nullopt, std::nullopt,
        [&](const AmbrelProtocol::ProjectSyncProgress& progress) { reports.push_back(progress); });

    EXPECT_EQ(paths, (std::vector<std::string>{".ambrelignore", ".gitignore", "edge.bin", "package.json", "src/main.c",
                         "sub/.npm/keep.txt"}));
    ASSERT_GE(reports.size(), 3U);
    // The total is nullopt because it is not known until the walk ends; the last report gives 6 of
    // 6.
    EXPECT_EQ(reports.front(), (AmbrelProtocol::ProjectSyncProgress{"Scanning project…", 0, std::nullopt, 0}));
    EXPECT_EQ(reports[1].message, "Scanning · project");
    // Sizes of .ambrelignore, .gitignore, package.json, edge.bin, src/main.c and
    // sub/.npm/keep.txt, in that order. Files left out add nothing.
    const std::int64_t bytes = 6 + 5 + 2 + 33'554'432 + 13 + 31;
    EXPECT_EQ(reports.back(), (AmbrelProtocol::ProjectSyncProgress{"Scan complete", 6, 6, bytes}));
    EXPECT_TRUE(leftInTemporaryFolder().empty());
}

TEST_F(SourceScanTest, ReportsExcludedPathsAndRefusesPathsLeavingTheMirror)
{
    writeMixedProject();
    using Paths = std::set<std::string>;
    EXPECT_EQ(ProjectSourceFiles::excludedPaths({}, root), Paths{});
    EXPECT_EQ(ProjectSourceFiles::excludedPaths({"app.log", "src/main.c", ".ambrelignore"}, root), Paths{"app.log"});
    // Folders can be asked about as well as files, as out shows. gone/a.c does not exist, but no
    // rule matches it, so it is not reported as excluded.
    EXPECT_EQ(ProjectSourceFiles::excludedPaths({"link.c", "big.bin", "edge.bin", "out/a.js", "out", ".npm/c.bin",
                                                    "sub/.npm/keep.txt", "node_modules/x.js", ".gitignore", "gone/a.c"},
                  root),
        (Paths{"link.c", "big.bin", "out/a.js", "out", ".npm/c.bin", "node_modules/x.js"}));

    for (const std::string& path : std::vector<std::string>{"../../x", "", "/etc/x", "a//b", "./a", std::string("a\0b", 3)}) {
        SCOPED_TRACE(path);
        // One bad path refuses the whole call, although app.log beside it is a valid question.
        EXPECT_EQ(errorOf([&] { ProjectSourceFiles::excludedPaths({"app.log", path}, root); }),
            invalid("Invalid or excluded project sync path: " + path));
    }
    // Climbing two levels from a folder directly in temporary would lead to the first of these
    // places, and from one a level deeper to the second. Neither may have been written.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "x"));
    EXPECT_FALSE(std::filesystem::exists(temporary / "x"));
    EXPECT_TRUE(leftInTemporaryFolder().empty());
}

TEST_F(SourceScanTest, AgreesWithGitOnNestedIgnoreFiles)
{
    // The patterns are chosen to interact across levels. alpha/beta takes back *.tmp, which the
    // root excludes, because the deeper file wins. It cannot do so for alpha/beta/cache/a.tmp,
    // since the root's cache/ excludes that whole folder. nested/cache has a slash in the middle
    // and so applies only directly below gamma.
    writeFile(root / ".gitignore", "*.tmp\n!keep.tmp\n/top-only.txt\ncache/\ndocs/**/draft*.md\n**/secret.*\n");
    writeFile(root / "alpha/.gitignore", "*.bak\n!important.bak\n/local.dat\ngen/\n");
    writeFile(root / "alpha/beta/.gitignore", "!*.tmp\nnotes?.txt\n[ab]x.c\n");
    writeFile(root / "gamma/.gitignore", "**/deep/**/*.h\n/only-here/\nnested/cache\n");
    const std::vector<std::string> folders{"", "alpha", "alpha/beta", "alpha/beta/cache", "alpha/gen", "gamma",
        "gamma/deep", "gamma/deep/x/y", "gamma/only-here", "gamma/sub/only-here", "gamma/nested", "docs", "docs/a/b",
        "cache", "keep"};
    const std::vector<std::string> names{"keep.tmp", "a.tmp", "top-only.txt", "draft1.md", "secret.key", "x.bak",
        "important.bak", "local.dat", "notes1.txt", "notes10.txt", "ax.c", "cx.c", "main.h", "readme.md", "data.json",
        "cache", "plain.txt"};
    // The fixed seed makes the same build write the same tree on each run, so a disagreement can
    // be reproduced.
    std::mt19937 random(50);
    int written = 0;
    while (written < 400) {
        const auto& where = folders[random() % folders.size()];
        // About a third of the files keep the bare name. The others get a number at the end, so
        // a.tmp becomes something like a.tmp17, which *.tmp no longer matches.
        const auto name = names[random() % names.size()] + (random() % 3 == 0 ? "" : std::to_string(written));
        const auto path = where.empty() ? root / name : root / where / name;
        // Bare names can repeat in a folder. A repeat is skipped without being counted, so the
        // loop still ends with 400 files.
        if (std::filesystem::exists(path))
            continue;
        writeFile(path, std::to_string(written++));
    }
    const auto git = [&](std::vector<std::string> arguments) {
        // The environment shuts out system and user configuration, so an excludes file of whoever
        // runs the test cannot change git's answer.
        return Platform::runProcessToCompletion({.executable = "/usr/bin/git",
            .arguments = std::move(arguments),
            .workingFolder = root,
            .environment = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", folder.path()},
                {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}}});
    };
    ASSERT_EQ(git({"init", "-q"}).exit->number, 0);
    // Nothing has been added to the repository, so --others lists each file that the rules leave.
    // -z separates names with NUL and keeps git from quoting them.
    const auto listed = git({"ls-files", "-z", "--others", "--exclude-standard"});
    ASSERT_EQ(listed.exit->number, 0);

    auto paths = ProjectSourceFiles::paths(root);
    // Both lists are sorted the same way, since only their contents are compared here, not their
    // order.
    std::ranges::sort(paths);
    EXPECT_EQ(paths, sortedLines(listed.standardOutput, '\0'));
    // The rules leave a good share out, and keep the rest.
    EXPECT_GT(paths.size(), 150U);
    EXPECT_LT(paths.size(), 300U);
}

TEST_F(SourceScanTest, FolderRulesMatchFoldersOnly)
{
    // A negated folder rule takes back a folder that a name rule left out, but no file; git
    // drops the carriage return before a line feed.
    writeFile(root / ".ambrelignore", "cache/\ngen/\nassets\n!assets/\nout/\r\n");
    // cache and src/gen are plain files that share their names with folder rules, and lib/assets
    // is a file where the negated rule takes back only folders.
    for (const char* name : {"cache", "src/gen", "src/cache/x.c", "lib/gen/y.o", "lib/z.c", "assets/k.c", "lib/assets",
             "out/o.c"})
        writeFile(root / name, "x");

    // cache and src/gen stay because their rules end in a slash. assets/k.c stays because !assets/
    // takes its folder back, while the file lib/assets is still caught by the bare name rule.
    EXPECT_EQ(ProjectSourceFiles::paths(root),
        (std::vector<std::string>{".ambrelignore", "assets/k.c", "cache", "lib/z.c", "src/gen"}));
    // A path that is no folder here, missing ones included, is judged as a file.
    EXPECT_EQ(ProjectSourceFiles::excludedPaths({"cache", "src/cache", "src/cache/x.c", "src/gen", "lib/gen",
                                                    "lib/gen/y.o", "gone/cache", "assets/k.c", "lib/assets", "out/o.c"},
                  root),
        (std::set<std::string>{"src/cache", "src/cache/x.c", "lib/gen", "lib/gen/y.o", "lib/assets", "out/o.c"}));
    EXPECT_TRUE(leftInTemporaryFolder().empty());
}

TEST_F(SourceScanTest, FindsAnIgnoreFileBelowTheRoot)
{
    // There is no .gitignore at the root, so this one has to be found on the way down. It reaches
    // sub and the folders below it but not a.tmp above.
    writeFile(root / "sub/.gitignore", "*.tmp\n");
    for (const char* name : {"a.tmp", "sub/b.tmp", "sub/deeper/c.tmp", "sub/keep.txt"})
        writeFile(root / name, "x");

    EXPECT_EQ(ProjectSourceFiles::paths(root), (std::vector<std::string>{"a.tmp", "sub/.gitignore", "sub/keep.txt"}));
    EXPECT_EQ(ProjectSourceFiles::excludedPaths({"a.tmp", "sub/b.tmp", "sub/deeper/c.tmp", "sub/keep.txt"}, root),
        (std::set<std::string>{"sub/b.tmp", "sub/deeper/c.tmp"}));
}

TEST_F(SourceScanTest, JudgesEveryBatchOfALevelByItsOwnAnswers)
{
    // Three batches, each with paths that only the .gitignore check or only the rules check
    // leaves out.
    writeFile(root / ".gitignore", "*.tmp\n");
    writeFile(root / ".ambrelignore", "*.bak\n");
    std::vector<std::string> kept{".ambrelignore", ".gitignore"};
    std::vector<std::string> all;
    std::set<std::string> excluded;
    const char* extensions[] = {".txt", ".tmp", ".bak"};
    // The three extensions take turns, so each batch mixes kept and excluded names. Of the 1,300
    // files, 434 end in .txt and stay.
    for (int index = 0; index < 1300; ++index) {
        const std::string name = "f" + std::to_string(index) + extensions[index % 3];
        writeFile(root / name, "");
        all.push_back(name);
        if (index % 3 == 0)
            kept.push_back(name);
        else
            excluded.insert(name);
    }
    // paths returns its list in this order, which differs from the order of creation: f10.txt
    // comes before f2.bak, for example.
    Foundation::UnicodeText::sortInStandardOrder(kept);

    EXPECT_EQ(ProjectSourceFiles::paths(root), kept);
    EXPECT_EQ(ProjectSourceFiles::excludedPaths(all, root), excluded);
}

TEST_F(SourceScanTest, CountsOnlyFilesThatRemainUpToTheLimit)
{
    for (int index = 0; index < 5000; ++index)
        writeFile(root / "many" / (std::to_string(index) + ".txt"), "");
    for (int index = 0; index < 10000; ++index)
        writeFile(root / "generated" / (std::to_string(index) + ".txt"), "");
    const std::string rules = "generated/\n";

    // 15,000 files exist, but the 10,000 in generated do not count, and exactly 5,000 is still
    // allowed.
    EXPECT_EQ(ProjectSourceFiles::paths(root, rules).size(), 5000U);
    writeFile(root / "one-more.txt", "");
    // The 5,001st file passes the limit. The message names many, where most of the remaining files
    // are, and not the larger generated, which is already excluded.
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::paths(root, rules); }), invalid(tooManyFilesMostIn("many")));
    EXPECT_TRUE(leftInTemporaryFolder().empty());
}

TEST_F(SourceScanTest, EndsAtTheNextLevelOnceTheTimeIsUp)
{
    writeFile(root / "top.txt", "");
    FakeClock clock;
    // The scan reads its time from this clock, so the test can pass the limit without waiting.
    const ProjectSourceFiles::ScanContext context{.clock = &clock};
    // The root's listing takes longer than a whole scan may.
    const auto slowRoot = [&](const AmbrelProtocol::ProjectSyncProgress& progress) {
        // Moves the clock while the root is being listed, so the time is already up when that
        // level ends.
        if (progress.message == "Scanning · project")
            clock.time += ProjectSourceFiles::scanTimeLimitSeconds + 1;
    };
    // The root has no subfolder, so no further level starts and the late result is still returned.
    EXPECT_EQ(ProjectSourceFiles::paths(root, std::nullopt, std::nullopt, slowRoot, context),
        std::vector<std::string>{"top.txt"});

    // Now a second level follows, and the time check before it refuses the scan.
    writeFile(root / "sub/deeper.txt", "");
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::paths(root, std::nullopt, std::nullopt, slowRoot, context); }),
        unavailable(tookTooLong));

    std::stop_source stop;
    // Requested before the scan starts, so it has to end with ECANCELED instead of returning a
    // list.
    stop.request_stop();
    try {
        ProjectSourceFiles::paths(root, std::nullopt, std::nullopt, {}, {.stop = stop.get_token()});
        ADD_FAILURE() << "the scan was not cancelled";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ECANCELED);
    }
    EXPECT_TRUE(leftInTemporaryFolder().empty());
}

TEST_F(SourceScanTest, TakesRulesFromTheRuleRoot)
{
    const std::filesystem::path ruleRoot = folder.path() / "rules";
    writeFile(root / ".gitignore", "*.tmp\n");
    writeFile(root / ".ambrelignore", "*.md\n");
    writeFile(root / "sub/.gitignore", "gen/\n");
    for (const char* name : {"a.tmp", "keep.txt", "notes.md", "sub/gen/x.c", "sub/y.c"})
        writeFile(root / name, "x");
    // Replaces the root .gitignore of the project for this scan, so a.tmp is listed and keep.txt
    // is not.
    writeFile(ruleRoot / ".gitignore", "keep.txt\n");
    writeFile(ruleRoot / ".ambrelignore", "*.c\n!sub/y.c\n");

    // notes.md is listed because the project's own .ambrelignore is not applied either. sub/y.c is
    // matched by *.c and then taken back by the later line.
    EXPECT_EQ(ProjectSourceFiles::paths(root, std::nullopt, ruleRoot),
        (std::vector<std::string>{".ambrelignore", ".gitignore", "a.tmp", "notes.md", "sub/.gitignore", "sub/y.c"}));
    EXPECT_EQ(readFile(ruleRoot / ".gitignore"), "keep.txt\n");
    // The rule root had no .gitignore for sub, so the scan put the project's there and made the
    // folder for it. The caller's own files stay as they were.
    EXPECT_EQ(readFile(ruleRoot / "sub/.gitignore"), "gen/\n");
    EXPECT_TRUE(std::filesystem::is_directory(ruleRoot / "sub"));
}

// Each scan under a fresh rule root with listings of its own, as each reconcile makes them.
TEST_F(SourceScanTest, AnswersARuleRootWithTheSameContentAgainAndWalksUnderOneThatDiffers)
{
    // rules maps paths below the rule root to their text, and walks tells whether a scan under
    // them must list the folders again.
    struct Case {
        const char* name;
        std::map<std::string, std::string> rules;
        std::vector<std::string> expected;
        bool walks;
    };
    const std::map<std::string, std::string> first{{".gitignore", "keep.txt\n"}};
    // A .gitignore in the rule root's sub stands in for the project's, so there y.c goes and
    // gen/x.c comes back. The marker file leaves the list as it is but still needs a walk, because
    // markers decide which scoped rules apply.
    const Case cases[] = {
        {"the same rules", first, {".gitignore", "a.tmp", "sub/.gitignore", "sub/y.c"}, false},
        {"another top .gitignore", {{".gitignore", "a.tmp\n"}}, {".gitignore", "keep.txt", "sub/.gitignore", "sub/y.c"},
            true},
        {"a .gitignore of its own in a folder", {{".gitignore", "keep.txt\n"}, {"sub/.gitignore", "y.c\n"}},
            {".gitignore", "a.tmp", "sub/.gitignore", "sub/gen/x.c"}, true},
        {"a marker file", {{".gitignore", "keep.txt\n"}, {"sub/package.json", ""}},
            {".gitignore", "a.tmp", "sub/.gitignore", "sub/y.c"}, true},
    };
    writeFile(root / ".gitignore", "*.tmp\n");
    writeFile(root / "sub/.gitignore", "gen/\n");
    for (const char* name : {"a.tmp", "keep.txt", "sub/gen/x.c", "sub/y.c"})
        writeFile(root / name, "x");
    waitForTheFileClock(root);
    int made = 0;
    // The counter gives each scan a rule root at a new path, so an answer without a walk can only
    // rest on the content of the rules.
    const auto scanUnder = [&](const std::map<std::string, std::string>& rules, bool& walked) {
        const std::filesystem::path ruleRoot = folder.path() / ("rules-" + std::to_string(made++));
        for (const auto& [path, text] : rules)
            writeFile(ruleRoot / path, text);
        // Passed by pointer in the context, so it has to outlive the call to paths.
        ProjectSourceFiles::RuleRootListings listings;
        walked = false;
        const ProjectSourceFiles::Progress progress = [&walked](const AmbrelProtocol::ProjectSyncProgress& report) {
            walked = walked || report.message.starts_with("Scanning \u00b7 ");
        };
        auto files = ProjectSourceFiles::paths(root, std::nullopt, ruleRoot, progress, {.ruleRootListings = &listings});
        // Prepared as a walk prepares it, whether or not this scan walked.
        EXPECT_EQ(readFile(ruleRoot / "sub/.gitignore"), rules.contains("sub/.gitignore") ? rules.at("sub/.gitignore") : "gen/\n");
        // The folder is made even where gen/ is ignored, and even if the answer came from an
        // earlier scan, so later users of the rule root find it complete.
        EXPECT_TRUE(std::filesystem::is_directory(ruleRoot / "sub/gen"));
        return files;
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        bool walked = false;
        // Only sets the starting point: it makes the scan under first the latest one. Whether it
        // walks does not matter, and scanUnder resets walked before the next.
        scanUnder(first, walked);
        EXPECT_EQ(scanUnder(testCase.rules, walked), testCase.expected);
        EXPECT_EQ(walked, testCase.walks);
    }
}

TEST_F(SourceScanTest, ShowsProjectsUnlessAUUIDFolderHoldsNoSource)
{
    const std::string uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // The folder is still empty, but a name that is not a UUID is shown regardless of content.
    EXPECT_TRUE(ProjectSourceFiles::showsProject("My Project", root));
    EXPECT_FALSE(ProjectSourceFiles::showsProject(uuid, root));
    // Files under node_modules are not source, so the folder still counts as empty.
    writeFile(root / "node_modules/x.js", "");
    EXPECT_FALSE(ProjectSourceFiles::showsProject(uuid, root));
    // A folder that cannot be scanned is shown, so an error does not make a project vanish.
    EXPECT_TRUE(ProjectSourceFiles::showsProject(uuid, folder.path() / "missing"));
    // A NUL byte makes the rules unreadable, which is the second way for the scan to fail.
    writeFile(root / ".ambrelignore", std::string("\0", 1));
    EXPECT_TRUE(ProjectSourceFiles::showsProject(uuid, root));
    // Removed first, so the last check passes because of main.c and not because the scan fails.
    std::filesystem::remove(root / ".ambrelignore");
    writeFile(root / "main.c", "");
    EXPECT_TRUE(ProjectSourceFiles::showsProject(uuid, root));
}

} // namespace ProjectSourceFilesTests
