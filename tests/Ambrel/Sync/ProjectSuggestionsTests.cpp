#include "Ambrel/Sync/ProjectSuggestions.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using Ambrel::Sync::ProjectSuggestions::Folder;
using Ambrel::Sync::ProjectSuggestions::recentFolders;
using TestSupport::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr double start = 1'700'000'000;

// A home folder of its own with Claude Code's projects folder in it.
class ClaudeHome {
public:
    const fs::path& path() const { return folder_.path(); }

    // A conversation log of a Claude Code project, last written `minutes` after the start.
    fs::path log(const std::string& project, const std::string& name, const std::string& content, int minutes)
    {
        const fs::path file = projects() / project / name;
        writeFile(file, content);
        touch(file, minutes);
        return file;
    }

    // A log naming `folder` as its working folder, the way Claude Code writes it.
    fs::path logNaming(const std::string& project, const std::string& folder, int minutes)
    {
        return log(project, "s.jsonl",
            R"({"type":"user","cwd":")" + folder + R"(","sessionId":"s"})" + "\n", minutes);
    }

    // A folder under home that exists.
    std::string folder(const std::string& relative)
    {
        fs::create_directories(path() / relative);
        return (path() / relative).string();
    }

    fs::path projects() const { return path() / ".claude" / "projects"; }

    static void touch(const fs::path& file, int minutes)
    {
        const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(start + minutes * 60));
        fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(since)));
    }

    static Foundation::Date at(int minutes) { return Foundation::Date{start + minutes * 60}; }

private:
    TestSupport::TemporaryFolder folder_;
    TestSupport::ScopedEnvironment home_{"HOME", folder_.path().string()};
};

} // namespace

TEST(ProjectSuggestions, NewestSuitableFoldersLatestFirstUpToTheLimit)
{
    ClaudeHome home;
    std::vector<Folder> all;
    for (int index = 1; index <= 6; ++index) {
        const std::string folder = home.folder("code/p" + std::to_string(index));
        home.logNaming("-code-p" + std::to_string(index), folder, index);
        all.insert(all.begin(), Folder{folder, ClaudeHome::at(index)});
    }

    EXPECT_EQ(recentFolders({}, 4), std::vector<Folder>(all.begin(), all.begin() + 4));
    EXPECT_EQ(recentFolders({}, 10), all);
    EXPECT_TRUE(recentFolders({}, 0).empty());
    EXPECT_EQ(recentFolders({all[0].id(), all[2].id()}, 2), (std::vector<Folder>{all[1], all[3]}));
    EXPECT_EQ(all[0].id(), (home.path() / "code" / "p6").string());
}

TEST(ProjectSuggestions, ReadsOnlyTheUnspacedFieldAtTheHeadOfTheNewestLog)
{
    ClaudeHome home;
    // An older log names a folder, the newest does not: nothing.
    home.logNaming("older-only", home.folder("a"), 1);
    home.log("older-only", "new.jsonl", "{\"type\":\"summary\"}\n", 2);
    // Written with a space after the colon.
    home.log("spaced", "s.jsonl", "{\"cwd\": \"" + home.folder("b") + "\"}\n", 3);
    // The extension compares with its case.
    home.log("upper", "s.JSONL", "{\"cwd\":\"" + home.folder("c") + "\"}\n", 4);
    // 512 KiB that end inside a two-byte character.
    std::string cut = "{\"cwd\":\"" + home.folder("d") + "\"}\n";
    cut += std::string(524'287 - cut.size(), ' ') + "\xc3\xa9\n";
    home.log("cut", "s.jsonl", cut, 5);
    // The newest log is a pipe, which no one writes: passed over at once.
    home.logNaming("pipe", home.folder("f"), 6);
    const fs::path pipe = home.projects() / "pipe" / "t.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ClaudeHome::touch(pipe, 7);
    // Escapes are not decoded: the value ends at the escaped quote, with its backslash.
    const std::string escaped = home.folder("e\\");
    home.log("escaped", "s.jsonl", "{\"cwd\":\"" + escaped + "\"x\"}\n", 8);
    // An empty value is passed over for the next field.
    home.log("empty", "s.jsonl", "{\"cwd\":\"\"}\n{\"cwd\":\"" + home.folder("g") + "\"}\n", 9);

    EXPECT_EQ(recentFolders({}, 10),
        (std::vector<Folder>{{home.path() / "g", ClaudeHome::at(9)}, {escaped, ClaudeHome::at(8)}}));
}

TEST(ProjectSuggestions, KeepsDirectoriesBelowHomeNormalisedOnce)
{
    ClaudeHome home;
    TestSupport::TemporaryFolder outside;
    home.logNaming("home", home.path().string(), 1);
    home.logNaming("outside", outside.path().string(), 2);
    home.logNaming("library", home.folder("Library/x"), 3);
    home.logNaming("missing", (home.path() / "gone").string(), 4);
    writeFile(home.path() / "notes.txt");
    home.logNaming("file", (home.path() / "notes.txt").string(), 5);
    home.logNaming("relative", "code/c", 6);
    home.folder("code/c");
    // One folder named by two projects, once with "." and "..": one record, the later date.
    home.logNaming("dotted", home.path().string() + "/code/./b/../c/", 9);
    home.logNaming("plain", home.path().string() + "/code/c", 7);
    // Another pair where the later date comes first and stays.
    home.logNaming("first", home.folder("d"), 8);
    home.logNaming("second", home.path().string() + "/d/.", 2);

    EXPECT_EQ(recentFolders({}, 10), (std::vector<Folder>{{home.path() / "code" / "c", ClaudeHome::at(9)},
                                         {home.path() / "d", ClaudeHome::at(8)}}));
}

TEST(ProjectSuggestions, NothingWithoutClaudeCodesProjectsFolder)
{
    TestSupport::TemporaryFolder home;
    TestSupport::ScopedEnvironment environment("HOME", home.path().string());
    EXPECT_TRUE(recentFolders({}, 4).empty());
}
