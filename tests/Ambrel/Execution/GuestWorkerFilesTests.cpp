// The execution component's files_list, files_read and files_search answers, decoded as the host
// decodes them, against the host's own listing, reading and search on the same trees.
#include "GitCommandLine.hpp"
#include "GuestWorkerDriver.hpp"
#include "TestSupport.hpp"

#include "Ambrel/Support/ProjectFileIndex.hpp"
#include "Ambrel/Support/ProjectFiles.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONValue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace GuestWorkerFilesTests {

using AmbrelProtocol::FileContent;
using AmbrelProtocol::FileEntry;
using AmbrelProtocol::FilesListResult;
using AmbrelProtocol::RPCErrorInfo;
using TestSupport::GuestWorkerDriver;
using TestSupport::writeFile;
namespace Support = Ambrel::Support;

namespace {

// Three-byte, two-byte and four-byte characters, so that every cut lands somewhere else.
const std::string mixedText = "a\xE2\x82\xAC" "b\xC3\xA9" "c\xF0\x9F\x98\x80" "d";

// Runs one coroutine to its end on a context of its own and hands back its result. The context is
// run on the calling thread before the future is read, because get() would otherwise wait for work
// that nobody runs. An exception from the coroutine comes out of get(), which is how a test can
// expect the host's RPCErrorInfo here.
template <typename T>
T awaitOn(asio::awaitable<T> work)
{
    asio::io_context context;
    auto done = asio::co_spawn(context, std::move(work), asio::use_future);
    context.run();
    return done.get();
}

// One round of mixedText is 13 bytes (1+3+1+2+1+4+1), so the text is 26000 bytes long, far beyond
// the byte limits of the truncation test.
std::string repeatedText()
{
    std::string text;
    for (int repeat = 0; repeat < 2000; ++repeat)
        text += mixedText;
    return text;
}

// Fills the project that both sides look at. The names mix upper and lower case, numbers of one
// and two digits, an accented letter, hidden files and nested folders, so that a difference in
// ordering or filtering shows in the comparison.
void makeTree(const std::filesystem::path& root)
{
    for (const char* name : {"File10.txt", "file9.txt", "_under.md", "a-b.json", "Zeta", "zeta2", "README.md",
             "\xC3\xA9" "clair.txt", "eclair2.txt", "src/app.ts", "src/lib/x.ts", "src/App/view.swift",
             "node_modules/m.js", ".hidden", ".DS_Store", "build/out.o", "ignored.log", "notes/10.md", "notes/9.md"})
        writeFile(root / name, std::string("text of ") + name + "\n");
    writeFile(root / "src/mixed.txt", repeatedText());
    // The length is given because the text holds NUL bytes, at which a string made from the bare
    // literal would end. Here the 8 bytes before the first NUL are followed by two more.
    writeFile(root / "image.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    writeFile(root / "data.bin", std::string("\x01\x02\0\x03", 4));
    // A lone E9 byte before a newline is not valid UTF-8, so this file cannot be passed on as text
    // unchanged.
    writeFile(root / "latin1.txt", "caf\xE9\n");
    writeFile(root / ".gitignore", "ignored.log\nbuild/\n");
    // Git does not track empty folders, so this one is known from the file system alone.
    std::filesystem::create_directories(root / "empty");
    std::filesystem::create_symlink("README.md", root / "readme-link");
}

// Expects makeTree to have run. The two writes come after the commit, so git reports src/app.ts as
// modified and notes/new.md as untracked; what .gitignore names is left out of the commit.
void makeRepository(const std::filesystem::path& root)
{
    TestSupport::gitText(root, {"init", "-q"});
    TestSupport::gitText(root, {"add", "-A"});
    TestSupport::gitText(root, {"commit", "-qm", "first"});
    writeFile(root / "src/app.ts", "changed\n");
    writeFile(root / "notes/new.md", "untracked\n");
}

// Brings an entry of the host's index into the shape the worker answers in, so both can be
// compared as text. No git status is set, since the index entry is converted from its name, path
// and kind alone.
FileEntry hostSearchEntry(const Support::ProjectFileIndex::Entry& entry)
{
    FileEntry converted;
    converted.name = entry.url.filename().string();
    converted.path = entry.relative;
    converted.isDirectory = entry.isDirectory;
    converted.absolutePath = entry.url.string();
    return converted;
}

// As text, so that a difference shows field by field.
template <typename T>
std::string shown(const T& value)
{
    return AmbrelProtocol::wire(value).document().dump(1);
}

// The call method sets exactly one of the two: the result on success, the error's message
// otherwise.
struct Answer {
    std::optional<nlohmann::json> result;
    std::optional<std::string> error;
};

// The parameter says whether the tree is also a git repository. Every TEST_P below runs for both
// values and compares worker and host on the same tree.
class GuestWorkerFiles : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Links in the path of the temporary folder are resolved first, so that the absolute paths
        // in the answers do not differ merely because one side resolved them.
        root = std::filesystem::canonical(folder.path()) / "project";
        makeTree(root);
        if (GetParam())
            makeRepository(root);
        // Started once the tree is complete. HOME points into the temporary folder, which keeps
        // settings in the user's own home out of the comparison.
        worker = std::make_unique<GuestWorkerDriver>(std::vector<std::string>{"--workspace", "R", root.string(), "L"},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", folder.path().string()}});
    }

    Answer call(const std::string& method, const nlohmann::json& params)
    {
        const nlohmann::json answer = worker->call(method, params);
        if (answer.contains("error"))
            return {std::nullopt, answer["error"]["message"].get<std::string>()};
        return {answer["result"], std::nullopt};
    }

    template <typename T>
    T decoded(const Answer& answer)
    {
        // An ASSERT cannot be used in a function that returns a value, so a refusal is reported
        // with its message and decoding goes on with null.
        EXPECT_TRUE(answer.result) << answer.error.value_or("");
        return AmbrelProtocol::wireDecode<T>(Foundation::JSONValue::fromDocument(answer.result.value_or(nullptr)));
    }

    // Declared before the worker and therefore destroyed after it: the worker is gone before its
    // project folder is removed.
    TestSupport::TemporaryFolder folder;
    std::filesystem::path root;
    std::unique_ptr<GuestWorkerDriver> worker;
};

TEST_P(GuestWorkerFiles, ListsFoldersAsTheHostDoes)
{
    for (const std::string path : {"", "/", "src", "src/", "notes", "empty"}) {
        SCOPED_TRACE(path);
        const auto ours = decoded<FilesListResult>(call("files_list", {{"path", path}}));
        const auto host = awaitOn(Support::listFolder(root, path));
        EXPECT_EQ(shown(ours.entries), shown(host));
    }
    // A missing folder, a file and a link to a file get the same message, so the caller cannot
    // tell these cases apart.
    for (const std::string path : {"missing", "README.md", "readme-link"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(call("files_list", {{"path", path}}).error, "Folder not found");
        EXPECT_THROW(awaitOn(Support::listFolder(root, path)), RPCErrorInfo);
    }
}

TEST_P(GuestWorkerFiles, ReadsFilesAsTheHostDoes)
{
    for (const std::string path : {"README.md", "src/app.ts", "image.png", "data.bin", "latin1.txt", "a-b.json",
             "empty.txt.missing", "src", "Zeta"}) {
        // The limits go to both sides as they are, including the negative one and zero, so the
        // worker has to treat them as readFileContent does.
        for (const std::int64_t maxBytes : {-5LL, 0LL, 3LL, 1'000'000LL, 9'000'000LL}) {
            SCOPED_TRACE(path + " " + std::to_string(maxBytes));
            const Answer ours = call("files_read", {{"path", path}, {"maxBytes", maxBytes}});
            // The host's outcome picks the expectation. If it throws, the worker must have refused
            // with the same message; a successful answer has no error and fails the comparison.
            try {
                const auto file = Support::resolveProjectPath(path, root);
                EXPECT_EQ(shown(decoded<FileContent>(ours)), shown(Support::readFileContent(root, file, path, maxBytes)));
            } catch (const RPCErrorInfo& error) {
                EXPECT_EQ(ours.error, error.message);
            }
        }
    }
}

TEST_P(GuestWorkerFiles, ATruncatedReadNeverSplitsACharacter)
{
    const auto file = root / "src/mixed.txt";
    const std::string whole = repeatedText();
    // The limits 1 to 24 cut at every offset of the 13-byte pattern, inside each of the multi-byte
    // characters too.
    for (std::int64_t maxBytes = 1; maxBytes <= 24; ++maxBytes) {
        SCOPED_TRACE(maxBytes);
        const auto ours = decoded<FileContent>(call("files_read", {{"path", "src/mixed.txt"}, {"maxBytes", maxBytes}}));
        EXPECT_EQ(shown(ours), shown(Support::readFileContent(root, file, "src/mixed.txt", maxBytes)));
        ASSERT_TRUE(ours.text);
        EXPECT_TRUE(ours.truncated);
        EXPECT_EQ(whole.substr(0, ours.text->size()), *ours.text);
        // A UTF-8 character has at most four bytes, so avoiding a split costs at most three. With
        // a limit of 11 the cut falls inside the four-byte character that starts after byte 8; 8
        // bytes remain, and 8 + 4 is above 11. This keeps the worker from returning much less than
        // was asked for.
        EXPECT_GT(ours.text->size() + 4, static_cast<std::size_t>(maxBytes));
    }
}

TEST_P(GuestWorkerFiles, RefusesWhatLeavesTheProject)
{
    // The second path goes into src and then up twice, ending above the project. The link leads to
    // README.md inside the project, and reading through it is refused all the same.
    for (const std::string path : {"../x", "src/../../x", "readme-link"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(call("files_read", {{"path", path}, {"maxBytes", 10}}).error);
    }
    EXPECT_TRUE(call("files_list", {{"path", "../"}}).error);
}

TEST_P(GuestWorkerFiles, SearchesAsTheHostDoes)
{
    // Loaded once for all queries, as nothing changes the tree while they run.
    const auto entries = awaitOn(Support::ProjectFileIndex::load({root}));
    for (const std::string query : {"", "app", "APP", "x", "zeta", "md", "10", "lib", "nothing-matches"}) {
        for (const std::int64_t limit : {0LL, 3LL, 40LL, 100LL}) {
            SCOPED_TRACE(query + " " + std::to_string(limit));
            // The host search gets the bounded limit while the worker is sent the raw one, so the
            // worker has to apply the same bounds itself.
            AmbrelProtocol::FilesSearchParams params{"p", query, limit};
            std::vector<FileEntry> host;
            for (const auto& found : Support::ProjectFileIndex::search(entries, query, params.boundedLimit()))
                host.push_back(hostSearchEntry(found));
            EXPECT_EQ(shown(decoded<FilesListResult>(call("files_search", {{"query", query}, {"limit", limit}})).entries),
                shown(host));
        }
    }
}

// A project in a folder below the top of its repository: git names paths from the top, and a
// change outside the project must not mark the project's folder of the same name.
TEST(GuestWorkerFilesBelowTheTop, MarksAsTheHostDoes)
{
    TestSupport::TemporaryFolder folder;
    const auto top = std::filesystem::canonical(folder.path()) / "repository";
    const auto root = top / "packages" / "app";
    writeFile(root / "tracked.txt", "one");
    writeFile(root / "docs" / "guide.md", "guide");
    writeFile(top / "docs" / "guide.md", "guide");
    TestSupport::gitText(top, {"init", "-q"});
    TestSupport::gitText(top, {"add", "-A"});
    TestSupport::gitText(top, {"commit", "-qm", "first"});
    // Changes after the commit: a modified file and a new one inside the project, and a modified
    // docs/guide.md outside it. The project's own docs folder stays as committed.
    writeFile(root / "tracked.txt", "two");
    writeFile(root / "src" / "new.txt", "");
    writeFile(top / "docs" / "guide.md", "changed");
    GuestWorkerDriver worker({"--workspace", "R", root.string(), "L"},
        {{"PATH", "/usr/bin:/bin"}, {"HOME", folder.path().string()}});

    for (const std::string path : {"", "src"}) {
        SCOPED_TRACE(path);
        const nlohmann::json answer = worker.call("files_list", {{"path", path}});
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        const auto ours = AmbrelProtocol::wireDecode<FilesListResult>(Foundation::JSONValue::fromDocument(answer["result"]));
        EXPECT_EQ(shown(ours.entries), shown(awaitOn(Support::listFolder(root, path))));
        for (const auto& entry : ours.entries)
            EXPECT_EQ(entry.gitStatus, entry.path == "docs" ? std::nullopt
                    : entry.path == "src/new.txt" ? std::optional<std::string>("??")
                                                  : std::optional<std::string>("M"))
                << entry.path;
    }
}

// Gives the two runs of each test the suffix "Git" or "Plain" in place of a number.
INSTANTIATE_TEST_SUITE_P(GitAndPlainTrees, GuestWorkerFiles, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "Git" : "Plain"; });

} // namespace

} // namespace GuestWorkerFilesTests
