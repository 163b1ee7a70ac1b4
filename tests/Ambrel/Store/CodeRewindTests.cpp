/*
 * Rewinds projects to earlier snapshots and checks both the files on disk and the backup made
 * beforehand. A test takes a snapshot, changes the project and calls rewind(), which gives the
 * place of the backup, or nothing when the project already matches the target. The backup is a
 * commit under refs/ambrel/backups and is read back with git, through historyGit() for the history
 * form. Refusals come as thrown RPCErrorInfo values, which refusal() catches and returns.
 */
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Store/CodeRewind.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include "GitProject.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace CodeRewindTests {

using namespace Ambrel::Store;
using AmbrelProtocol::RPCErrorInfo;
namespace fs = std::filesystem;

namespace {

// A failed snapshot becomes an empty string and does not stop the test at this point.
std::string snapshot(const GitProject& project, bool history = true)
{
    return TestSupport::runToEnd(takeCodeSnapshot(project.root(), history)).value_or("");
}

// No form is passed, since the target's id already tells it. The result is "<repository> :: <ref>"
// for a history snapshot and the ref alone for a project one.
std::optional<std::string> rewind(const GitProject& project, const std::string& target)
{
    return TestSupport::runToEnd(rewindCode(project.root(), target));
}

RPCErrorInfo refusal(const GitProject& project, const std::string& target)
{
    try {
        rewind(project, target);
    } catch (const RPCErrorInfo& error) {
        return error;
    }
    // Reached only when nothing was thrown. Exceptions of another type are not caught here and
    // pass on to the caller.
    ADD_FAILURE() << "the rewind went through";
    return {};
}

std::string historyGit(const GitProject& project, const std::string& arguments)
{
    // The arguments reach the shell as they are, so a caller can add a pipe or must quote special
    // characters itself.
    return project.shell("git --git-dir='" + codeHistoryRepository(project.root()).string() + "' " + arguments);
}

bool noIndexFilesLeft()
{
    return fs::is_empty(Ambrel::Support::appDataDirectory("tmp"));
}

// Compared with the whole message, so a change of wording in the rewind code has to be made here
// too.
const std::string refusesLinks = "Code rewind refuses symlinks and directory replacements. No files were restored.";

} // namespace

TEST(CodeRewind, RestoresAfterBackingUp)
{
    GitProject project;
    project.write("a.txt", "alpha\n");
    project.write("sub/b.txt", "beta\n");
    const std::string first = snapshot(project);
    project.write("a.txt", "changed\n");
    fs::remove_all(project.root() / "sub");
    project.write("c.txt", "created\n");
    // This snapshot holds the same state that the rewind backs up, but it does not replace the
    // backup: a backup ref must still appear below.
    snapshot(project);

    const std::optional<std::string> location = rewind(project, first);
    ASSERT_TRUE(location);
    const std::string prefix = codeHistoryRepository(project.root()).string() + " :: refs/ambrel/backups/";
    ASSERT_TRUE(location->starts_with(prefix)) << *location;
    EXPECT_TRUE(Foundation::isUUIDText(location->substr(prefix.size())));
    // The comparison covers all three kinds of change: a.txt gets its old content, the removed
    // folder comes back with its file, and c.txt, unknown to the target, is gone.
    EXPECT_EQ(project.files(), (std::map<std::string, std::string>{
                                   {"a.txt", "alpha\n"}, {"sub", "<folder>"}, {"sub/b.txt", "beta\n"}}));

    // Cuts off the repository's path, because git takes only the ref.
    const std::string ref = location->substr(location->find("refs/"));
    const std::string commit = historyGit(project, "cat-file -p " + ref);
    // A backup has no parent, so it stands apart from any branch or earlier backup.
    EXPECT_EQ(commit.find("parent "), std::string::npos) << commit;
    EXPECT_NE(commit.find("\nauthor Ambrel <ambrel@localhost> "), std::string::npos) << commit;
    EXPECT_NE(commit.find("\ncommitter Ambrel <ambrel@localhost> "), std::string::npos) << commit;
    // In the raw commit an empty line separates the headers from the message, hence the two line
    // feeds before the text.
    EXPECT_TRUE(commit.ends_with("\n\nAmbrel: before rewind\n")) << commit;
    EXPECT_EQ(historyGit(project, "show " + ref + ":c.txt"), "created\n");
    EXPECT_EQ(historyGit(project, "show " + ref + ":a.txt"), "changed\n");
    EXPECT_TRUE(noIndexFilesLeft());
}

TEST(CodeRewind, CurrentStateNeedsNoBackup)
{
    GitProject project;
    project.write("a.txt", "alpha\n");
    const std::string current = snapshot(project);
    // The files equal the target, so there is nothing to save and no location to report.
    EXPECT_EQ(rewind(project, current), std::nullopt);
    EXPECT_EQ(historyGit(project, "for-each-ref refs/ambrel/backups"), "");
}

TEST(CodeRewind, ProjectFormKeepsTheBackupInTheProject)
{
    GitProject project;
    project.write("a.txt", "alpha\n");
    project.shell("git init -q && git add a.txt && git -c user.name=t -c user.email=t@t commit -q -m start");
    const std::string first = snapshot(project, false);
    project.write("a.txt", "changed\n");
    const std::optional<std::string> location = rewind(project, first);
    // The ref comes without a repository path, because the backup lies in the project itself.
    ASSERT_TRUE(location && location->starts_with("refs/ambrel/backups/")) << location.value_or("none");
    EXPECT_EQ(project.read("a.txt"), "alpha\n");
    EXPECT_EQ(project.shell("git show " + *location + ":a.txt"), "changed\n");
    // The output is empty only if the file, the index and the last commit all hold "alpha"; a
    // rewind that had staged its backup would show a change here.
    EXPECT_EQ(project.shell("git status --porcelain"), "") << "the project's index stays as it was";
}

TEST(CodeRewind, RefusesLinksAndFolderReplacementsUntouched)
{
    // `before` prepares the state that the snapshot records and `after` the state that the rewind
    // meets; `message` is the expected refusal.
    struct Case {
        const char* name;
        std::function<void(const GitProject&)> before;
        std::function<void(const GitProject&)> after;
        std::string message;
    };
    // The first case fails on what the target contains, the other two on what now stands in the
    // project, so their messages differ.
    const Case cases[] = {
        {"target holds a link",
            [](const GitProject& p) { fs::create_symlink("a.txt", p.root() / "link"); },
            [](const GitProject& p) { fs::remove(p.root() / "link"); },
            "Code rewind does not restore symlinks or submodules."},
        {"changed path now behind a link",
            [](const GitProject& p) { p.write("dir/x.txt", "x\n"); },
            [](const GitProject& p) {
                fs::remove_all(p.root() / "dir");
                fs::create_directories(p.outside() / "elsewhere");
                std::ofstream(p.outside() / "elsewhere" / "x.txt") << "other\n";
                // Writing to dir/x.txt would now follow the link and change a file outside the
                // project.
                fs::create_directory_symlink(p.outside() / "elsewhere", p.root() / "dir");
            },
            refusesLinks},
        {"folder where the target had a file",
            [](const GitProject& p) { p.write("f", "file\n"); },
            [](const GitProject& p) {
                fs::remove(p.root() / "f");
                p.write("f/inner.txt", "inner\n");
            },
            refusesLinks},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        GitProject project;
        project.write("a.txt", "alpha\n");
        testCase.before(project);
        const std::string target = snapshot(project);
        testCase.after(project);
        // A plain change that could be restored is added to each case. If the rewind wrote files
        // before its checks were done, a.txt would be back to "alpha" and the comparison of files
        // would fail.
        project.write("a.txt", "changed\n");
        const auto files = project.files();
        EXPECT_EQ(refusal(project, target), RPCErrorInfo(RPCErrorInfo::Code::Invalid, testCase.message));
        EXPECT_EQ(project.files(), files);
        // The refusal comes before the backup too, so no ref is left behind.
        EXPECT_EQ(historyGit(project, "for-each-ref refs/ambrel/backups"), "");
    }
}

TEST(CodeRewind, FileWhereTheTargetHadAFolderNamesTheBackup)
{
    GitProject project;
    project.write("x/f.txt", "in folder\n");
    const std::string target = snapshot(project);
    fs::remove_all(project.root() / "x");
    project.write("x", "now a file\n");
    // Unlike a folder in place of a file, this case gets past the first checks: the backup is made
    // and the restore fails afterwards. The error must therefore name the backup.
    const RPCErrorInfo error = refusal(project, target);
    EXPECT_EQ(error.code, RPCErrorInfo::Code::InternalError);
    const std::string prefix = "Source restore did not finish. Current files backed up at "
        + codeHistoryRepository(project.root()).string() + " :: refs/ambrel/backups/";
    EXPECT_TRUE(error.message.starts_with(prefix)) << error.message;
    EXPECT_EQ(project.read("x"), "now a file\n");
    // The ref is the last thing in the message, so the rest of the text from "refs/" on can go to
    // git unchanged.
    EXPECT_EQ(historyGit(project, "show " + error.message.substr(error.message.find("refs/")) + ":x"), "now a file\n");
    EXPECT_TRUE(noIndexFilesLeft());
}

TEST(CodeRewind, RewindsOfOneProjectRunOneAfterTheOther)
{
    GitProject project;
    for (int file = 0; file < 20; ++file)
        project.write("f" + std::to_string(file) + ".txt", "first\n");
    const std::string target = snapshot(project);
    for (int file = 0; file < 20; ++file)
        project.write("f" + std::to_string(file) + ".txt", "second\n");

    using namespace boost::asio::experimental::awaitable_operators;
    // Both rewinds are started together on four threads, so only the code under test can put them
    // in order.
    const auto [one, two] = TestSupport::runOnThreads(4, [&](const boost::asio::any_io_executor&) {
        return rewindCode(project.root(), target) && rewindCode(project.root(), target);
    });
    // The second starts from the first one's result, so it finds nothing to do.
    EXPECT_NE(one.has_value(), two.has_value());
    EXPECT_EQ(project.read("f7.txt"), "first\n");
    EXPECT_EQ(historyGit(project, "for-each-ref refs/ambrel/backups | wc -l"), "1\n");
}

} // namespace CodeRewindTests
