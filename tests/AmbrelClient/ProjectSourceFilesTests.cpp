/*
 * Checks how ignore rules are built from marker names and how the .ambrelignore file of a project
 * is read and edited. One test compares the generated patterns as text, and another hands them to
 * git itself, since git decides what a pattern matches. The remaining tests work on a real folder
 * made afresh for each test and compare the file's text after an edit, so blank lines and order
 * count as much as the rules. Refusals are caught with errorOf and compared with the complete
 * expected error.
 */
#include "AmbrelClient/ProjectSourceFiles.hpp"

#include "AmbrelClient/IsolatedGit.hpp"
#include "ProjectSyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <system_error>

namespace ProjectSourceFilesTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;
using AmbrelProtocol::RPCErrorInfo;
using TestSupport::readFile;

namespace {

const std::string ruleFileRefusal =
    "Ignore rule files cannot be excluded. Names with line breaks require excluding their parent instead.";
// The limit has two messages: a file on disk that is too long gets this one, while an override or
// the result of an edit gets the next, which also answers a NUL byte.
const std::string tooLargeOnDisk = "Sync exclusion rules exceed 64 KiB.";
const std::string notRulesText = "Sync rules must be UTF-8 text under 64 KiB.";

class ProjectSourceFilesTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root); }

    std::filesystem::path rulesFile() const { return root / ".ambrelignore"; }

    // root is initialized from folder, so folder has to be declared first.
    TestSupport::TemporaryFolder folder;
    const std::filesystem::path root = folder.path() / "project";
};

} // namespace

TEST(ProjectSourceFiles, ScopesRulesToTheFolderOfTheirMarkers)
{
    struct Case {
        const char* name;
        std::string relative;
        std::set<std::string> names;
        std::vector<std::string> expected;
    };
    // Rules are compared in order. The xcuserdata and hmap rules close each list, even for a
    // folder without names. The others need their markers: artisan alone adds nothing, but beside
    // composer.json it comes with the storage and bootstrap rules. An empty relative path must
    // give /.npm/ and not //.npm/.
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

TEST_F(ProjectSourceFilesTest, GitAppliesScopedRulesBelowTheirFolderOnly)
{
    const auto rules = ProjectSourceFiles::scopedRules("apps/my app", {"go.mod"});
    std::string text;
    for (const auto& rule : rules)
        text += rule + "\n";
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
    // Mode 0640 differs from the 0644 a new file starts from, so the check after the edits shows
    // that they keep the mode.
    writeFile(rulesFile(), "build/\n");
    ::chmod(rulesFile().c_str(), 0640);

    ProjectSourceFiles::setIgnored(true, "assets/raw data", true, root);
    // The edit adds an empty line and then the rule. The path is anchored with a slash, its space
    // is escaped, and the true before root, which marks a folder, adds the slash at the end.
    EXPECT_EQ(readFile(rulesFile()), "build/\n\n/assets/raw\\ data/\n");
    ProjectSourceFiles::setIgnored(false, "src/gen/api.ts", false, root);
    // Git does not look inside an excluded folder, so !/src/gen/api.ts alone would do nothing
    // below an excluded src. Each parent is therefore re-included first, from the outside in.
    EXPECT_EQ(readFile(rulesFile()), "build/\n\n/assets/raw\\ data/\n\n!/src/\n!/src/gen/\n!/src/gen/api.ts\n");
    EXPECT_EQ(TestSupport::permissionsOf(rulesFile()), 0640U);

    // Excluding after re-including drops the path's own lines only; excluding twice moves it.
    // Each edit keeps the empty line that the final line feed leaves.
    ProjectSourceFiles::setIgnored(true, "src/gen/api.ts", false, root);
    ProjectSourceFiles::setIgnored(true, "assets/raw data", true, root);
    // The second and third line feeds after build/ are the empty lines that stood before and after
    // the assets rule, which has moved to the end.
    EXPECT_EQ(readFile(rulesFile()),
        "build/\n\n\n!/src/\n!/src/gen/\n\n/src/gen/api.ts\n\n/assets/raw\\ data/\n");
    ProjectSourceFiles::setIgnored(false, "src/gen/api.ts", false, root);
    EXPECT_TRUE(readFile(rulesFile()).ends_with("\n!/src/\n!/src/gen/\n!/src/gen/api.ts\n"))
        << "ancestor lines are written again";

    const std::filesystem::path other = folder.path() / "other";
    std::filesystem::create_directories(other);
    ProjectSourceFiles::setIgnored(false, "a.txt", false, other);
    EXPECT_EQ(readFile(other / ".ambrelignore"), "\n!/a.txt\n");
    // umask() returns the mask only while setting another, so it is set to 0 and put back at once.
    // A mask of 027 would make the expected mode 0640.
    EXPECT_EQ(TestSupport::permissionsOf(other / ".ambrelignore"), 0644U & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<unsigned>(mask);
    }());
    // The root's own .ambrelignore is refused, but one in a subfolder is excluded like an ordinary
    // file. A .gitignore is refused in a subfolder too.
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
    // The rule adds a line feed, /a and another line feed, so 65,533 + 4 = 65,537 bytes, one more
    // than the limit.
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::setIgnored(true, "a", false, root); }), invalid(notRulesText));
    EXPECT_EQ(readFile(rulesFile()).size(), 65'533U);
}

TEST_F(ProjectSourceFilesTest, ReadsRulesUpToTheLimitAsUTF8Text)
{
    EXPECT_EQ(ProjectSourceFiles::readRules(root), "");
    writeFile(rulesFile(), "a\r\n  b  \n\xC3\xA9");
    EXPECT_EQ(ProjectSourceFiles::readRules(root), "a\r\n  b  \n\xC3\xA9") << "the text stays as written";

    writeFile(rulesFile(), std::string(65'536, 'x'));
    EXPECT_EQ(ProjectSourceFiles::readRules(root).size(), 65'536U);
    writeFile(rulesFile(), std::string(65'537, 'x'));
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root); }), invalid(tooLargeOnDisk));
    // The file on disk is still one byte too long here, so this passes only if its size is not
    // checked.
    EXPECT_EQ(ProjectSourceFiles::readRules(root, "override"), "override") << "an override leaves the file alone";
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root, std::string(65'537, 'x')); }), invalid(notRulesText));

    // The length is given because a string built from the literal alone would end at the NUL.
    writeFile(rulesFile(), std::string("a\0b", 3));
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root); }), invalid(notRulesText));

    // 0xC3 opens a two-byte character, and the parenthesis after it is no continuation byte. This
    // failure is a std::system_error and not a protocol error, so it is caught by hand.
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
    // The target exists and holds valid rules text, so following the link would succeed and be
    // noticed.
    writeFile(folder.path() / "elsewhere", "secret\n");
    std::filesystem::create_symlink(folder.path() / "elsewhere", rulesFile());
    const auto refusal = forbidden("Project sync refuses symbolic links: .ambrelignore");
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root); }), refusal);
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::readRules(root, "text"); }), refusal);
    EXPECT_EQ(errorOf([&] { ProjectSourceFiles::setIgnored(true, "a", false, root); }), refusal);
    EXPECT_EQ(readFile(folder.path() / "elsewhere"), "secret\n");
}

} // namespace ProjectSourceFilesTests
