/*
 * Checks how a project folder becomes a manifest of digest, size and executable flag per file, and
 * how one file is measured and compared with an earlier state. Where possible, expected values
 * come from sha256sum, find or hand-counted JSON instead of the code under test. The fixture puts
 * a fresh project folder inside a temporary one, so links and decoys can sit beside the project
 * without belonging to it. Tests about changing files use the progress and afterRead callbacks as
 * hooks: these alter files or request a stop at a known point, so no second thread is needed.
 */
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncTestSupport.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <stop_token>
#include <system_error>

namespace ProjectFileStatesTests {

using namespace AmbrelClient;
using namespace ProjectSyncTestSupport;
using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;

namespace {

const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string notCanonical = "Choose a canonical project folder, not a symbolic link.";
const std::string manifestTooLarge =
    "The project manifest exceeds 1 MiB. Select a smaller source folder or reduce deeply nested paths.";
const std::string changedWhileRead = "File changed during scanning. Refresh this file and retry.";

class ProjectFileStatesTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root); }

    // Runs in root, so relative names passed in or printed can be compared directly with manifest
    // keys.
    Platform::ProcessRunResult run(const std::string& program, std::vector<std::string> arguments) const
    {
        return Platform::runProcessToCompletion(
            {.executable = program, .arguments = std::move(arguments), .workingFolder = root});
    }

    // Must stay above root, because members are initialised in order of declaration and root's
    // initialiser calls folder.path().
    TestSupport::TemporaryFolder folder;
    const std::filesystem::path root = folder.path() / "project";
};

void appendTo(const std::filesystem::path& file, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the caller reads on.
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// A missing file gives nullopt, while a refused one throws; tests of refusals therefore go through
// errorOf.
std::optional<SyncFileState> stateOf(const std::filesystem::path& file, bool manual,
    const ProjectFileStates::Reading& reading = {})
{
    return ProjectFileStates::fileState(file, manual, reading);
}

} // namespace

TEST_F(ProjectFileStatesTest, ManifestMatchesSha256sumAndFind)
{
    // 0644 has no execute bit and each of the others has exactly one, for owner, group or others.
    // Looking at the owner's bit alone would misjudge two of the four modes.
    const mode_t modes[] = {0644, 0744, 0654, 0645};
    std::vector<std::string> paths;
    for (int index = 0; index < 200; ++index) {
        const std::string path = "d" + std::to_string(index % 7) + "/f" + std::to_string(index) + ".dat";
        // Sizes run from 0 to 199 * 37 = 7,363 bytes, so an empty file is covered too.
        writeFile(root / path, std::string(static_cast<std::size_t>(index * 37), static_cast<char>('a' + index % 26)));
        std::filesystem::permissions(root / path, static_cast<std::filesystem::perms>(modes[index % 4]));
        paths.push_back(path);
    }

    const SyncManifest manifest = ProjectFileStates::manifest(root);

    ASSERT_EQ(manifest.size(), 200U);
    const auto sums = run("/usr/bin/sha256sum", paths);
    for (const auto line : Foundation::UnicodeText::split(sums.standardOutput, '\n', Foundation::UnicodeText::EmptyPieces::Drop)) {
        // A sha256sum line holds 64 hex digits, two separator characters and then the name, which
        // therefore starts at 66. The names here contain no backslash or line feed, which
        // sha256sum would escape.
        const std::string path(line.substr(66));
        SCOPED_TRACE(path);
        ASSERT_TRUE(manifest.contains(path));
        EXPECT_EQ(manifest.at(path).sha256, line.substr(0, 64));
        EXPECT_EQ(manifest.at(path).size, static_cast<std::int64_t>(std::filesystem::file_size(root / path)));
    }
    // /111 matches if at least one execute bit is set, and %P prints the path without the leading
    // ./ so that it equals a manifest key.
    const auto found = run("/usr/bin/find", {".", "-type", "f", "-perm", "/111", "-printf", "%P\n"});
    std::set<std::string> executables;
    for (const auto line : Foundation::UnicodeText::split(found.standardOutput, '\n', Foundation::UnicodeText::EmptyPieces::Drop))
        executables.emplace(line);
    // Three of the four modes qualify, 200 * 3 / 4 = 150. The fixed count keeps the loop below
    // from agreeing with an empty listing.
    EXPECT_EQ(executables.size(), 150U);
    for (const auto& [path, state] : manifest)
        EXPECT_EQ(state.executable, executables.contains(path)) << path;
}

TEST_F(ProjectFileStatesTest, ReportsHashingAfterTheFirstEvery32ndAndTheLastFile)
{
    // The leading zero makes name order equal index order, so it is known which file each report
    // names.
    for (int index = 0; index < 70; ++index)
        writeFile(root / ("f" + std::string(index < 10 ? "0" : "") + std::to_string(index)), "xy");
    // A file gone between listing and hashing is simply left out.
    const auto removeOne = [&](const ProjectSyncProgress& progress) {
        if (progress.message == "Scan complete")
            std::filesystem::remove(root / "f69");
    };
    std::vector<ProjectSyncProgress> checks;
    const auto manifest = ProjectFileStates::manifest(root, std::nullopt, [&](const ProjectSyncProgress& progress) {
        removeOne(progress);
        if (progress.message.starts_with("Checking files · "))
            checks.push_back(progress);
    });

    EXPECT_EQ(manifest.size(), 69U);
    // Reports come at files 1, 33 and 65, then at the last. Each file has 2 bytes, so file 33
    // brings the total to 66. The removed f69 still counts as the 70th file but adds no bytes,
    // which leaves 69 * 2 = 138.
    EXPECT_EQ(checks, (std::vector<ProjectSyncProgress>{{"Checking files · f00", 1, 70, 2},
                          {"Checking files · f32", 33, 70, 66}, {"Checking files · f64", 65, 70, 130},
                          {"Checking files · f69", 70, 70, 138}}));
}

TEST_F(ProjectFileStatesTest, LimitsTheManifestToOneMebibyteOfJSON)
{
    const SyncFileState empty{emptyDigest, 0, false};
    // What one more file of a name of this length adds to the JSON, its comma included.
    const auto cost = [&](std::size_t length) {
        // A manifest of one file is its entry plus two braces. Taking off 1 leaves the entry plus
        // one byte for the comma.
        return ProjectFileStates::encodedSize({{"d/" + std::string(length, 'n'), empty}}) - 1;
    };
    std::size_t remaining = 1'048'576 - 2 + 1; // Braces, and no comma before the first.
    std::vector<std::size_t> lengths;
    // Names stop at 250 characters because common file systems allow 255 bytes, and the last name
    // still grows by one below. The loop ends with at least one but less than two full entries of
    // space, to be shared by two shorter names.
    while (remaining >= 2 * cost(250)) {
        lengths.push_back(250);
        remaining -= cost(250);
    }
    // Two last names take up exactly what remains.
    const std::size_t rest = remaining - 2 * cost(0);
    // rest can only lie between 138 and 499, so this length is 13 to 250 and the next 125 to 249.
    // Both have room for the index prefix and fit the file system.
    lengths.push_back(std::min<std::size_t>(250, rest - 125));
    lengths.push_back(rest - lengths.back());
    std::string last;
    for (std::size_t index = 0; index < lengths.size(); ++index) {
        const std::string prefix = std::to_string(index) + "-";
        // The prefix keeps names unique and counts towards the length, so the size worked out
        // above still holds.
        last = "d/" + prefix + std::string(lengths[index] - prefix.size(), 'n');
        writeFile(root / last, "");
    }

    const auto manifest = ProjectFileStates::manifest(root);
    EXPECT_EQ(manifest.size(), lengths.size());
    EXPECT_EQ(ProjectFileStates::encodedSize(manifest), 1'048'576U);

    // One more character makes 1,048,577 bytes, the smallest size over the limit.
    std::filesystem::rename(root / last, root / (last + "n"));
    EXPECT_EQ(errorOf([&] { ProjectFileStates::manifest(root); }), invalid(manifestTooLarge));
}

TEST(ProjectFileStatesEncoding, CountsEachSlashTwice)
{
    const SyncFileState state{emptyDigest, 12, true};
    const std::string value = R"({"sha256":")" + emptyDigest + R"(","size":12,"executable":true})";
    EXPECT_EQ(ProjectFileStates::encodedSize({}), 2U);
    // The JSON writes the slash as \/, so the key a/b takes four bytes between its quotes.
    EXPECT_EQ(ProjectFileStates::encodedSize({{"a/b", state}}), std::string(R"({"a\/b":)").size() + value.size() + 1);
    // Each one-letter key takes 4 bytes with its quotes and colon; the rest is two braces and one
    // comma.
    EXPECT_EQ(ProjectFileStates::encodedSize({{"a", state}, {"b", state}}), 2 + 2 * (4 + value.size()) + 1);
}

// The limit is checked against the bound first; a bound below the real size would let a
// manifest over the limit through.
TEST(ProjectFileStatesEncoding, BoundsTheSizeFromAbove)
{
    const SyncFileState plain{emptyDigest, 0, false};
    // Stretches each field: slashes double when escaped, the lowest 64-bit number prints as 20
    // characters, and false is longer than true.
    const SyncFileState largest{std::string(64, '/'), std::numeric_limits<std::int64_t>::min(), false};
    // The names need different kinds of escapes: quotes and backslashes, control characters, the
    // U+2028 line separator, an emoji, and bytes that are not valid UTF-8.
    const std::vector<SyncManifest> manifests{
        {},
        {{"a", plain}},
        {{"d/e/f.txt", largest}},
        {{"quote\"back\\slash", plain}, {"tab\tline\nbell\x07", largest}},
        {{"caf\xC3\xA9/\xE2\x80\xA8/\xF0\x9F\x98\x80", plain}, {"broken\xC3(\xFF", largest}},
    };
    for (const SyncManifest& manifest : manifests)
        EXPECT_GE(ProjectFileStates::encodedSizeBound(manifest), ProjectFileStates::encodedSize(manifest))
            << manifest.size();
}

TEST_F(ProjectFileStatesTest, RefusesRootsThatAreNotCanonicalFolders)
{
    writeFile(root / "a.txt", "a");
    std::filesystem::create_symlink(root, folder.path() / "linked");
    // Appending an empty component adds a trailing slash. Path lookup then follows the link, so an
    // lstat of that spelling would see an ordinary folder.
    for (const auto& candidate : {folder.path() / "linked", folder.path() / "linked" / "", std::filesystem::path("/"),
             root / "a.txt", folder.path() / "missing"}) {
        SCOPED_TRACE(candidate);
        EXPECT_EQ(errorOf([&] { ProjectFileStates::manifest(candidate); }), invalid(notCanonical));
    }
    // A trailing slash on a real folder is accepted; only the one behind a link is refused.
    EXPECT_EQ(ProjectFileStates::manifest(root / "").size(), 1U);
}

TEST_F(ProjectFileStatesTest, StatesFollowTheLimitsOfEachMode)
{
    // 32 * 1,048,576 = 33,554,432, so edge.bin sits exactly on the limit and big.bin one byte past
    // it.
    writeSparseFile(root / "edge.bin", 33'554'432);
    writeSparseFile(root / "big.bin", 33'554'433);
    writeFile(root / "empty", "");
    const std::string tooBig = "File exceeds the 32 MiB automatic transfer limit: big.bin";

    EXPECT_EQ(stateOf(root / "edge.bin", false)->size, 33'554'432);
    EXPECT_EQ(errorOf([&] { stateOf(root / "big.bin", false); }), invalid(tooBig));
    // The size limit comes before the conflict that an unexpected file would otherwise raise.
    EXPECT_EQ(errorOf([&] { ProjectFileStates::checkConflict(std::nullopt, root / "big.bin", false); }), invalid(tooBig));
    EXPECT_EQ(stateOf(root / "big.bin", true)->size, 33'554'433);
    EXPECT_EQ(stateOf(root / "empty", false), (SyncFileState{emptyDigest, 0, false}));
    EXPECT_EQ(stateOf(root / "missing", false), std::nullopt);
}

TEST_F(ProjectFileStatesTest, RefusesFilesThatChangeWhileRead)
{
    // Two reads' worth of data, so the append after the first read happens while the file is still
    // being read.
    writeSparseFile(root / "grows.bin", 2 * ProjectFileStates::readBytes);
    const auto append = [&](std::int64_t read) {
        if (read == static_cast<std::int64_t>(ProjectFileStates::readBytes))
            appendTo(root / "grows.bin", "more");
    };
    EXPECT_EQ(errorOf([&] { stateOf(root / "grows.bin", false, {.afterRead = append}); }), invalid(changedWhileRead));

    // Starts exactly at the limit, so a single added byte gives the message about the limit and
    // not the one about a changed file.
    writeSparseFile(root / "edge.bin", 33'554'432);
    const auto pastLimit = [&](std::int64_t read) {
        if (read == static_cast<std::int64_t>(ProjectFileStates::readBytes))
            appendTo(root / "edge.bin", "x");
    };
    EXPECT_EQ(errorOf([&] { stateOf(root / "edge.bin", false, {.afterRead = pastLimit}); }),
        invalid("File grew beyond the transfer limit."));

    std::stop_source stop;
    // The stop arrives once reading has begun, so a check of the token before the first read would
    // not be enough.
    const auto cancel = [&](std::int64_t) { stop.request_stop(); };
    try {
        stateOf(root / "grows.bin", false, {.stop = stop.get_token(), .afterRead = cancel});
        ADD_FAILURE() << "the read was not cancelled";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ECANCELED);
    }
}

TEST_F(ProjectFileStatesTest, RefusesAnythingButARegularFile)
{
    writeFile(root / "target.txt", "t");
    // The target exists and is a regular file, so the refusal can only concern the link itself.
    std::filesystem::create_symlink("target.txt", root / "link.txt");
    // Opening a pipe for reading blocks by default until a writer appears, so a plain open would
    // hang here instead of failing.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(root / "folder");
    for (const char* name : {"link.txt", "pipe", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { stateOf(root / name, false); }),
            invalid(std::string("Project sync requires a regular file: ") + name));
    }
}

TEST_F(ProjectFileStatesTest, ChecksConflictsByDigestSizeAndExecutableFlag)
{
    writeFile(root / "f.sh", "echo hi\n");
    std::filesystem::permissions(root / "f.sh", static_cast<std::filesystem::perms>(0644));
    const auto seen = stateOf(root / "f.sh", false);
    const auto conflict = invalid("Sync conflict: f.sh changed since the preview. Refresh and resolve before syncing.");

    EXPECT_EQ(errorOf([&] { ProjectFileStates::checkConflict(seen, root / "f.sh", false); }), std::nullopt);
    // nullopt means that the preview saw no file, so one that is there now is a conflict. If it is
    // still absent, as in the last check, there is none.
    EXPECT_EQ(errorOf([&] { ProjectFileStates::checkConflict(std::nullopt, root / "f.sh", false); }), conflict);
    // Only the execute bit changes; digest and size stay equal.
    std::filesystem::permissions(root / "f.sh", static_cast<std::filesystem::perms>(0744));
    EXPECT_EQ(errorOf([&] { ProjectFileStates::checkConflict(seen, root / "f.sh", false); }), conflict);
    std::filesystem::remove(root / "f.sh");
    EXPECT_EQ(errorOf([&] { ProjectFileStates::checkConflict(seen, root / "f.sh", false); }), conflict);
    EXPECT_EQ(errorOf([&] { ProjectFileStates::checkConflict(std::nullopt, root / "f.sh", false); }), std::nullopt);
}

TEST_F(ProjectFileStatesTest, StopsWhenCancelledAfterTheScan)
{
    writeFile(root / "a.txt", "a");
    std::stop_source stop;
    // Stops between listing and hashing, so the hashing stage has to look at the token itself.
    const auto cancelAfterScan = [&](const ProjectSyncProgress& progress) {
        if (progress.message == "Scan complete")
            stop.request_stop();
    };
    try {
        ProjectFileStates::manifest(root, std::nullopt, cancelAfterScan, {.stop = stop.get_token()});
        ADD_FAILURE() << "the manifest was not cancelled";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ECANCELED);
    }
}

TEST_F(ProjectFileStatesTest, HashesAgainAFileRewrittenWithItsOldSizeAndTimes)
{
    const std::filesystem::path file = root / "a.txt";
    writeFile(file, "first");
    // Lets the clock behind file times move on; a rewrite within the same tick could carry the
    // same change time and look untouched.
    waitForTheFileClock(root);
    const SyncFileState first = ProjectFileStates::manifest(root).at("a.txt");
    EXPECT_EQ(first, stateOf(file, false));
    struct stat kept {};
    ASSERT_EQ(::stat(file.c_str(), &kept), 0);
    // Same size, and the modification time put back: only the change time tells.
    writeFile(file, "other");
    // utimensat sets access and modification times only. The kernel stamps the change time itself,
    // so that one cannot be put back.
    const timespec times[2] = {kept.st_atim, kept.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const SyncFileState second = ProjectFileStates::manifest(root).at("a.txt");
    EXPECT_EQ(second, stateOf(file, false));
    EXPECT_NE(second, first);
}

TEST_F(ProjectFileStatesTest, RefusesAListedPathThatNowLeadsThroughALink)
{
    writeFile(root / "sub/a.txt", "a");
    // The decoy has the same relative name, so following the swapped link would find a readable
    // file and hash content from outside the project.
    writeFile(folder.path() / "elsewhere/a.txt", "secret");
    const auto swapFolder = [&](const ProjectSyncProgress& progress) {
        if (progress.message != "Scan complete")
            return;
        std::filesystem::remove_all(root / "sub");
        std::filesystem::create_symlink(folder.path() / "elsewhere", root / "sub");
    };
    EXPECT_EQ(errorOf([&] { ProjectFileStates::manifest(root, std::nullopt, swapFolder); }),
        forbidden("Project sync refuses symbolic links: sub/a.txt"));
}

} // namespace ProjectFileStatesTests
