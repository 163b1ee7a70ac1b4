/*
 * Finds the tart program and drives it through short child processes, each with its own time
 * limit, to list, check, equip and stop local machines. Installing the guest application first
 * runs the full chain of checks, then packs a resource folder into a temporary tar file and feeds
 * its bytes to a shell script in the machine. Apart from the setup given at construction no state
 * is kept, so the program and the machines are looked up afresh on each call.
 */
#include "Ambrel/Execution/TartDesktopRuntime.hpp"

#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/ExecutionVMAvailability.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ResourceFolder.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace Ambrel::Execution {

using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
namespace fs = std::filesystem;
using Seconds = std::chrono::seconds;

namespace {

// Serves both as a search candidate and as the path tartURL returns when nothing was found.
const fs::path homebrewTart{"/opt/homebrew/bin/tart"};

RPCErrorInfo tartMissing()
{
    return {Code::Unavailable,
        "Tart is not installed on this Proxy Mac. Open Settings → Advanced → Proxy Environment and choose Install "
        "Tart."};
}

// A run that hit its time limit counts as failed whatever status it reports.
bool tartSucceeded(const Support::Shell::Result& result)
{
    return result.status == 0 && !result.timedOut;
}

// Errors are dropped so that cleaning up cannot replace the failure that is about to be thrown.
void removeArchive(const fs::path& archive)
{
    std::error_code ignored;
    fs::remove(archive, ignored);
}

// The whole archive, or the error of reading it as it is.
std::string readArchive(const fs::path& archive)
{
    std::ifstream file(archive, std::ios::binary);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Could not read " + archive.string());
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The iterators stop in the same way at the end of the file and at a read error; only the bad
    // bit tells them apart. Streams do not promise a useful errno here, so EIO is given.
    if (file.bad())
        throw std::system_error(EIO, std::generic_category(), "Could not read " + archive.string());
    return bytes;
}

} // namespace

TartDesktopRuntime::Setup TartDesktopRuntime::Setup::current()
{
    Setup setup;
    setup.home = Platform::AppDirectories::home();
    setup.environment = ACP::ShellEnvironment::Host::current().processEnvironment;
    setup.laterCandidates = standardLaterCandidates(setup.home);
    // The mode is asked for at each call of the function, not captured once here.
    setup.requireLocalExecution = [] { Host::ExecutionMode::current().requireLocalExecution(); };
    setup.guestParent = Platform::ownResourceFolder();
    std::error_code error;
    setup.temporaryFolder = fs::temp_directory_path(error);
    if (error)
        setup.temporaryFolder = "/tmp";
    return setup;
}

// Order matters: tartURL takes the first executable one, and only after the managed copy and the
// search path.
std::vector<fs::path> TartDesktopRuntime::Setup::standardLaterCandidates(const fs::path& home)
{
    return {homebrewTart, "/usr/local/bin/tart", home / ".local/bin/tart",
        programInApplication(home / "Applications/tart.app")};
}

TartDesktopRuntime::TartDesktopRuntime(Setup setup)
    : setup_(std::move(setup))
{
}

fs::path TartDesktopRuntime::managedApplication(const fs::path& home)
{
    return home / "Applications/Ambrel Tools/tart.app";
}

fs::path TartDesktopRuntime::programInApplication(const fs::path& application)
{
    return application / "Contents/MacOS/tart";
}

// The managed copy wins over one on the search path, and that over the later candidates. With no
// managed copy, no tart on the path and only "/usr/local/bin/tart" present, that one is returned.
// The result is not proof of an installation, because the Homebrew path comes back even when no
// candidate is executable.
fs::path TartDesktopRuntime::tartURL() const
{
    std::vector<fs::path> candidates{programInApplication(managedApplication(setup_.home))};
    if (auto found = ACP::ShellEnvironment::which("tart", setup_.environment))
        candidates.push_back(std::move(*found));
    candidates.insert(candidates.end(), setup_.laterCandidates.begin(), setup_.laterCandidates.end());
    for (const auto& candidate : candidates)
        if (Platform::isExecutableFile(candidate))
            return candidate;
    return homebrewTart;
}

fs::path TartDesktopRuntime::installedTart() const
{
    fs::path tart = tartURL();
    // Tests again because tartURL returns its fallback path when it finds nothing.
    if (!Platform::isExecutableFile(tart))
        throw tartMissing();
    return tart;
}

asio::awaitable<std::vector<TartDesktopRuntime::VM>> TartDesktopRuntime::listVMs() const
{
    setup_.requireLocalExecution();
    fs::path tart = installedTart();
    // Awaitables are named first: g++ 12 may destroy temporaries of a co_await twice.
    auto listRun = Support::Shell::run(
        std::move(tart), {"list", "--source", "local", "--format", "json"}, {.timeout = Seconds(10)});
    const auto listing = co_await std::move(listRun);
    // Only the last 200 characters of tart's error output are added, which keeps the sentence
    // short and shows how the output ended.
    if (!tartSucceeded(listing))
        throw RPCErrorInfo(Code::Unavailable,
            "Tart could not list local VMs. Open Settings → Advanced → Proxy Environment to check the installation. "
                + Foundation::UnicodeText::suffixCharacters(listing.standardError, 200));
    co_return decodeListing(listing.standardOutput);
}

// Checks in widening steps, each with its own message: the machine's state, then tart's support
// for exec, then a real command in the guest. A later failure therefore rules out the earlier
// causes.
asio::awaitable<void> TartDesktopRuntime::ensureGuestCommands(std::string vm) const
{
    setup_.requireLocalExecution();
    auto listing = listVMs();
    const std::vector<VM> machines = co_await std::move(listing);
    // With machine "a" running and "b" stopped, `names` becomes a, b and `running` only a.
    std::vector<std::string> names;
    std::vector<std::string> running;
    for (const VM& machine : machines) {
        names.push_back(machine.name);
        if (machine.running)
            running.push_back(machine.name);
    }
    AmbrelProtocol::ExecutionVMAvailability::requireRunning(vm, names, running);
    // Asking for help needs no machine, so a failure here points at the tart installation rather
    // than at the guest.
    auto supportProbe = Support::Shell::run(tartURL(), {"exec", "--help"}, {.timeout = Seconds(5)});
    const auto support = co_await std::move(supportProbe);
    if (!tartSucceeded(support))
        throw RPCErrorInfo(Code::Unavailable,
            "This Tart installation does not support guest commands. Install the current Tart release under Settings → "
            "Advanced → Proxy Environment.");
    // The command does nothing in the guest, so status 0 shows just that commands get through.
    auto reachProbe = Support::Shell::run(tartURL(), {"exec", vm, "/usr/bin/true"}, {.timeout = Seconds(5)});
    const auto reach = co_await std::move(reachProbe);
    if (!tartSucceeded(reach))
        throw RPCErrorInfo(Code::Unavailable,
            "The selected VM is running but guest commands are unavailable. Check the guest agent and login session. "
            "Ambrel will not start or replace a VM.");
}

asio::awaitable<void> TartDesktopRuntime::installGuestApplication(std::string vm) const
{
    auto check = ensureGuestCommands(vm);
    co_await std::move(check);
    std::error_code error;
    // The error_code form yields false instead of throwing when the folder cannot be examined, so
    // that case also ends in the NotFound message.
    if (!setup_.guestParent || !fs::exists(*setup_.guestParent / guestFolderName, error))
        throw RPCErrorInfo(Code::NotFound, "The VM desktop component is missing. Rebuild the complete Mac app.");
    // A fresh UUID keeps installations that run at the same time from sharing an archive.
    const fs::path archive = setup_.temporaryFolder / (Foundation::newUpperCaseUUIDText() + ".tar");
    // `-C` makes the entries relative to the parent, so the guest folder lands directly under
    // "$HOME/.local/lib" when the script unpacks it.
    auto packing = Support::Shell::run("/usr/bin/tar",
        {"-cf", archive.string(), "-C", setup_.guestParent->string(), std::string(guestFolderName)},
        {.timeout = Seconds(30)});
    const auto packed = co_await std::move(packing);
    if (!tartSucceeded(packed)) {
        // A failed or timed-out tar can leave a partial file behind.
        removeArchive(archive);
        throw RPCErrorInfo(Code::InternalError, "Desktop component packaging failed.");
    }
    std::string bytes;
    try {
        bytes = readArchive(archive);
    } catch (...) {
        removeArchive(archive);
        throw;
    }
    // `-i` passes standard input on to the script, whose tar reads the archive from there.
    auto installing = Support::Shell::run(tartURL(), {"exec", "-i", vm, "/bin/sh", "-c", installScript()},
        {.standardInput = std::move(bytes), .timeout = Seconds(60)});
    const auto installed = co_await std::move(installing);
    // Removed before the result is examined, so a failed installation leaves no archive either.
    removeArchive(archive);
    if (!tartSucceeded(installed))
        throw RPCErrorInfo(Code::Unavailable, "VM desktop component installation failed.");
}

asio::awaitable<void> TartDesktopRuntime::stopVM(std::string vm) const
{
    setup_.requireLocalExecution();
    // Tart gets 60 seconds for the shutdown and the surrounding run 65, so tart's own limit passes
    // first and it can still report its status.
    auto stopping = Support::Shell::run(tartURL(), {"stop", vm, "--timeout", "60"}, {.timeout = Seconds(65)});
    const auto stopped = co_await std::move(stopping);
    if (!tartSucceeded(stopped))
        throw RPCErrorInfo(Code::Unavailable, "The VM could not be shut down.");
}

// The `&&` chain stops at the first failing step. `setsid -f` returns without waiting for the
// program, and the redirections keep it from holding the command's streams open, so status 0 does
// not tell whether the program stayed up.
const std::string& TartDesktopRuntime::installScript()
{
    // The program is started in a session of its own, so it outlives the command that
    // installed it; without a display of the command's own it shows on the first one.
    static const std::string script = "/bin/mkdir -p \"$HOME/.local/lib\" &&\n"
                                      "/usr/bin/tar -xf - -C \"$HOME/.local/lib\" &&\n"
                                      "DISPLAY=\"${DISPLAY:-:0}\" /usr/bin/setsid -f "
                                      "\"$HOME/.local/lib/ambrel-guest/ambrel-guest\" --request-permissions "
                                      "</dev/null >/dev/null 2>&1";
    return script;
}

std::vector<TartDesktopRuntime::VM> TartDesktopRuntime::decodeListing(std::string_view json)
{
    return Foundation::decodeJSON<std::vector<VM>>(json);
}

// Both keys are required, so a listing without "Running" fails to decode instead of passing a
// machine off as stopped.
void mapping(Foundation::FieldIO& io, TartDesktopRuntime::VM& vm)
{
    io.required("Name", vm.name);
    io.required("Running", vm.running);
}

} // namespace Ambrel::Execution
