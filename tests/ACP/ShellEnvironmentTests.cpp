/*
 * Checks how the environment for agent programs is built: choosing a login shell, running it,
 * parsing what it prints, adding tool folders to PATH and looking programs up there. The parsing
 * and PATH tests call static functions on literal environments, while the login tests run real or
 * fixture shells against a temporary home folder. A ShellEnvironment object keeps the result of
 * its first login until invalidate is called, and overrides are laid over that stored result.
 * Expected PATH lists take in the system folders of the test machine, so the tests hold with or
 * without them.
 */
#include "ACP/ShellEnvironment.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace ShellEnvironmentTests {

using namespace ACP;
using Environment = ShellEnvironment::Environment;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, because an output stream does not. The unnamed stream is
// closed at the end of its statement, so the content is on disk before the mode changes or a shell
// runs the file.
void writeFile(const fs::path& path, const std::string& content, bool executable = false)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (executable)
        ::chmod(path.c_str(), 0755);
}

// Lays out a version the way nvm does. With executable false the node file exists but cannot be
// run, which is how a test makes a version that has to be skipped.
void installNode(const fs::path& root, const std::string& version, bool executable = true)
{
    writeFile(root / "versions/node" / version / "bin/node", "#!/bin/sh\n", executable);
}

// AMBREL_APP_ONLY marks the app's own process environment: a result that contains it came from the
// fallback, and one without it came from the shell. The empty passwordShell leaves SHELL as the
// one configured choice.
ShellEnvironment::Host hostWithShell(const fs::path& home, const std::string& shell)
{
    return {
        .processEnvironment = {{"HOME", home.string()}, {"SHELL", shell}, {"PATH", "/usr/bin:/bin"}, {"USER", "tester"},
            {"AMBREL_APP_ONLY", "1"}},
        .userHome = home,
        .passwordShell = "",
    };
}

// Splits PATH at colons and keeps empty entries, so a stray "::" in a result shows up as a
// difference. For "/a::/b" the starts are 0, 3 and 4, giving "/a", "" and "/b". The loop condition
// uses <= so that an empty PATH yields one empty entry and a trailing colon yields a last empty
// one. A missing PATH makes at throw.
std::vector<std::string> pathEntries(const Environment& environment)
{
    std::vector<std::string> entries;
    std::string path = environment.at("PATH");
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find(':', start), path.size());
        entries.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// The system folders the folder step appends when they exist.
std::vector<std::string> existingSystemFolders()
{
    std::vector<std::string> folders;
    // The order matters, since callers append these to an expected list that is compared entry by
    // entry.
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"}) {
        if (fs::exists(folder))
            folders.emplace_back(folder);
    }
    return folders;
}

} // namespace

// Covers the text format: everything before the first marker is ignored, and what follows is a run
// of NUL-terminated NAME=value pieces.
TEST(ShellEnvironment, ParsesShellOutput)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string output;
        std::optional<Environment> expected;
    };
    // The s suffix is needed because the texts contain NUL bytes; a plain literal converted to
    // std::string would stop at the first one. A piece splits at its first equals sign, so "A=b=c"
    // gives the value "b=c", and "junk", which has none, is dropped. An empty PATH still counts as
    // a PATH, whereas a missing one makes the whole result nullopt.
    const Case cases[] = {
        {"banner before the marker", "Welcome\n__AMBREL_ENV_BEGIN__PATH=/x\0HOME=/h\0"s, Environment{{"PATH", "/x"}, {"HOME", "/h"}}},
        {"second marker is content", "__AMBREL_ENV_BEGIN__PATH=/x\0A=__AMBREL_ENV_BEGIN__\0"s,
         Environment{{"PATH", "/x"}, {"A", "__AMBREL_ENV_BEGIN__"}}},
        {"equals in value, empty name, no equals", "__AMBREL_ENV_BEGIN__PATH=\0A=b=c\0=x\0junk\0\0"s,
         Environment{{"PATH", ""}, {"A", "b=c"}, {"", "x"}}},
        {"later piece wins, invalid UTF-8 repaired", "__AMBREL_ENV_BEGIN__PATH=/a\0PATH=/b\0V=\xff!\0"s,
         Environment{{"PATH", "/b"}, {"V", "\xEF\xBF\xBD!"}}},
        {"bookkeeping removed", "__AMBREL_ENV_BEGIN__PATH=/x\0SHLVL=2\0_=/usr/bin/env\0OLDPWD=/\0PWD=/t\0TERM_SESSION_ID=9\0TERM=dumb\0"s,
         Environment{{"PATH", "/x"}, {"TERM", "dumb"}}},
        {"no PATH", "__AMBREL_ENV_BEGIN__HOME=/h\0"s, std::nullopt},
        {"no marker", "PATH=/x\0"s, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ShellEnvironment::parseShellOutput(testCase.output), testCase.expected);
    }
}

// SHELL is tried first, then the password entry's shell, then /bin/sh. A candidate is passed over
// when it is empty, relative or names no existing program.
TEST(ShellEnvironment, ChoosesAUsableShell)
{
    struct Case {
        const char* name;
        std::optional<std::string> shellVariable;
        std::string passwordShell;
        std::string expected;
    };
    // The rows that expect zsh or bash need those programs at these paths on the test machine,
    // because candidates are checked on disk.
    const Case cases[] = {
        {"$SHELL", "/usr/bin/zsh", "/bin/bash", "/usr/bin/zsh"},
        {"empty $SHELL", "", "/bin/bash", "/bin/bash"},
        {"missing $SHELL program", "/nonexistent/zsh", "", "/bin/sh"},
        {"no $SHELL", std::nullopt, "/usr/bin/zsh", "/usr/bin/zsh"},
        {"relative $SHELL", "bash", "/nonexistent", "/bin/sh"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ShellEnvironment::Host host{.processEnvironment = {}, .userHome = "/tmp", .passwordShell = testCase.passwordShell};
        // Absent and empty are separate cases, so the variable is set only when the row holds a
        // value.
        if (testCase.shellVariable)
            host.processEnvironment["SHELL"] = *testCase.shellVariable;
        EXPECT_EQ(ShellEnvironment(host).loginShell(), testCase.expected);
    }
}

// Runs the installed shells with real startup files and checks both what survives from them and
// where the nvm folders land in PATH.
TEST(ShellEnvironment, CapturesWhatRealLoginShellsExport)
{
    for (const std::string shell : {"/bin/bash", "/usr/bin/zsh"}) {
        SCOPED_TRACE(shell);
        if (::access(shell.c_str(), X_OK) != 0)
            GTEST_SKIP() << shell << " is not installed";
        TestSupport::TemporaryFolder home;
        // Each part of the script provokes something: the banner lands ahead of the marker, the
        // two cd commands change PWD and OLDPWD, and TERM_SESSION_ID has to be filtered out
        // although the user's file exports it.
        const std::string startup = "echo banner\nexport AMBREL_FROM_RC=\"$0\"\nexport TERM_SESSION_ID=abc\n"
                                    "cd / && cd /tmp\n";
        // Both files get the same script, since bash reads .bash_profile and zsh reads .zshrc.
        writeFile(home.path() / ".bash_profile", startup);
        writeFile(home.path() / ".zshrc", startup);
        const fs::path nvm = home.path() / ".nvm";
        for (const char* version : {"v18.20.4", "v22.9.1", "v22.10.0"})
            installNode(nvm, version);
        // The trailing newline is what an alias file normally ends with, and it must not spoil the
        // match with v18.20.4.
        writeFile(nvm / "alias/default", "18\n");

        ShellEnvironment environment(hostWithShell(home.path(), shell));
        const Environment result = environment.login(std::chrono::seconds(30));
        EXPECT_NE(result.count("AMBREL_FROM_RC"), 0u);
        // The variable is in the host's process environment, so its absence shows that the app's
        // own variables are not handed on when the shell answers.
        EXPECT_EQ(result.count("AMBREL_APP_ONLY"), 0u);
        EXPECT_EQ(result.at("SHELL"), shell);
        for (const char* removed : {"SHLVL", "_", "OLDPWD", "PWD", "TERM_SESSION_ID"})
            EXPECT_EQ(result.count(removed), 0u) << removed;

        const auto entries = pathEntries(result);
        const auto first = std::find(entries.begin(), entries.end(), (nvm / "versions/node/v18.20.4/bin").string());
        ASSERT_NE(first, entries.end()) << result.at("PATH");
        // Guards first[1] and first[2] below: three entries must remain counting from the default
        // version's own.
        ASSERT_GE(entries.end() - first, 3);
        // After the default come the others from newest to oldest, compared as numbers: 22.10 is
        // above 22.9, though as text it would sort below.
        EXPECT_EQ(first[1], (nvm / "versions/node/v22.10.0/bin").string());
        EXPECT_EQ(first[2], (nvm / "versions/node/v22.9.1/bin").string());
        EXPECT_NE(first, entries.begin()) << "the shell's own folders come first";
    }
}

// When the shell gives no answer within the time limit, login returns the process environment with
// a fixed list of tool folders put before its PATH.
TEST(ShellEnvironment, FallsBackWhenTheShellHangs)
{
    TestSupport::TemporaryFolder home;
    ShellEnvironment environment(hostWithShell(home.path(), TestSupport::fixturePath("hanging-shell.sh").string()));
    const Environment result = environment.login(std::chrono::milliseconds(300));
    EXPECT_EQ(result.at("AMBREL_APP_ONLY"), "1");
    const std::string home_ = home.path().string();
    // rfind with position 0 yields 0 exactly when the text starts with the given prefix. Only the
    // start is compared, so entries may follow. The home folders are listed although this test
    // creates none of them, so the fallback does not depend on their existence.
    EXPECT_EQ(result.at("PATH").rfind("/opt/homebrew/bin:/usr/local/bin:" + home_ + "/.local/bin:" + home_
                  + "/.volta/bin:" + home_ + "/.bun/bin:" + home_ + "/.cargo/bin:/usr/bin:/bin",
                  0),
        0u)
        << result.at("PATH");
}

// The fixture shell leaves one "run" line in the home folder for each start, which makes the
// caching visible: two logins leave one line, and a login after invalidate adds the second.
TEST(ShellEnvironment, RunsTheShellOnceUntilInvalidated)
{
    TestSupport::TemporaryFolder home;
    ShellEnvironment environment(hostWithShell(home.path(), TestSupport::fixturePath("counting-shell.sh").string()));
    const fs::path runs = home.path() / "shell-runs";
    const Environment first = environment.login(std::chrono::seconds(30));
    EXPECT_EQ(first.at("HOME"), home.path().string());
    // The host sets no TERM, so this value is supplied on the way to the shell or by it.
    EXPECT_EQ(first.at("TERM"), "xterm-256color");
    EXPECT_EQ(environment.login(std::chrono::seconds(30)), first);
    EXPECT_EQ(TestSupport::readFile(runs), "run\n");
    environment.invalidate();
    environment.login(std::chrono::seconds(30));
    EXPECT_EQ(TestSupport::readFile(runs), "run\nrun\n");
}

// Overrides take effect on the next login without invalidate, outlive an invalidate, and vanish
// without trace once replaced by an empty map.
TEST(ShellEnvironment, OverridesApplyToTheCachedEnvironmentUntilCleared)
{
    TestSupport::TemporaryFolder home;
    ShellEnvironment environment(hostWithShell(home.path(), TestSupport::fixturePath("counting-shell.sh").string()));
    const Environment plain = environment.login(std::chrono::seconds(30));
    environment.setOverrides({{"DISPLAY", ":7"}, {"XAUTHORITY", "/run/cookie"}});
    // Comparing with the plain result plus two entries also proves that the overrides disturb
    // nothing else.
    Environment expected = plain;
    expected["DISPLAY"] = ":7";
    expected["XAUTHORITY"] = "/run/cookie";
    EXPECT_EQ(environment.login(std::chrono::seconds(30)), expected);
    environment.invalidate();
    EXPECT_EQ(environment.login(std::chrono::seconds(30)).at("DISPLAY"), ":7");
    environment.setOverrides({});
    // Equality with the first result shows that the overrides were not mixed into the stored
    // environment.
    EXPECT_EQ(environment.login(std::chrono::seconds(30)), plain);
}

// The version the default alias leads to goes first and the rest follow from newest to oldest. An
// alias that leads nowhere leaves plain newest-first order.
TEST(ShellEnvironment, OrdersNodeVersionsByTheDefaultAlias)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> aliases;
        std::vector<std::string> expectedVersions;
    };
    const Case cases[] = {
        {"default 18", {{"default", "18"}}, {"v18.20.4", "v22.10.0", "v22.9.1", "v20.18.0"}},
        {"default 22", {{"default", "v22"}}, {"v22.10.0", "v22.9.1", "v20.18.0", "v18.20.4"}},
        {"no alias", {}, {"v22.10.0", "v22.9.1", "v20.18.0", "v18.20.4"}},
        {"lts chain", {{"default", "lts/*"}, {"lts/*", "lts/iron"}, {"lts/iron", " v20.18.0\n"}},
         {"v20.18.0", "v22.10.0", "v22.9.1", "v18.20.4"}},
        {"alias loop", {{"default", "a"}, {"a", "default"}}, {"v22.10.0", "v22.9.1", "v20.18.0", "v18.20.4"}},
        {"20.1 is not 20.10", {{"default", "22.1"}}, {"v22.10.0", "v22.9.1", "v20.18.0", "v18.20.4"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryFolder home;
        const fs::path nvm = home.path() / ".nvm";
        // Installed out of order, so the expected order cannot come from the order of creation.
        for (const char* version : {"v18.20.4", "v22.9.1", "v22.10.0", "v20.18.0"})
            installNode(nvm, version);
        // This and the next two installs must not show up in PATH: a name with two numbers, a name
        // without the leading v, and a version whose node is not executable.
        installNode(nvm, "v20.1");
        installNode(nvm, "20.1.0");
        installNode(nvm, "v23.0.0", false);
        for (const auto& [name, target] : testCase.aliases)
            writeFile(nvm / "alias" / name, target);

        const Environment environment{{"PATH", "/usr/bin::/bin:/usr/bin"}, {"NVM_DIR", nvm.string()}};
        // The empty entry of the given PATH is gone, but the second /usr/bin stays: existing
        // entries are not deduplicated.
        std::vector<std::string> expected{"/usr/bin", "/bin", "/usr/bin"};
        for (const auto& version : testCase.expectedVersions)
            expected.push_back((nvm / "versions/node" / version / "bin").string());
        for (const auto& folder : existingSystemFolders())
            expected.push_back(folder);
        EXPECT_EQ(pathEntries(ShellEnvironment::addingToolPaths(environment, home.path())), expected);
    }
}

// Covers the folders that are added when they exist: the npm prefix's bin first, then
// .npm-global/bin, then .local/bin, and the system folders last.
TEST(ShellEnvironment, AddsNpmPrefixAndHomeToolFolders)
{
    TestSupport::TemporaryFolder home;
    const fs::path prefix = home.path() / "npm-prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(home.path() / ".local/bin");
    fs::create_directories(home.path() / ".npm-global/bin");
    const std::string local = (home.path() / ".local/bin").string();

    struct Case {
        const char* name;
        Environment environment;
        std::vector<std::string> expected;
    };
    std::vector<std::string> homeFolders{(home.path() / ".npm-global/bin").string()};
    std::vector<std::string> withoutPrefix{local};
    // Gives .npm-global/bin before .local/bin; withPrefix then puts the npm prefix's bin in front
    // of both.
    withoutPrefix.insert(withoutPrefix.begin(), homeFolders.begin(), homeFolders.end());
    std::vector<std::string> withPrefix = withoutPrefix;
    withPrefix.insert(withPrefix.begin(), (prefix / "bin").string());
    // In the second row the upper-case variable wins even though its relative value is unusable,
    // so no prefix folder is added at all. In the last row .local/bin is already in PATH, so it
    // keeps its place and is not appended again.
    const Case cases[] = {
        {"lower-case prefix", {{"npm_config_prefix", prefix.string()}}, withPrefix},
        {"relative upper-case prefix hides the other",
         {{"NPM_CONFIG_PREFIX", "npm-prefix"}, {"npm_config_prefix", prefix.string()}}, withoutPrefix},
        {"folder already listed", {{"PATH", local}}, {local, homeFolders[0]}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto expected = testCase.expected;
        for (const auto& folder : existingSystemFolders())
            expected.push_back(folder);
        EXPECT_EQ(pathEntries(ShellEnvironment::addingToolPaths(testCase.environment, home.path())), expected);
    }
    // PATH is present in the result even if the input had none and the home folder does not exist.
    EXPECT_EQ(ShellEnvironment::addingToolPaths({}, "/nonexistent-home").count("PATH"), 1u);
}

// Lookup takes the first PATH folder holding an executable regular file of that name and moves on
// past anything else.
TEST(ShellEnvironment, FindsExecutablesLikeAShell)
{
    TestSupport::TemporaryFolder folder;
    for (const char* name : {"a/tool", "b/tool", "b/other"})
        writeFile(folder.path() / name, "#!/bin/sh\n", true);
    writeFile(folder.path() / "a/other", "not executable");
    // A folder is searchable, so access(X_OK) passes for it; a shell skips it all the same.
    std::filesystem::create_directories(folder.path() / "a/folder");
    writeFile(folder.path() / "b/folder", "#!/bin/sh\n", true);
    // The empty entry between the two folders must not end the search, since other and folder are
    // found only in b.
    const Environment environment{{"PATH", (folder.path() / "a").string() + "::" + (folder.path() / "b").string()}};

    EXPECT_EQ(ShellEnvironment::which("tool", environment), folder.path() / "a/tool");
    EXPECT_EQ(ShellEnvironment::which("other", environment), folder.path() / "b/other");
    EXPECT_EQ(ShellEnvironment::which("folder", environment), folder.path() / "b/folder");
    // A name containing a slash is checked directly, and a folder is refused there too.
    EXPECT_FALSE(ShellEnvironment::which((folder.path() / "a/folder").string(), {}));
    EXPECT_FALSE(ShellEnvironment::which("missing", environment));
    // With no PATH at all a bare name finds nothing, while the full path in the next check still
    // works.
    EXPECT_FALSE(ShellEnvironment::which("tool", {}));
    EXPECT_EQ(ShellEnvironment::which((folder.path() / "b/tool").string(), {}), folder.path() / "b/tool");

    // Only an expanded tilde reaches /usr/bin/env from here; PATH plays no part.
    const passwd* user = ::getpwuid(::getuid());
    // The password entry supplies both the expected home folder and the user name for the ~name
    // form.
    ASSERT_TRUE(user);
    // The steps up go further than most home folders are deep; the surplus ones stay at the root,
    // so the path ends at /usr/bin/env.
    const auto expanded = ShellEnvironment::which("~/../../../../../../usr/bin/env", {});
    ASSERT_TRUE(expanded);
    // The result still begins with the home folder, so the tilde is expanded but the ".." parts
    // are not resolved away.
    EXPECT_EQ(expanded->string().rfind(user->pw_dir, 0), 0u);
    EXPECT_TRUE(ShellEnvironment::which(std::string("~") + user->pw_name + "/../../../../../../usr/bin/env", {}));
}

} // namespace ShellEnvironmentTests
