/*
 * Runs real system programs through the process runner and checks what comes back: exit, outputs,
 * time-out flag, truncation flag and launch error. Small helpers build shell requests and expected
 * exits, and drive the coroutine to its end under a deadline of the test's own. The cases
 * concentrate on where a run could hang or lose data: full pipes, ignored signals, programs that
 * outlive the child, unread input and cancellation. They rely on a Linux system with the usual
 * tools and /proc.
 */
#include "Platform/ProcessRun.hpp"

#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace ProcessRunTests {

using namespace Platform;
using namespace std::chrono_literals;

namespace {

// The deadline guards the test and is separate from the request's own time-out. It has to be the
// longer of the two, or a run that times out as intended would be cut off before it can report so.
ProcessRunResult runWithin(ProcessRunRequest request, std::chrono::seconds deadline = 60s)
{
    return TestSupport::runToEnd(runProcess(std::move(request)), deadline);
}

// The script travels as the single argument after -c, so the shell alone interprets its quotes and
// redirections.
ProcessRunRequest shell(std::string script, std::chrono::milliseconds timeout = 15s)
{
    return ProcessRunRequest{.executable = "/bin/sh", .arguments = {"-c", std::move(script)}, .timeout = timeout};
}

ChildExit exited(int code)
{
    return ChildExit{ChildExit::Kind::Exited, code};
}

ChildExit killedBy(int signal)
{
    return ChildExit{ChildExit::Kind::Signalled, signal};
}

} // namespace

TEST(ProcessRun, CollectsOutputsAndStatus)
{
    TestSupport::TemporaryFolder folder;
    struct Case {
        const char* name;
        ProcessRunRequest request;
        ChildExit exit;
        std::string output;
        std::string error;
    };
    // Octal 377 in the printf case is the byte 0xff, which is not valid UTF-8 and must come
    // through untouched; the expected literal is split because "\xffb" would be read as one hex
    // escape. SIGTERM has the number 15, so the cases "kill -TERM" and "exit 15" differ only in
    // the kind of exit, and neither may be taken for a time-out. Joined outputs keep the order of
    // writing, and the separate error text then stays empty.
    const Case cases[] = {
        {"echo", {.executable = "/bin/echo", .arguments = {"hello"}}, exited(0), "hello\n", ""},
        {"exit code", shell("echo out; echo err >&2; exit 3"), exited(3), "out\n", "err\n"},
        {"bytes unchanged", shell("printf 'a\\377b'"), exited(0), "a\xff" "b", ""},
        {"input absent reads end of file", {.executable = "/bin/cat"}, exited(0), "", ""},
        {"input given", {.executable = "/bin/cat", .standardInput = "line\n"}, exited(0), "line\n", ""},
        {"environment replaced",
         {.executable = "/usr/bin/env", .environment = std::map<std::string, std::string>{{"ONLY", "1"}}},
         exited(0), "ONLY=1\n", ""},
        {"working folder", {.executable = "/bin/pwd", .workingFolder = folder.path()}, exited(0),
         folder.path().string() + "\n", ""},
        {"exit by signal not a time-out", shell("kill -TERM $$"), killedBy(SIGTERM), "", ""},
        {"exit status 15 not a time-out", shell("exit 15"), exited(15), "", ""},
        {"standard error joined in order",
         {.executable = "/bin/sh", .arguments = {"-c", "echo one; echo two >&2; echo three"}, .joinStandardError = true},
         exited(0), "one\ntwo\nthree\n", ""},
        {"outputs discarded",
         {.executable = "/bin/sh", .arguments = {"-c", "echo out; echo err >&2; exit 4"}, .discardOutputs = true},
         exited(4), "", ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProcessRunResult result = runWithin(testCase.request);
        EXPECT_EQ(result.exit, testCase.exit);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.standardOutput, testCase.output);
        EXPECT_EQ(result.standardError, testCase.error);
        EXPECT_EQ(result.launchError, "");
    }
}

TEST(ProcessRun, TimedOutRunKeepsBothOutputsWhole)
{
    // 4 << 20 is 4194304 bytes, far more than a pipe holds by default. The child would block in
    // the first head, or in the second, unless both pipes are drained while it runs.
    const std::string size = std::to_string(4 << 20);
    // SIGTERM is ignored while writing, so a slow machine that reaches the time-out first
    // still gets whole outputs; the SIGKILL after the grace then ends the run.
    ProcessRunResult result = runWithin(shell("trap '' TERM; head -c " + size + " /dev/zero; head -c " + size
                                                  + " /dev/zero >&2; trap - TERM; sleep 120",
                                              1s));
    EXPECT_TRUE(result.timedOut);
    ASSERT_TRUE(result.exit);
    // Only the kind is checked: SIGTERM ends the child if it arrives after the trap is lifted,
    // SIGKILL if it was ignored before.
    EXPECT_EQ(result.exit->kind, ChildExit::Kind::Signalled);
    EXPECT_EQ(result.standardOutput.size(), 4u << 20);
    EXPECT_EQ(result.standardError.size(), 4u << 20);
}

TEST(ProcessRun, TimeOutEndsWhatIgnoresOrOutlivesTheChild)
{
    struct Case {
        const char* name;
        std::string script;
        ChildExit exit;
    };
    // The exit and the time-out are separate answers: in the last two cases the shell itself ends
    // with 0, but the sleep it left behind keeps the pipes open until the time-out. The 120 second
    // sleeps are longer than the 60 second deadline, so waiting them out would fail the test.
    // setsid moves its sleep into a new session, where a signal to the child's group does not
    // reach it; that sleep ends by itself after 10 seconds.
    const Case cases[] = {
        // The ignored disposition passes to sleep through exec, so only SIGKILL ends both.
        {"SIGTERM ignored", "trap '' TERM; echo started; sleep 120; echo never", killedBy(SIGKILL)},
        {"child gone, its program holds the pipes", "sleep 120 & echo started", exited(0)},
        {"program outside the group holds the pipes", "setsid sleep 10 & echo started", exited(0)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProcessRunResult result = runWithin(shell(testCase.script, 1s));
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.exit, testCase.exit);
        // "never" would show up if the shell had outlived its killed sleep and carried on with the
        // script.
        EXPECT_EQ(result.standardOutput, "started\n");
    }
}

TEST(ProcessRun, MissingExecutableFailsAtOnce)
{
    // With a time-out of an hour and a deadline of 30 seconds, the test passes only if the failed
    // launch is reported without waiting for the time-out.
    ProcessRunResult result = runWithin({.executable = "/nonexistent/tool", .timeout = 1h}, 30s);
    EXPECT_FALSE(result.exit);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.launchError.find("/nonexistent/tool"), std::string::npos);
    EXPECT_EQ(result.standardOutput, "");
}

TEST(ProcessRun, ChildThatNeverReadsItsInputDoesNotStallTheRun)
{
    // 8 << 20 is 8388608 bytes, more than a pipe takes by default, so the input cannot be written
    // in full unless the child reads it. /bin/true exits without reading, and the broken pipe this
    // causes must not spoil its exit of 0.
    const std::string input(8 << 20, 'x');
    ProcessRunResult exitsAtOnce = runWithin({.executable = "/bin/true", .standardInput = input});
    EXPECT_EQ(exitsAtOnce.exit, exited(0));
    EXPECT_FALSE(exitsAtOnce.timedOut);

    // Here the child keeps its end of the pipe open without reading, so the write neither finishes
    // nor fails, and only the time-out can end the run.
    ProcessRunResult keepsRunning = runWithin({.executable = "/bin/sleep", .arguments = {"120"},
                                               .standardInput = input, .timeout = 500ms});
    EXPECT_TRUE(keepsRunning.timedOut);

    // Reading a large input while writing a large output needs both directions at once.
    ProcessRunResult echoes = runWithin({.executable = "/bin/cat", .standardInput = input});
    EXPECT_EQ(echoes.standardOutput.size(), input.size());
}

TEST(ProcessRun, ChildStartsWithDefaultSignalsAndEmptyMask)
{
    // A blocked mask and ignored signals are both inherited through fork and exec. The test
    // therefore blocks SIGUSR1 and ignores SIGUSR2 in its own process, so that a launch that
    // resets nothing would show them in the child.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousUSR2 {};
    sigaction(SIGUSR2, &ignore, &previousUSR2);
    ProcessRunResult result = runWithin({.executable = "/bin/grep", .arguments = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
    // Both settings are restored before the output is examined, so a parse that throws below
    // cannot leave them changed for later tests.
    sigaction(SIGUSR2, &previousUSR2, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // The kernel lists SigBlk before SigIgn, and grep keeps that order; each line is a name
    // followed by a hexadecimal mask.
    std::istringstream lines(result.standardOutput);
    std::string name;
    std::string mask;
    lines >> name >> mask;
    EXPECT_EQ(name, "SigBlk:");
    EXPECT_EQ(std::stoull(mask, nullptr, 16), 0u);
    lines >> name >> mask;
    EXPECT_EQ(name, "SigIgn:");
    // SIGPIPE is signal 13, so its bit is 1 << 12, or 0x1000. Other ignored signals are not
    // judged.
    unsigned long long ignored = std::stoull(mask, nullptr, 16);
    for (int number : {SIGPIPE, SIGUSR2}) // The bit of signal n is 1 << (n - 1).
        EXPECT_EQ(ignored & (1ull << (number - 1)), 0u) << number;
}

TEST(ProcessRun, BlockingFormRunsToCompletion)
{
    // Called straight from the test's thread, with no coroutine or executor supplied.
    ProcessRunResult result = runProcessToCompletion({.executable = "/bin/echo", .arguments = {"done"}});
    EXPECT_EQ(result.standardOutput, "done\n");
}

TEST(ProcessRun, KeepsAtMostTheLimitOfEachOutput)
{
    struct Case {
        const char* name;
        std::string script;
        std::size_t output;
        std::size_t error;
        bool truncated;
    };
    // The limit of 1000 holds for each output on its own. Exactly 1000 bytes are not truncated,
    // while 1001 leave 1000 and set the flag. In the second case the error output, "done" and a
    // newline, keeps its 5 bytes although the other output overflowed.
    const Case cases[] = {
        {"both within", "head -c 1000 /dev/zero; head -c 10 /dev/zero >&2", 1000, 10, false},
        {"output over", "head -c 300000 /dev/zero; echo done >&2", 1000, 5, true},
        {"error over", "head -c 1001 /dev/zero >&2", 0, 1000, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProcessRunRequest request = shell(testCase.script);
        request.maxOutputBytes = 1000;
        const ProcessRunResult result = runWithin(request);
        EXPECT_EQ(result.exit, exited(0)) << "the child writes on to the end";
        EXPECT_EQ(result.standardOutput.size(), testCase.output);
        EXPECT_EQ(result.standardError.size(), testCase.error);
        EXPECT_EQ(result.outputTruncated, testCase.truncated);
    }
}

TEST(ProcessRun, ACancelledRunLeavesItsKilledChildToBeReapedInTheBackground)
{
    TestSupport::TemporaryFolder folder;
    const auto pidFile = folder.path() / "pid";
    const bool timerWon = TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(executor, 200ms);
        // exec puts sleep in the shell's place under the same process id, so the number written to
        // the file is that of the process to be killed.
        auto run = runProcess(shell("echo $$ > '" + pidFile.string() + "'; exec sleep 120"));
        // The operator finishes with the first side to complete and cancels the other. Index 1 is
        // the timer, so the run is the side cancelled after 200 ms.
        const auto winner = co_await (std::move(run) || timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    });
    EXPECT_TRUE(timerWon);
    // The context ran until the reaping task ended, so no zombie is left behind.
    const pid_t child = std::stoi(TestSupport::readFile(pidFile));
    // Signal 0 delivers nothing and only asks whether the process exists. An unreaped zombie would
    // still count as existing and give 0, so ESRCH proves that the child was reaped.
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessRun, GivesStandardErrorAsItArrives)
{
    TestSupport::TemporaryFolder folder;
    const auto flag = folder.path() / "flag";
    // The child writes on only once the observer has seen its first line.
    ProcessRunRequest request = shell("echo first >&2; while [ ! -e '" + flag.string()
                                      + "' ]; do sleep 0.01; done; echo second >&2");
    std::string observed;
    // The first bytes create the flag file the child is polling for. If the observer were called
    // only at the end of the run, the child would wait on until the 15 second time-out.
    request.onStandardError = [&](std::string_view bytes) {
        if (observed.empty())
            std::ofstream{flag};
        observed += bytes;
    };
    // The limit cuts the collected text to "fir", while the observer still receives all 13 bytes:
    // 6 of "first" and 7 of "second", newlines included.
    request.maxOutputBytes = 3;
    const ProcessRunResult result = runWithin(request);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(observed, "first\nsecond\n") << "every byte, also past the limit";
    EXPECT_EQ(result.standardError, "fir");
}

} // namespace ProcessRunTests
