/*
 * Checks how GitRunner starts Git, limits it in time and output, and turns its standard error into
 * progress reports or an error message. Tests of arguments, environment, limits and reporting use
 * fake scripts that leave logs or a pid file in the working folder; others run the real Git to
 * confirm that its behaviour matches. The helpers block until a command's coroutine ends, so a
 * test reads results and files only after the run. The two static text functions, failureDetail
 * and transferProgress, are also tested directly, without starting a process.
 */
#include "AmbrelClient/HistorySync/Git/GitRunner.hpp"

#include "AmbrelClient/ProjectSync/FakeGit.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <regex>

namespace GitRunnerTests {

using namespace AmbrelClient;
using namespace std::chrono_literals;
using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
using GitHistoryRecords::Result;
using TestSupport::ScopedEnvironment;
using TestSupport::TemporaryFolder;

namespace {

// Stands before every detail in a thrown message, but is not part of what failureDetail returns.
// The second text is the detail used when standard error holds nothing worth showing.
const std::string failurePrefix = "Sync did not finish. No task was restarted. ";
const std::string interrupted = "The transfer was interrupted or timed out. Check the connection and retry.";

// Order matters, because the log is compared as a sequence. Each -c and its setting are two
// separate arguments, so a changed or added option in the runner has to be repeated here at the
// same place.
const std::vector<std::string> fixedArguments{"-c", "core.hooksPath=/dev/null", "-c", "commit.gpgSign=false", "-c",
    "credential.helper=", "-c", "protocol.file.allow=never", "-c", "protocol.ext.allow=never", "-c",
    "http.followRedirects=false", "-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=45", "-c",
    "transfer.unpackLimit=1", "-c", "core.bigFileThreshold=8m"};

// Drives the coroutine to its end on the calling thread's behalf, so an exception from the command
// surfaces here and tests can use plain try and catch.
Result run(const GitRunner& runner, GitCommand command)
{
    return TestSupport::runToEnd(runner.runGit(std::move(command)));
}

// The error a failing command throws; fails the test when it does not fail.
RPCErrorInfo failureOf(const GitRunner& runner, GitCommand command)
{
    try {
        run(runner, std::move(command));
    } catch (const RPCErrorInfo& error) {
        // A failure of the command itself carries this code; the tests then compare only the
        // message.
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Unavailable);
        return error;
    }
    ADD_FAILURE() << "the command did not fail";
    // The test is already marked as failed; an empty error merely lets the caller go on to its own
    // checks.
    return {};
}

std::map<std::string, std::string> loggedEnvironment(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> environment;
    // Splits at the first equals sign only, so a value may hold more of them. If a name appears
    // twice, emplace keeps the first value.
    for (const auto& entry : TestSupport::nulSeparatedEntries(folder / "environment.log"))
        environment.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    return environment;
}

// Calls the real Git directly and not through GitRunner, so preparing a repository does not depend
// on the code under test or its fixed options. A failed command marks the test but still returns
// its output.
std::string gitOutput(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    const auto result = Platform::runProcessToCompletion(
        {.executable = "/usr/bin/git", .arguments = std::move(arguments), .workingFolder = folder});
    EXPECT_TRUE(result.exit && result.exit->succeeded()) << result.standardError;
    return result.standardOutput;
}

void commitAll(const std::filesystem::path& repository, const std::string& message)
{
    gitOutput(repository, {"add", "-A"});
    // The identity is given on the command line because a commit needs one and the machine may
    // have none configured.
    gitOutput(repository, {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", message});
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // An output stream creates the file but not its folders.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string repeated(const std::string& text, std::size_t count)
{
    std::string result;
    for (std::size_t index = 0; index < count; ++index)
        result += text;
    return result;
}

} // namespace

TEST(GitRunner, RunsWithFixedOptionsAndTheTokenOnlyInItsEnvironment)
{
    // These variables are set in the test's own process, where a child would normally inherit
    // them. GIT_DIR must disappear, MY_GIT_X must stay because GIT_ is not at its start, and
    // LC_ALL must be replaced. They have to be set before the command runs.
    const ScopedEnvironment gitDirectory("GIT_DIR", "/elsewhere.git");
    const ScopedEnvironment count("GIT_CONFIG_COUNT", "3");
    const ScopedEnvironment kept("MY_GIT_X", "kept");
    const ScopedEnvironment locale("LC_ALL", "de_DE.UTF-8");
    const GitRunner runner(GitRunLimits{.git = TestSupport::fakeGit("logging-git.sh")});
    const std::string token = "secret-token-0123";
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> header; // absent: no GIT_CONFIG_* entries at all
    };
    // An empty token and an absent one differ: the empty one still sends a header that ends after
    // "Bearer ", the absent one adds no configuration entry.
    const Case cases[] = {
        {"with a token", token, "Authorization: Bearer " + token},
        {"with an empty token", "", "Authorization: Bearer "},
        {"without a token", std::nullopt, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new folder for each case keeps its logs apart from those of the case before.
        TemporaryFolder folder;
        const std::vector<std::string> arguments{"--git-dir", "/meta.git", "fetch", "--progress", "origin"};
        const Result result = run(runner, {.arguments = arguments, .folder = folder.path(), .token = testCase.token});
        EXPECT_EQ(result.status, 0);

        // The fixed options come first since -c belongs to git itself and has to stand before the
        // subcommand.
        std::vector<std::string> expected = fixedArguments;
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        const auto logged = TestSupport::nulSeparatedEntries(folder.path() / "arguments.log");
        EXPECT_EQ(logged, expected);
        // Arguments can be seen in process listings, so the token may reach Git only through the
        // environment.
        for (const auto& argument : logged)
            EXPECT_EQ(argument.find(token), std::string::npos) << argument;

        // Left non-const because operator[] inserts a missing name with an empty value. Absence is
        // therefore checked with contains, before any lookup of the same name.
        auto environment = loggedEnvironment(folder.path());
        EXPECT_FALSE(environment.contains("GIT_DIR"));
        EXPECT_EQ(environment["MY_GIT_X"], "kept");
        EXPECT_EQ(environment["LC_ALL"], "C");
        EXPECT_EQ(environment["GIT_ATTR_NOSYSTEM"], "1");
        EXPECT_EQ(environment["GIT_CONFIG_NOSYSTEM"], "1");
        EXPECT_EQ(environment["GIT_CONFIG_GLOBAL"], "/dev/null");
        EXPECT_EQ(environment["GIT_TERMINAL_PROMPT"], "0");
        if (!testCase.header) {
            // The test process has GIT_CONFIG_COUNT set to 3, so its absence here shows that the
            // inherited value was removed, not just left unset.
            for (const char* name : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0"})
                EXPECT_FALSE(environment.contains(name)) << name;
            continue;
        }
        EXPECT_EQ(environment["GIT_CONFIG_COUNT"], "1");
        EXPECT_EQ(environment["GIT_CONFIG_KEY_0"], "http.extraHeader");
        EXPECT_EQ(environment["GIT_CONFIG_VALUE_0"], *testCase.header);
    }
}

TEST(GitRunner, OnlyAWholePushOrFetchGetsTheTransferLimit)
{
    // The fake takes longer than the local limit and far less than the transfer limit.
    const ScopedEnvironment seconds("FAKE_GIT_SECONDS", "0.5");
    // The fake needs 500 ms. Under the 50 ms local limit it is killed; under the 60 s transfer
    // limit it finishes with status 0. The chosen limit can thus be read from the status.
    const GitRunner runner(GitRunLimits{
        .git = TestSupport::fakeGit("logging-git.sh"), .local = 50ms, .transfer = 60s, .killGrace = 50ms});
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool transfer;
    };
    // Any argument that equals "push" or "fetch" as a whole selects the long limit, even the file
    // name after hash-object. Parts of a word do not: neither fetch-pack nor --push-option=fetch
    // counts.
    const Case cases[] = {
        {"fetch", {"fetch", "--progress", "--no-tags", "origin"}, true},
        {"push", {"push", "--porcelain", "origin", "main"}, true},
        {"a file named push", {"hash-object", "-w", "--no-filters", "--", "push"}, true},
        {"a longer subcommand", {"fetch-pack", "origin"}, false},
        {"an option holding the word", {"--push-option=fetch"}, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryFolder folder;
        // With failure allowed, a killed run returns its status where it would otherwise throw.
        const Result result
            = run(runner, {.arguments = testCase.arguments, .folder = folder.path(), .allowFailure = true});
        EXPECT_EQ(result.status == 0, testCase.transfer) << result.status;
    }
}

TEST(GitRunner, StuckGitFailsAtItsLimitWithNothingOfItsGroupLeft)
{
    TemporaryFolder folder;
    // The limit must leave the script enough time to write its child's pid and one progress line
    // before it is stopped; a much shorter one would make the checks below unreliable.
    const GitRunner runner(GitRunLimits{.git = TestSupport::fakeGit("stuck-git.sh"), .local = 500ms, .killGrace = 100ms});
    std::vector<ProjectSyncProgress> reports;
    const RPCErrorInfo error = failureOf(runner, {
        .arguments = {"archive", "--format=tar", "HEAD"},
        .folder = folder.path(),
        .progress = [&reports](const ProjectSyncProgress& progress) { reports.push_back(progress); },
    });
    EXPECT_EQ(error.message, failurePrefix + interrupted);
    // The child was started by the script and not by the runner, so it ends only if the whole
    // process group is stopped.
    EXPECT_TRUE(TestSupport::processInFileEnds(folder.path() / "stuck-git-child.pid"));
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(reports.size(), 1u) << "the progress written before the kill";
    EXPECT_EQ(reports[0].message, "Receiving objects · 10%");

    // With failure allowed the killed command's status comes back.
    TemporaryFolder allowed;
    const Result result = run(runner, {.arguments = {"status"}, .folder = allowed.path(), .allowFailure = true});
    EXPECT_EQ(result.status, 9);
}

TEST(GitRunner, ReportsProgressLinesAsGitWritesThem)
{
    TemporaryFolder folder;
    const GitRunner runner(GitRunLimits{.git = TestSupport::fakeGit("logging-git.sh")});
    std::vector<ProjectSyncProgress> reports;
    run(runner, {.arguments = {"fetch"}, .folder = folder.path(),
                 .progress = [&reports](const ProjectSyncProgress& progress) { reports.push_back(progress); }});
    // The percentage is the completed count and the total is 100. Amount and rate appear only in
    // the message text, while bytes stays unset.
    const std::vector<ProjectSyncProgress> expected{
        {.message = "Receiving objects · 50%", .completed = 50, .total = 100, .bytes = std::nullopt},
        {.message = "Receiving objects · 100% · 1.50 MiB | 3.00 MiB/s", .completed = 100, .total = 100,
         .bytes = std::nullopt},
    };
    EXPECT_EQ(reports, expected);
}

TEST(GitRunner, RealGitRoundTripsObjectsAndFailsWithItsLastLine)
{
    TemporaryFolder folder;
    const auto repository = folder.path() / "meta.git";
    gitOutput(folder.path(), {"init", "-q", "--bare", repository.string()});
    const GitRunner runner;
    const std::vector<std::string> selection{"--git-dir", repository.string()};
    // Puts the repository selection in front of the subcommand, where git expects --git-dir. The
    // arguments are taken by value, so each call builds its own list.
    auto with = [&selection](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), selection.begin(), selection.end());
        return arguments;
    };

    // Input and output both larger than a pipe's buffer.
    const std::string content = repeated("line of a larger file\n", 100000);
    const Result stored = run(runner, {.arguments = with({"hash-object", "-w", "--stdin"}), .folder = folder.path(),
                                       .input = content});
    ASSERT_EQ(stored.status, 0);
    // Git ends the id with a newline, which must go before the id can serve as an argument.
    const std::string oid = stored.data.substr(0, stored.data.find('\n'));
    EXPECT_EQ(run(runner, {.arguments = with({"cat-file", "blob", oid}), .folder = folder.path()}).data, content);

    // Well formed, but no object has this id, so Git itself reports the failure and its last line
    // becomes the detail.
    const std::string missing(40, 'a');
    const RPCErrorInfo error = failureOf(runner, {.arguments = with({"cat-file", "blob", missing}), .folder = folder.path()});
    EXPECT_EQ(error.message, failurePrefix + "fatal: git cat-file " + missing + ": bad file");
    const Result allowed = run(runner, {.arguments = with({"cat-file", "-e", missing}), .folder = folder.path(),
                                        .allowFailure = true});
    EXPECT_NE(allowed.status, 0);

    // The safety options refuse the local transport.
    const RPCErrorInfo local = failureOf(runner, {.arguments = {"clone", "--bare", repository.string(), "copy.git"},
                                                  .folder = folder.path()});
    EXPECT_NE(local.message.find("transport 'file' not allowed"), std::string::npos) << local.message;

    // An answer larger than the cap fails, also where failure is allowed.
    const GitRunner capped(GitRunLimits{.maxOutputBytes = 1000});
    const RPCErrorInfo cut = failureOf(capped, {.arguments = with({"cat-file", "blob", oid}), .folder = folder.path(),
                                                .allowFailure = true});
    EXPECT_EQ(cut.message, failurePrefix + "Git's answer was too large to read.");
}

TEST(GitRunner, MissingGitThrowsTheLaunchError)
{
    TemporaryFolder folder;
    const GitRunner runner(GitRunLimits{.git = "/nonexistent/git"});
    try {
        run(runner, {.arguments = {"status"}, .folder = folder.path()});
        ADD_FAILURE() << "the command ran";
    } catch (const RPCErrorInfo&) {
        ADD_FAILURE() << "a launch failure is the platform's error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/git"), std::string::npos);
    }
}

TEST(GitRunner, CommandsRunAtOnceOnSeveralThreads)
{
    TemporaryFolder folder;
    const GitRunner runner;
    std::mutex mutex;
    std::vector<std::string> versions;
    // One runner is shared by four commands started together on an executor with four threads. The
    // && operator waits for all of them and cancels the others if one throws. The version lambda
    // is a local of the waiting coroutine, so it outlives the commands that refer to it.
    TestSupport::runOnThreads(4, [&](asio::any_io_executor) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto version = [&]() -> asio::awaitable<void> {
            // Named before awaiting: g++ 12 may destroy a temporary in a co_await twice.
            GitCommand command{.arguments = {"--version"}, .folder = folder.path()};
            const Result result = co_await runner.runGit(std::move(command));
            // Taken only after the await, so the lock is never held while a coroutine is
            // suspended. It is needed because commands may finish on different threads.
            const std::lock_guard lock(mutex);
            versions.push_back(result.data);
        };
        co_await (version() && version() && version() && version());
    });
    ASSERT_EQ(versions.size(), 4u);
    for (const auto& version : versions)
        EXPECT_EQ(version.rfind("git version ", 0), 0u) << version;
}

TEST(GitRunner, FailureDetail)
{
    const std::string token = "tok-123";
    struct Case {
        const char* name;
        std::string standardError;
        std::optional<std::string> token;
        std::string detail;
    };
    // Progress and blank lines are dropped, then the last three remaining lines are joined by
    // spaces: first, second, third and fourth give "second third fourth". A single line keeps its
    // outer spaces. In "\ve\ff" a vertical tab precedes e and a form feed precedes f, so six lines
    // result and "d e f" remains. The 600 limit counts visible characters: each e with its accent
    // is two code points but counts once.
    const Case cases[] = {
        {"one line unchanged", "  fatal: repository not found  ", std::nullopt, "  fatal: repository not found  "},
        {"six lines, two receiving progress lines",
         "first\nReceiving objects:  10% (1/10)\nsecond\r\nthird\nReceiving objects: 100% (10/10), done.\nfourth\n",
         std::nullopt, "second third fourth"},
        {"echoed token redacted", "remote: Authorization: Bearer tok-123 rejected\n", token,
         "remote: Authorization: Bearer [redacted] rejected"},
        {"token split by nothing else", "tok-123tok-123", token, "[redacted][redacted]"},
        {"only progress and blank lines",
         "Enumerating objects: 5, done.\n \t \n\u3000\nCounting objects: 100% (5/5), done.\r\n", std::nullopt,
         interrupted},
        {"nothing at all", "", std::nullopt, interrupted},
        {"every line break splits", "a\u2028b\u2029c\u0085d\ve\ff", std::nullopt, "d e f"},
        {"invalid bytes repaired", "bad \xFF byte", std::nullopt, "bad \xEF\xBF\xBD byte"},
        {"700 decomposed characters keep their last 600", repeated("e\u0301", 700), std::nullopt,
         repeated("e\u0301", 600)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(GitRunner::failureDetail(testCase.standardError, testCase.token), testCase.detail);
    }
}

TEST(GitRunner, TransferProgressOfOneLine)
{
    struct Case {
        const char* name;
        const char* line;
        std::optional<std::string> message; // absent: no report
        std::int64_t percent = 0;
    };
    // A "remote: " prefix and padding are removed before the phase is matched. A line gives a
    // report only with a known phase and a readable percentage: "Receiving objects: done" has
    // none, and a number too large for 64 bits yields no report, not a clamped value.
    const Case cases[] = {
        {"receiving with amount and rate", "Receiving objects:  45% (9/20), 1.20 MiB | 2.40 MiB/s",
         "Receiving objects · 45% · 1.20 MiB | 2.40 MiB/s", 45},
        {"resolving without an amount", "Resolving deltas: 100% (3/3), done.", "Resolving deltas · 100%", 100},
        {"remote counting", "remote: Counting objects:  50% (2/4)        ", "Counting objects · 50%", 50},
        {"amount without a rate", "Writing objects: 100% (3/3), 259 bytes | 259.00 KiB/s, done.",
         "Writing objects · 100% · 259.00 KiB", 100},
        {"enumerating is no phase", "Enumerating objects: 5, done.", std::nullopt},
        {"known phase without a percentage", "Receiving objects: done", std::nullopt},
        {"percentage out of range", "Receiving objects: 99999999999999999999%", std::nullopt},
        {"other text", "fatal: unable to access", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto progress = GitRunner::transferProgress(testCase.line);
        if (!testCase.message) {
            EXPECT_FALSE(progress);
            continue;
        }
        // Ends the test if there is no report, because the lines below dereference it.
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->message, *testCase.message);
        EXPECT_EQ(progress->completed, testCase.percent);
        EXPECT_EQ(progress->total, 100);
        EXPECT_FALSE(progress->bytes);
    }
}

TEST(GitRunner, TransferProgressFollowsARealClone)
{
    TemporaryFolder folder;
    const auto source = folder.path() / "source";
    gitOutput(folder.path(), {"init", "-q", source.string()});
    // The second commit changes this large file by one line, so Git can store one version as a
    // delta of the other. That gives the clone a "Resolving deltas" phase to report.
    std::string text;
    for (int line = 0; line < 20000; ++line)
        text += "line " + std::to_string(line) + " of a file that changes a little between commits\n";
    writeFile(source / "large.txt", text);
    for (int index = 0; index < 40; ++index)
        writeFile(source / ("small-" + std::to_string(index) + ".txt"), "file " + std::to_string(index) + "\n");
    commitAll(source, "first");
    writeFile(source / "large.txt", text + "one more line\n");
    commitAll(source, "second");

    // Without --no-local Git would copy or link the files of a local source and skip the transfer
    // phases; --progress is needed because standard error is not a terminal. GitRunner could not
    // run this clone, as its options forbid the file transport.
    const auto clone = Platform::runProcessToCompletion({.executable = "/usr/bin/git",
        .arguments = {"clone", "--progress", "--no-local", source.string(), (folder.path() / "copy").string()},
        .workingFolder = folder.path()});
    ASSERT_TRUE(clone.exit && clone.exit->succeeded()) << clone.standardError;

    std::map<std::string, std::vector<std::int64_t>> percentages;
    std::vector<std::string> receiving;
    std::size_t start = 0;
    const std::string& error = clone.standardError;
    // Git ends interim progress with a carriage return and a finished phase with a newline, so
    // either one ends a line. Text after the last break is ignored.
    for (std::size_t end = error.find_first_of("\r\n"); end != std::string::npos; end = error.find_first_of("\r\n", start)) {
        const std::string line = error.substr(start, end - start);
        start = end + 1;
        const auto progress = GitRunner::transferProgress(line);
        if (line.find("Enumerating objects") != std::string::npos) {
            EXPECT_FALSE(progress) << line;
        }
        if (!progress)
            continue;
        // The phase is the message up to the first " · ": "Receiving objects · 45% · 1.20 MiB" is
        // filed under "Receiving objects".
        const std::string phase = progress->message.substr(0, progress->message.find(" · "));
        percentages[phase].push_back(*progress->completed);
        if (phase == "Receiving objects")
            receiving.push_back(progress->message);
    }
    for (const char* phase : {"Counting objects", "Compressing objects", "Receiving objects", "Resolving deltas"}) {
        SCOPED_TRACE(phase);
        // Looking up a phase that never appeared creates an empty list, which the next assertion
        // reports.
        const auto& values = percentages[phase];
        ASSERT_FALSE(values.empty());
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        EXPECT_EQ(values.back(), 100);
    }
    // The amount and rate are optional here, since early lines may show only a percentage; the
    // last line is required to have both.
    const std::regex receivingForm(R"(Receiving objects · [0-9]+%( · [0-9.]+ (KiB|MiB|GiB) \| [0-9.]+ (KiB|MiB|GiB)/s)?)");
    for (const auto& message : receiving)
        EXPECT_TRUE(std::regex_match(message, receivingForm)) << message;
    // back() needs a nonempty list. The loop above has ensured that, because receiving messages
    // are collected together with their percentages.
    EXPECT_TRUE(std::regex_match(receiving.back(), std::regex(R"(Receiving objects · 100% · .+ \| .+/s)")))
        << receiving.back();
}

} // namespace GitRunnerTests
