/*
 * Checks how paths from a client are resolved, how folders are listed with git marks and how file
 * content is read, with real files and real git repositories in temporary folders. A request goes
 * through resolveProjectPath first, which turns text into a path inside the project root;
 * readFileContent then takes that path together with the root and checks it again while opening.
 * Listing combines the folder's entries with the output that parseGitStatus splits into a map from
 * path to mark. Refusals arrive as thrown RPCErrorInfo values, which errorOf turns into something
 * that can be compared.
 */
#include "Ambrel/Support/ProjectFiles.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace ProjectFilesTests {

using namespace Ambrel::Support;
using AmbrelProtocol::FileEntry;
using AmbrelProtocol::RPCErrorInfo;

namespace {

// Creates the parent folders as needed and replaces what the file held, so tests also call it to
// change a committed file.
void writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    // Git accepts -c only ahead of the subcommand, so the pairs go in at the front. They give
    // commits an identity that does not depend on the configuration of the machine.
    arguments.insert(arguments.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.invalid"});
    auto result = Platform::runProcessToCompletion({.executable = "/usr/bin/git", .arguments = arguments, .workingFolder = folder});
    ASSERT_EQ(result.exit, (Platform::ChildExit{})) << result.standardError;
}

std::vector<FileEntry> list(const std::filesystem::path& root, std::string path)
{
    return TestSupport::runToEnd(listFolder(root, std::move(path)));
}

// Gives std::nullopt when the call returns normally, which then compares unequal to the expected
// error. Exceptions of other types are not caught here and fail the test by themselves.
template <typename Call>
std::optional<RPCErrorInfo> errorOf(Call call)
{
    try {
        call();
    } catch (const RPCErrorInfo& error) {
        return error;
    }
    return std::nullopt;
}

RPCErrorInfo error(RPCErrorInfo::Code code, const char* message)
{
    return RPCErrorInfo(code, message);
}

} // namespace

TEST(ProjectFiles, ResolvesPathsInsideTheProjectOnly)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path() / "app";
    writeFile(root / "README.md", "read me");
    writeFile(root / "src" / "main.cpp", "");
    // app2 begins with the name of the root, app, so comparing the paths as plain text prefixes
    // would wrongly take it for a part of the project.
    writeFile(folder.path() / "app2" / "secret", "");
    writeFile(folder.path() / "outside" / "secret", "");
    std::filesystem::create_directory_symlink(folder.path() / "outside", root / "link-out");
    std::filesystem::create_directory_symlink(root / "src", root / "link-in");
    std::filesystem::create_directory_symlink(root, folder.path() / "root-link");

    struct Case {
        std::string path;
        std::optional<std::filesystem::path> expected; // std::nullopt: refused.
    };
    // A leading slash stands for the project root and not for the root of the file system. A path
    // need not exist, as new/file shows. Links are followed before the decision, so link-in gives
    // the real folder src while link-out is refused even without a name behind it. The length 13
    // in the last row keeps what follows the null byte; cut off there, the path would be a
    // harmless src.
    const Case cases[] = {
        {"", root},
        {"/", root},
        {"src/../README.md", root / "README.md"},
        {"/src/", root / "src"},
        {"link-in/main.cpp", root / "src" / "main.cpp"},
        {"new/file", root / "new" / "file"},
        {"..", std::nullopt},
        {"src/../../x", std::nullopt},
        {"../app2/secret", std::nullopt},
        {"link-out/secret", std::nullopt},
        {"link-out", std::nullopt},
        {std::string("src\0/../../..", 13), std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        if (testCase.expected) {
            EXPECT_EQ(resolveProjectPath(testCase.path, root), *testCase.expected);
            continue;
        }
        // The result of the resolve is dropped because only the error counts in this branch.
        EXPECT_EQ(errorOf([&] { resolveProjectPath(testCase.path, root); }),
                  error(RPCErrorInfo::Code::Forbidden, "The path is outside the project folder"));
    }
    // The root may itself be reached through a link; the result then lies under the real folder.
    EXPECT_EQ(resolveProjectPath("src", folder.path() / "root-link"), root / "src");
}

TEST(ProjectFiles, ParsesGitStatusOutput)
{
    // Records end in a null byte, and a rename is followed by a second record with the old name,
    // which must not become an entry of its own. "ab" is too short to hold a mark and a path and
    // is skipped. "added" occurs twice, and the later mark, M, replaces A. The blank in a mark
    // such as " M" is dropped.
    constexpr char raw[] = "R  new name\0old name\0 M changed\0?? dir/untracked\0MM both\0"
                           "ab\0A  added\0 M added\0";
    // The explicit length keeps the null bytes inside the text; the 1 taken off is the terminator
    // of the literal.
    const std::string output(raw, sizeof(raw) - 1);
    std::map<std::string, std::string> expected{
        {"new name", "R"}, {"changed", "M"}, {"dir/untracked", "??"}, {"both", "MM"}, {"added", "M"}};
    EXPECT_EQ(parseGitStatus(output), expected);
    EXPECT_TRUE(parseGitStatus("").empty());
}

TEST(ProjectFiles, ListsAFolderWithGitMarksInOrder)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path() / "app";
    writeFile(root / "tracked.txt", "one");
    writeFile(root / "clean" / "kept.txt", "kept");
    git(root, {"init", "-q"});
    git(root, {"add", "."});
    git(root, {"commit", "-q", "-m", "first"});
    writeFile(root / "tracked.txt", "two");
    writeFile(root / "deep" / "er" / "new.txt", "");
    writeFile(root / "file10", "");
    writeFile(root / "File2", "");
    writeFile(root / ".hidden", "");
    writeFile(root / ".DS_Store", "");
    std::filesystem::create_directory_symlink(folder.path(), root / "link-out");

    std::vector<FileEntry> entries = list(root, "/");
    std::vector<std::tuple<std::string, bool, std::optional<std::string>>> seen;
    for (const auto& entry : entries)
        seen.emplace_back(entry.name, entry.isDirectory, entry.gitStatus);
    using Seen = decltype(seen)::value_type;
    // Folders come before files, and within each group case is ignored and digits count as
    // numbers, so File2 precedes file10. .git and .DS_Store are left out. The link to a folder is
    // listed among the files. deep is marked M because something below it changed, though that
    // something is an untracked file.
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {"clean", true, std::nullopt},
                        {"deep", true, "M"},
                        {".hidden", false, "??"},
                        {"File2", false, "??"},
                        {"file10", false, "??"},
                        {"link-out", false, "??"},
                        {"tracked.txt", false, "M"},
                    }));
    const FileEntry& tracked = entries.back();
    EXPECT_EQ(tracked.path, "tracked.txt");
    EXPECT_EQ(tracked.size, 3);
    EXPECT_EQ(tracked.absolutePath, (root / "tracked.txt").string());
    EXPECT_TRUE(tracked.modifiedAt);

    std::vector<FileEntry> deeper = list(root, "deep/er");
    ASSERT_EQ(deeper.size(), 1u);
    EXPECT_EQ(deeper[0].path, "deep/er/new.txt");
    EXPECT_EQ(deeper[0].gitStatus, "??");
}

TEST(ProjectFiles, MarksAProjectInAFolderBelowTheTopOfItsRepository)
{
    TestSupport::TemporaryFolder folder;
    const auto top = folder.path() / "repository";
    // The project lies two folders below the top, so a path counted from the top, such as
    // packages/app/tracked.txt, differs from the project's own tracked.txt.
    const auto root = top / "packages" / "app";
    writeFile(root / "tracked.txt", "one");
    writeFile(root / "docs" / "guide.md", "guide");
    writeFile(top / "docs" / "guide.md", "guide");
    git(top, {"init", "-q"});
    git(top, {"add", "."});
    git(top, {"commit", "-q", "-m", "first"});
    writeFile(root / "tracked.txt", "two");
    writeFile(root / "src" / "new.txt", "");
    // A change outside the project with the same path as a clean folder of the project.
    writeFile(top / "docs" / "guide.md", "changed");

    std::vector<std::tuple<std::string, std::optional<std::string>>> seen;
    for (const auto& entry : list(root, ""))
        seen.emplace_back(entry.path, entry.gitStatus);
    using Seen = decltype(seen)::value_type;
    // docs stays unmarked because the changed guide.md is docs/guide.md from the top of the
    // repository, while the project's own copy is packages/app/docs/guide.md. Matching paths
    // without regard to the project's place would mark the wrong folder.
    EXPECT_EQ(seen, (std::vector<Seen>{{"docs", std::nullopt}, {"src", "M"}, {"tracked.txt", "M"}}));
    const std::vector<FileEntry> deeper = list(root, "src");
    ASSERT_EQ(deeper.size(), 1u);
    EXPECT_EQ(deeper[0].gitStatus, "??");
}

TEST(ProjectFiles, ListingRunsNoFilterOfTheRepositoryAndLeavesTheIndexAlone)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path() / "app";
    const auto marker = folder.path() / "filter-ran";
    writeFile(root / "notes.txt", "notes");
    writeFile(root / ".gitattributes", "*.txt filter=mark\n");
    git(root, {"init", "-q"});
    git(root, {"add", "."});
    git(root, {"commit", "-q", "-m", "first"});
    // The filter is configured only after the commit, since the add above would otherwise have run
    // it and created the marker. Its cat hands the content on unchanged, so the marker is what
    // tells whether it ran.
    git(root, {"config", "filter.mark.clean", "touch '" + marker.string() + "'; cat"});
    // A changed time stamp makes git read the file again, through its filter.
    std::filesystem::last_write_time(root / "notes.txt",
                                     std::filesystem::last_write_time(root / "notes.txt") + std::chrono::seconds(10));
    // Git writes a refreshed index to a new file and renames that into place, so a changed inode
    // number gives away a rewrite that the content alone might not show.
    struct stat before;
    ASSERT_EQ(::stat((root / ".git" / "index").c_str(), &before), 0);

    std::vector<FileEntry> entries = list(root, "");
    // The two entries are .gitattributes and notes.txt. Despite its new time stamp notes.txt must
    // have no mark, as its content is still the committed one.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "notes.txt");
    EXPECT_EQ(entries[1].gitStatus, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(marker));
    struct stat after;
    ASSERT_EQ(::stat((root / ".git" / "index").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "git replaced the index, which takes index.lock";
    EXPECT_FALSE(std::filesystem::exists(root / ".git" / "index.lock"));
}

TEST(ProjectFiles, ListingRefusalsAndPlainFolders)
{
    TestSupport::TemporaryFolder folder;
    writeFile(folder.path() / "plain" / "a.txt", "");
    // A folder outside any repository is still listed, only without marks.
    EXPECT_EQ(list(folder.path() / "plain", "")[0].gitStatus, std::nullopt);
    // A path that names a file gets the same answer as one that does not exist.
    EXPECT_EQ(errorOf([&] { list(folder.path() / "plain", "a.txt"); }),
              error(RPCErrorInfo::Code::NotFound, "Folder not found"));
    EXPECT_EQ(errorOf([&] { list(folder.path() / "plain", "missing"); }),
              error(RPCErrorInfo::Code::NotFound, "Folder not found"));
    EXPECT_EQ(errorOf([&] { list(folder.path() / "plain", ".."); }),
              error(RPCErrorInfo::Code::Forbidden, "The path is outside the project folder"));
}

TEST(ProjectFiles, ReadsLargeTextUpToACharacterBoundary)
{
    TestSupport::TemporaryFolder folder;
    std::string content(7'999'999, 'a');
    content += "\xC3\xA9"; // "é" across the 8,000,000-byte limit.
    content.resize(10'000'000, 'b');
    writeFile(folder.path() / "big.txt", content);
    // The caller allows 20,000,000 bytes, but the read stops at 8,000,000. That includes only the
    // first of the character's two bytes, so the text ends before it, at 7,999,999 bytes. The size
    // reported is still that of the entire file.
    auto read = readFileContent(folder.path(), folder.path() / "big.txt", "big.txt", 20'000'000);
    EXPECT_EQ(read.size, 10'000'000);
    EXPECT_TRUE(read.truncated);
    EXPECT_EQ(read.mimeType, "text/plain");
    ASSERT_TRUE(read.text);
    EXPECT_EQ(read.text->size(), 7'999'999u);
    EXPECT_FALSE(read.data);
}

TEST(ProjectFiles, ReadsTextOrBinaryByTypeAndContent)
{
    TestSupport::TemporaryFolder folder;
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    // The three-byte character fills offsets 63,999 to 64,001, so the check sees just its first
    // byte and must not take the file for binary on that account.
    std::string longText(63'999, 'x');
    longText += "\xE2\x82\xAC"; // A character across the 64,000-byte check window.
    longText += "tail";
    struct Case {
        const char* name;
        std::string content;
        std::int64_t maxBytes;
        std::string mimeType;
        std::optional<std::string> text; // std::nullopt: sent as data, all bytes read.
        bool truncated;
    };
    // The ending .zzq has no known type, so the content decides: a null byte makes blob.zzq
    // binary. In cut.txt the limit of 2 splits the last character, whose first half is dropped. In
    // latin1.txt the bad byte is followed by more text, so it is no split character and the bytes
    // go out as data. whole-but-invalid.txt ends in a byte that looks like the start of a
    // character, but nothing was cut off, so it is data too. A negative limit acts like zero.
    const Case cases[] = {
        {"image.png", png, 1000, "image/png", std::nullopt, false},
        {"notes.zzq", "plain words\n", 1000, "text/plain", "plain words\n", false},
        {"blob.zzq", std::string("ab\0cd", 5), 1000, "application/octet-stream", std::nullopt, false},
        {"data.json", "{\"a\":1}", 1000, "text/plain", "{\"a\":1}", false},
        {"page.md", "# Title", 1000, "text/markdown", "# Title", false},
        {"empty.txt", "", 1000, "text/plain", "", false},
        {"zero.txt", "content", 0, "text/plain", "", true},
        {"negative.txt", "content", -5, "text/plain", "", true},
        {"cut.txt", "a\xC3\xA9", 2, "text/plain", "a", true},
        {"long.zzq", longText, 1'000'000, "text/plain", longText, false},
        {"latin1.txt", "caf\xE9 and more", 8, "text/plain", std::nullopt, true},
        {"whole-but-invalid.txt", "caf\xE9", 1000, "text/plain", std::nullopt, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeFile(folder.path() / testCase.name, testCase.content);
        auto read = readFileContent(folder.path(), folder.path() / testCase.name, testCase.name, testCase.maxBytes);
        EXPECT_EQ(read.path, testCase.name);
        EXPECT_EQ(read.mimeType, testCase.mimeType);
        EXPECT_EQ(read.size, static_cast<std::int64_t>(testCase.content.size()));
        EXPECT_EQ(read.truncated, testCase.truncated);
        EXPECT_EQ(read.text, testCase.text);
        if (!testCase.text) {
            // For latin1.txt this is 8 of its 13 bytes. The row with the negative limit has text
            // and does not get here, where the cast would turn -5 into a huge count.
            std::size_t readCount = std::min<std::size_t>(testCase.content.size(), static_cast<std::size_t>(testCase.maxBytes));
            EXPECT_EQ(read.data, Foundation::Bytes::fromString(testCase.content.substr(0, readCount)));
        }
    }
}

TEST(ProjectFiles, ReadsRegularFilesOnly)
{
    TestSupport::TemporaryFolder folder;
    writeFile(folder.path() / "target.txt", "target");
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder.path() / "target.txt", folder.path() / "link.txt");
    std::filesystem::create_directory(folder.path() / "sub");
    const auto notFound = error(RPCErrorInfo::Code::NotFound, "File not found");
    // A plain open of a pipe for reading waits until a writer comes, so a read that opened it that
    // way would hang here.
    EXPECT_EQ(errorOf([&] { readFileContent(folder.path(), folder.path() / "pipe", "pipe", 100); }), notFound);
    // The target lies inside the project, yet the link is refused: links have to be resolved
    // before this call, as resolveProjectPath does.
    EXPECT_EQ(errorOf([&] { readFileContent(folder.path(), folder.path() / "link.txt", "link.txt", 100); }), notFound);
    EXPECT_EQ(errorOf([&] { readFileContent(folder.path(), folder.path() / "missing", "missing", 100); }), notFound);
    EXPECT_EQ(errorOf([&] { readFileContent(folder.path(), folder.path() / "sub", "sub", 100); }),
              error(RPCErrorInfo::Code::Invalid, "This is a folder"));
}

TEST(ProjectFiles, ReadRefusesAComponentSwappedForALinkAfterTheCheck)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path() / "app";
    writeFile(root / "src" / "notes.txt", "inside");
    writeFile(folder.path() / "outside" / "notes.txt", "secret");
    // The path has to be resolved before the swap below. It then names a real folder, src, and by
    // the time of the read the same name is a link that leads outside.
    const std::filesystem::path file = resolveProjectPath("src/notes.txt", root);
    std::filesystem::rename(root / "src", root / "src-old");
    std::filesystem::create_directory_symlink(folder.path() / "outside", root / "src");

    EXPECT_EQ(errorOf([&] { readFileContent(root, file, "src/notes.txt", 100); }),
              error(RPCErrorInfo::Code::NotFound, "File not found"));
    // The read also compares the path with the root by itself and does not rely on the caller
    // having resolved it.
    EXPECT_EQ(errorOf([&] { readFileContent(root, folder.path() / "outside" / "notes.txt", "x", 100); }),
              error(RPCErrorInfo::Code::Forbidden, "The path is outside the project folder"));
    // The same file can be read under its new name, so the refusal above came from the link and
    // not from the file.
    EXPECT_EQ(readFileContent(root, resolveProjectPath("src-old/notes.txt", root), "src-old/notes.txt", 100).text,
              "inside");
}

} // namespace ProjectFilesTests
