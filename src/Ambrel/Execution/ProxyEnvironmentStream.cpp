/*
 * Connects a local tar that packs the source to a shell script that tart exec runs inside the
 * machine, with a pipe between the two processes and one shared log for their messages. The
 * receiver starts first, then the sender. The parent then gives up its own pipe ends and waits for
 * both exits while a watchdog runs beside the wait. The outcome is read only afterwards, from the
 * two exit statuses, so a timeout and a failing script end in the same error. The scripts are
 * fixed texts that take names as positional arguments.
 */
#include "Ambrel/Execution/ProxyEnvironmentStream.hpp"

#include "Ambrel/Support/ScratchFolder.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Ambrel::Execution {

using AmbrelProtocol::RPCErrorInfo;
using Descriptor = asio::posix::stream_descriptor;
namespace fs = std::filesystem;

namespace {

// O_EXCL makes the open fail when the name already exists, even as a symbolic link, so no existing
// file is written to. The system error carries the path.
Platform::UniqueFd openStreamLog(const fs::path& path)
{
    Platform::UniqueFd log(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!log)
        throw std::system_error(errno, std::generic_category(), "Could not create " + path.string());
    return log;
}

// Owns both ends, so assigning an empty value closes them together.
struct StreamPipe {
    Platform::UniqueFd readEnd;
    Platform::UniqueFd writeEnd;
};

StreamPipe makeStreamPipe()
{
    int ends[2];
    // O_CLOEXEC is set in the same call that makes the pipe, so a process launched meanwhile on
    // another thread cannot inherit a write end and hold back the receiver's end of input.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not make a pipe");
    return {Platform::UniqueFd(ends[0]), Platform::UniqueFd(ends[1])};
}

// The watchdog only ends processes; one that cannot be signalled is left to the next signal.
void signalStreamSide(Platform::ChildProcess& side, int number)
{
    try {
        side.signal(number);
    } catch (const std::system_error& error) {
        Platform::Logger("execution").warning(std::string("Stopping a stream side failed: ") + error.what());
    }
}

// Ends both sides when the stream runs too long; never returns by itself, so the stream
// ends when both sides have been reaped.
asio::awaitable<void> streamWatchdog(Platform::ChildProcess& receiver, Platform::ChildProcess& sender,
                                     StreamTiming timing)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // With the default timing SIGTERM goes out after 1800 seconds and SIGKILL at 1810.
    timer.expires_after(timing.watchdog);
    co_await timer.async_wait(asio::use_awaitable);
    signalStreamSide(receiver, SIGTERM);
    signalStreamSide(sender, SIGTERM);
    timer.expires_after(timing.killGrace);
    co_await timer.async_wait(asio::use_awaitable);
    signalStreamSide(receiver, SIGKILL);
    signalStreamSide(sender, SIGKILL);
    // Returning here would complete the `||` in streamIntoVM and cancel the exit waits before the
    // killed processes are reaped.
    timer.expires_at(std::chrono::steady_clock::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
}

// Both exits are needed, so waiting for one after the other costs nothing. When the receiver ends
// early, its read end closes and tar's next write fails, which normally ends the second wait soon
// after.
asio::awaitable<void> awaitStreamSides(Platform::ChildProcess& receiver, Platform::ChildProcess& sender)
{
    const auto executor = co_await asio::this_coro::executor;
    // `release` hands the descriptor to the asio object, which closes it from then on. The
    // optional stays empty when the child offers no descriptor, and awaitExit is called either
    // way.
    std::optional<Descriptor> receiverExit;
    if (receiver.exitDescriptor())
        receiverExit.emplace(executor, receiver.exitDescriptor().release());
    std::optional<Descriptor> senderExit;
    if (sender.exitDescriptor())
        senderExit.emplace(executor, sender.exitDescriptor().release());
    co_await Platform::awaitExit(receiver, receiverExit);
    co_await Platform::awaitExit(sender, senderExit);
}

// A present developerDir marks a runtime import, the same test that picks the script in
// streamIntoVM, so the sentence matches what ran.
RPCErrorInfo streamFailed(const StreamRequest& request)
{
    if (request.developerDir)
        return {RPCErrorInfo::Code::Unavailable,
            "Runtime import did not complete. Check disk space and complete Xcode first-launch setup inside the VM."};
    return {RPCErrorInfo::Code::Unavailable,
        "Xcode copy did not complete. Check free disk space, VM connectivity and write access to /Applications. "
        "Existing Xcode installations were not replaced."};
}

} // namespace

asio::awaitable<void> ProxyEnvironmentStream::streamIntoVM(StreamRequest request)
{
    using namespace asio::experimental::awaitable_operators;
    // Locals are destroyed in reverse order, so the folder goes last, after the processes, the
    // pipe and the log inside it.
    const Support::ScratchFolder work(request.temporaryFolder, "ambrel-xcode-");
    const Platform::UniqueFd log = openStreamLog(work.path() / "copy.log");
    StreamPipe pipe = makeStreamPipe();
    // Tar enters the parent folder and packs this bare name. For "/Applications/Xcode.app" it gets
    // `-C /Applications Xcode.app`, and the script finds the bundle at "$stage/Xcode.app".
    const std::string name = request.source.filename().string();

    // `sh -c` takes the first argument after the script as $0, so "ambrel-xcode" fills that place,
    // the name becomes $1 and the UUID $2. The name is not pasted into the script text, so spaces
    // or quotes in it stay plain data.
    std::vector<std::string> receiverArguments{"exec", "-i", request.vm, "/bin/sh", "-c",
        request.developerDir ? runtimeImportScript() : xcodeInstallScript(), "ambrel-xcode", name,
        Foundation::newUpperCaseUUIDText()};
    // Becomes $3, which only the runtime script reads.
    if (request.developerDir)
        receiverArguments.push_back(*request.developerDir);
    Platform::ChildProcess receiver({.executable = request.tart,
        .arguments = std::move(receiverArguments),
        .standardInput = Platform::ChildStream::Given,
        .standardOutput = Platform::ChildStream::Given,
        .standardError = Platform::ChildStream::Given,
        .givenInput = pipe.readEnd.get(),
        .givenOutput = log.get(),
        .givenError = log.get()});
    std::optional<Platform::ChildProcess> sender;
    try {
        // Standard output carries the archive itself, so tar's messages must go to the log; mixed
        // into the pipe they would corrupt what the receiver unpacks.
        sender.emplace(Platform::ChildProcessOptions{.executable = "/usr/bin/tar",
            .arguments = {"-cpf", "-", "-C", request.source.parent_path().string(), name},
            .standardInput = Platform::ChildStream::Null,
            .standardOutput = Platform::ChildStream::Given,
            .standardError = Platform::ChildStream::Given,
            .givenOutput = pipe.writeEnd.get(),
            .givenError = log.get()});
    } catch (...) {
        // The receiver already runs but no tar will feed it, so it is told to end. The launch
        // error then passes on unchanged instead of becoming the copy's sentence.
        signalStreamSide(receiver, SIGTERM);
        throw;
    }
    // Only the two sides may hold the pipe, or the receiver would never see its end.
    pipe = {};

    co_await (awaitStreamSides(receiver, *sender) || streamWatchdog(receiver, *sender, request.timing));
    // Neither status is enough alone: the receiver can fail after tar has sent everything, and tar
    // can fail after sending data that still unpacks.
    const bool succeeded = receiver.exit() && receiver.exit()->succeeded() && sender->exit()
        && sender->exit()->succeeded();
    if (!succeeded)
        throw streamFailed(request);
}

// A pattern that matches nothing stays as literal text and fails the `-x` test, so an empty or
// absent folder is simply passed over.
const std::string& ProxyEnvironmentStream::xcodeSearchScript()
{
    static const std::string script
        = "for app in /Applications/*.app \"$HOME\"/Applications/*.app; do if [ -x "
          "\"$app/Contents/Developer/usr/bin/xcodebuild\" ]; then printf '%s' \"$app\"; exit 0; fi; done; exit 1";
    return script;
}

// The stage lies in /Applications so that the final `mv` is a rename on one volume, and its name
// does not match `*.app`. The trap is set only after `mkdir` succeeds, so a stage that already
// existed is not deleted. The target is tested again after unpacking because that can take long
// enough for something to appear there. `mv -n` may skip the move, hence the closing test for
// xcodebuild.
const std::string& ProxyEnvironmentStream::xcodeInstallScript()
{
    static const std::string script
        = "set -eu\n"
          "stage=\"/Applications/.ambrel-xcode-$2\"\n"
          "target=\"/Applications/$1\"\n"
          "test ! -e \"$target\"\n"
          "for app in /Applications/*.app \"$HOME\"/Applications/*.app; do\n"
          "  if [ -x \"$app/Contents/Developer/usr/bin/xcodebuild\" ]; then echo 'Xcode already exists in VM; refresh "
          "and reuse it.' >&2; exit 2; fi\n"
          "done\n"
          "mkdir \"$stage\"\n"
          "trap 'rm -rf \"$stage\"' EXIT HUP INT TERM\n"
          "/usr/bin/tar --no-same-owner -xpf - -C \"$stage\"\n"
          "test ! -e \"$target\"\n"
          "/bin/mv -n \"$stage/$1\" \"$target\"\n"
          "test -x \"$target/Contents/Developer/usr/bin/xcodebuild\"";
    return script;
}

// DEVELOPER_DIR makes xcrun use the simctl of the given Xcode. With `--move` the image is moved
// out of the stage rather than copied, which spares the disk a second copy; the trap clears
// whatever remains.
const std::string& ProxyEnvironmentStream::runtimeImportScript()
{
    static const std::string script = "set -eu\n"
                                      "stage=\"$HOME/Library/Caches/AmbrelRuntimeImports/$2\"\n"
                                      "mkdir -p \"$stage\"\n"
                                      "trap 'rm -rf \"$stage\"' EXIT HUP INT TERM\n"
                                      "/usr/bin/tar --no-same-owner -xpf - -C \"$stage\"\n"
                                      "export DEVELOPER_DIR=\"$3\"\n"
                                      "/usr/bin/xcrun simctl runtime add \"$stage/$1\" --move";
    return script;
}

} // namespace Ambrel::Execution
