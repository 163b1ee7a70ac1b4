/*
 * Carries out the Proxy environment commands: installing Tart, importing a VM, copying Xcode or a
 * simulator runtime into a VM, and opening Xcode there. Where a file is needed, a command first
 * asks for it through afterPanel and then goes to perform, which lets one operation run at a time
 * and shows its failure in the status. The operations run outside programs and throw when one
 * fails. Busy, status, the lists and the two selections carry the outcome to the outside, and
 * refresh rebuilds the lists from the disk and from Tart.
 */
#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"

#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Ambrel/Support/ScratchFolder.hpp"
#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/HTTPSession.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace Ambrel::Execution {

using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
using Seconds = std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxVMNameLength = 64;

const std::string vmNameRuleSentence = "Choose a VM name using letters, numbers, dashes and underscores.";

RPCErrorInfo managedTartExists()
{
    return {Code::Invalid,
        "A managed Tart installation already exists. Reveal it in the file manager to update it without replacing any VM disks."};
}

bool commandSucceeded(const Support::Shell::Result& result)
{
    return result.status == 0 && !result.timedOut;
}

// Looks at a symbolic link itself, so a dangling one counts as something there. A path that cannot
// be examined counts too, since only a definite "not found" answers false.
bool anythingAt(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

bool isVMNameCharacter(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z')
        || (character >= '0' && character <= '9') || character == '-' || character == '_';
}

// The pinned Tart release of the system this was built for; Tart runs only on macOS.
std::optional<TartRelease> pinnedTartRelease()
{
    // With no release here, downloadAndInstallTart stops at its first check and says that Tart
    // does not run on this system.
    return std::nullopt;
}

// The path with its symbolic links resolved, or as it is when it cannot be.
fs::path resolvedPath(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

} // namespace

ProxyEnvironmentSetup::Setup ProxyEnvironmentSetup::Setup::current()
{
    Setup setup;
    setup.proxyRole = Support::currentMacRole() == AmbrelProtocol::MacRole::Proxy;
    setup.runtime = TartDesktopRuntime::Setup::current();
    setup.xcodeFolders = {"/Applications", setup.runtime.home / "Applications"};
    setup.tartRelease = pinnedTartRelease();
    setup.temporaryFolder = setup.runtime.temporaryFolder;
    setup.panels = std::make_shared<DesktopProxyEnvironmentPanels>();
    setup.invalidateShellEnvironment = [] { ACP::ShellEnvironment::shared().invalidate(); };
    return setup;
}

// The later members read setup_, because the parameter has been moved from. setup_ must therefore
// be declared before them, as members are initialised in order of declaration.
ProxyEnvironmentSetup::ProxyEnvironmentSetup(Platform::Strand main, Setup setup)
    : main_(std::move(main))
    , setup_(std::move(setup))
    , runtime_(setup_.runtime)
    , managedTartApplication_(TartDesktopRuntime::managedApplication(setup_.runtime.home))
{
}

// The object has to be owned by a shared pointer, since its coroutines call shared_from_this.
std::shared_ptr<ProxyEnvironmentSetup> ProxyEnvironmentSetup::create(Platform::Strand main, Setup setup)
{
    return std::shared_ptr<ProxyEnvironmentSetup>(new ProxyEnvironmentSetup(std::move(main), std::move(setup)));
}

// Ignores the request outside the Proxy role or while an operation runs. Busy is set before the
// coroutine is spawned, so a second request cannot slip in before the first has begun.
void ProxyEnvironmentSetup::perform(std::string sentence, Operation operation)
{
    if (!setup_.proxyRole || busy.get())
        return;
    busy.set(true);
    status.set(std::move(sentence));
    asio::co_spawn(main_, runOperation(std::move(operation)),
        Platform::logFailure(Platform::Logger("execution"), "Proxy environment operation"));
}

// Holds the object alive while the operation runs, as the operation's lambda carries only a bare
// `this`. A failure replaces the status text; after success the text set by the operation stays.
// Busy falls last, when the final status is already in place.
asio::awaitable<void> ProxyEnvironmentSetup::runOperation(Operation operation)
{
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto work = operation();
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        status.set(Platform::errorDescription(failure));
    busy.set(false);
}

// A folder that is missing or cannot be read sets `error`, which ends its loop; Xcodes found
// before are kept. The order of a directory is unspecified, so the list is sorted to give refresh
// a stable first entry.
std::vector<fs::path> ProxyEnvironmentSetup::findXcodes() const
{
    std::vector<fs::path> found;
    for (const fs::path& folder : setup_.xcodeFolders) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
            if (isXcodeApplication(entry->path()))
                found.push_back(entry->path());
    }
    std::sort(found.begin(), found.end(), [](const fs::path& left, const fs::path& right) {
        return left.native() < right.native();
    });
    return found;
}

// A selection that is still listed stays; one that has vanished moves to the first entry, or to
// empty text when the list is empty. With A and B listed and B selected, B stays; once B is gone,
// A is selected.
asio::awaitable<void> ProxyEnvironmentSetup::refresh()
{
    if (!setup_.proxyRole)
        co_return;
    const auto self = shared_from_this();
    tartInstalled.set(Platform::isExecutableFile(runtime_.tartURL()));
    xcodes.set(findXcodes());
    const auto& found = xcodes.get();
    if (std::none_of(found.begin(), found.end(), [this](const fs::path& xcode) { return xcode == selectedXcode.get(); }))
        selectedXcode.set(found.empty() ? std::string() : found.front().string());

    std::vector<TartDesktopRuntime::VM> listed;
    std::exception_ptr failure;
    if (tartInstalled.get()) {
        try {
            auto listing = runtime_.listVMs();
            listed = co_await std::move(listing);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // After a failed listing this empties the VM list, and the selection follows; the status then
    // tells why.
    vms.set(std::move(listed));
    if (failure)
        status.set(Platform::errorDescription(failure));
    const auto& machines = vms.get();
    if (std::none_of(machines.begin(), machines.end(),
            [this](const TartDesktopRuntime::VM& vm) { return vm.name == selectedVM.get(); }))
        selectedVM.set(machines.empty() ? std::string() : machines.front().name);
}

void ProxyEnvironmentSetup::installTart()
{
    if (anythingAt(managedTartApplication_)) {
        setup_.panels->reveal(managedTartApplication_);
        status.set("A managed Tart installation already exists. Update it in the file manager without replacing VM disks.");
        return;
    }
    perform("Downloading Tart from its official release…", [this] { return downloadAndInstallTart(); });
}

// Works in a scratch folder and fills the managed place last, so a failed download or a broken
// archive leaves no half-installed application there.
asio::awaitable<void> ProxyEnvironmentSetup::downloadAndInstallTart()
{
    if (!setup_.tartRelease)
        throw RPCErrorInfo(Code::Unavailable, "Tart does not run on this system. Use a Proxy workspace instead.");
    const Support::ScratchFolder work(setup_.temporaryFolder, "ambrel-tart-");
    const fs::path archive = work.path() / "tart.tar.gz";
    {
        Platform::HTTPSession http(setup_.extraCertificateAuthorities);
        auto download = downloadTartRelease(http, *setup_.tartRelease, archive);
        co_await std::move(download);
    }
    auto unpacking = Support::Shell::run("/usr/bin/tar", {"-xzf", archive.string(), "-C", work.path().string()},
        {.timeout = Seconds(120)});
    const auto unpacked = co_await std::move(unpacking);
    const fs::path application = work.path() / "tart.app";
    // The exit status alone is not enough: tar also succeeds on an archive that holds something
    // else, so the program itself is looked for.
    if (!commandSucceeded(unpacked) || !Platform::isExecutableFile(TartDesktopRuntime::programInApplication(application)))
        throw RPCErrorInfo(Code::Unavailable, "The Tart release archive could not be unpacked.");
    fs::create_directories(managedTartApplication_.parent_path());
    // installTart looked before the download, and something may have appeared since.
    // placeManagedTart guards the last moment.
    if (anythingAt(managedTartApplication_))
        throw managedTartExists();
    placeManagedTart(application);
    if (setup_.invalidateShellEnvironment)
        setup_.invalidateShellEnvironment();
    status.set("Tart installed for this Mac user. Existing VM disks were preserved. Click Refresh, then bind your VM "
               "under Devices & Permissions.");
    auto refreshing = refresh();
    co_await std::move(refreshing);
}

void ProxyEnvironmentSetup::placeManagedTart(const fs::path& unpacked) const
{
    // The temporary folder may lie on another file system, so the application is first brought
    // into a private stage beside its place; the last step is then a rename that never replaces.
    const Support::ScratchFolder stage(managedTartApplication_.parent_path(), ".ambrel-tart-");
    const fs::path staged = stage.path() / "tart.app";
    std::error_code moved;
    // Works within one file system; across two it fails, and then, as after any other failure, the
    // tree is copied. Symbolic links are copied as links.
    fs::rename(unpacked, staged, moved);
    if (moved)
        fs::copy(unpacked, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The check and the move are one step in the kernel: when something lies at the destination,
    // the call fails with EEXIST and changes nothing.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, managedTartApplication_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            throw managedTartExists();
        throw std::system_error(errno, std::generic_category(), "Could not move Tart to " + managedTartApplication_.string());
    }
}

// Trims white space and checks the rest: " build-1 " gives "build-1", while "-x" is refused, as a
// command could read it as an option. The length limit counts bytes, which equal characters here
// because only ASCII passes.
std::optional<std::string> ProxyEnvironmentSetup::validVMName(std::string_view entered)
{
    const std::string_view name = Foundation::UnicodeText::trimmed(entered, Foundation::UnicodeText::Spaces::White);
    if (name.empty() || name.size() > maxVMNameLength || name.front() == '-'
        || !std::all_of(name.begin(), name.end(), isVMNameCharacter))
        return std::nullopt;
    return std::string(name);
}

// Busy is looked at before the panel opens and again by perform after it closes, because another
// operation may have started while the panel was open.
void ProxyEnvironmentSetup::importVM(std::string name)
{
    if (!setup_.proxyRole || busy.get())
        return;
    auto valid = validVMName(name);
    if (!valid) {
        status.set(vmNameRuleSentence);
        return;
    }
    afterPanel({OpenPanelRequest::Kind::VMArchive, "Import Existing VM", {}},
        [this, name = std::move(*valid)](fs::path archive) {
            perform("Importing your existing VM archive…",
                [this, archive = std::move(archive), name] { return importArchive(archive, name); });
        });
}

// The panel is awaited in a coroutine of its own outside perform, so it does not set busy while it
// is open. `chosen` is not called when the panel is cancelled.
void ProxyEnvironmentSetup::afterPanel(OpenPanelRequest request, std::function<void(fs::path)> chosen)
{
    asio::co_spawn(main_, askPanel(std::move(request), std::move(chosen)),
        Platform::logFailure(Platform::Logger("execution"), "open panel"));
}

asio::awaitable<void> ProxyEnvironmentSetup::askPanel(OpenPanelRequest request, std::function<void(fs::path)> chosen)
{
    const auto self = shared_from_this();
    // The panels may be replaced while this one is open.
    const auto panels = setup_.panels;
    auto answer = panels->choose(std::move(request));
    if (auto item = co_await std::move(answer))
        chosen(std::move(*item));
}

// The name is compared with the VMs that Tart lists before the import begins, so a taken name is
// refused without starting it. On failure the last 200 characters of the error output go into the
// message.
asio::awaitable<void> ProxyEnvironmentSetup::importArchive(fs::path archive, std::string name)
{
    auto listing = runtime_.listVMs();
    const auto machines = co_await std::move(listing);
    if (std::any_of(machines.begin(), machines.end(), [&name](const TartDesktopRuntime::VM& vm) { return vm.name == name; }))
        throw RPCErrorInfo(Code::Invalid, "That VM name already exists. Choose another name; existing disks are never replaced.");
    auto importing = Support::Shell::run(runtime_.tartURL(), {"import", archive.string(), name}, {.timeout = Seconds(1800)});
    const auto imported = co_await std::move(importing);
    if (!commandSucceeded(imported))
        throw RPCErrorInfo(Code::Unavailable, "VM import failed. Check free disk space and the archive. "
                + Foundation::UnicodeText::suffixCharacters(imported.standardError, 200));
    auto refreshing = refresh();
    co_await std::move(refreshing);
    // Comes after the refresh, which keeps the old selection when that VM is still listed.
    selectedVM.set(name);
    status.set("Existing VM imported. Bind it to this Client under Devices & Permissions. Its application and sign-in "
               "data remain in the imported disk.");
}

void ProxyEnvironmentSetup::chooseXcode()
{
    afterPanel({OpenPanelRequest::Kind::Application, "Use Xcode", "/Applications"}, [this](fs::path chosen) {
        if (!isXcodeApplication(chosen)) {
            status.set("Choose a complete Xcode application, not Command Line Tools.");
            return;
        }
        const auto& known = xcodes.get();
        if (std::find(known.begin(), known.end(), chosen) == known.end()) {
            auto extended = known;
            extended.push_back(chosen);
            xcodes.set(std::move(extended));
        }
        selectedXcode.set(chosen.string());
    });
}

// Both selections are read now, so a change made while the copy runs does not affect it. Links are
// resolved so that the real bundle is checked and copied.
void ProxyEnvironmentSetup::copyXcodeToVM()
{
    perform("Checking Xcode in the selected VM…",
        [this, xcode = resolvedPath(selectedXcode.get()), vm = selectedVM.get()] { return copyXcode(xcode, vm); });
}

asio::awaitable<void> ProxyEnvironmentSetup::copyXcode(fs::path xcode, std::string vm)
{
    if (!isXcodeApplication(xcode))
        throw RPCErrorInfo(Code::NotFound, "Select an existing Xcode installation on this Proxy Mac first.");
    // Checked first, because findXcode reports a failed command as no Xcode; a VM that cannot run
    // commands would otherwise look like one that needs a copy.
    auto check = runtime_.ensureGuestCommands(vm);
    co_await std::move(check);
    auto search = findXcode(vm);
    const auto existing = co_await std::move(search);
    if (existing) {
        status.set("Using existing Xcode in VM: " + *existing + ". Its applications and sign-ins were preserved.");
        co_return;
    }
    status.set("Copying existing Xcode to " + vm + "… This may take several minutes.");
    auto stream = ProxyEnvironmentStream::streamIntoVM(
        {xcode, vm, runtime_.tartURL(), std::nullopt, setup_.temporaryFolder, setup_.streamTiming});
    co_await std::move(stream);
    status.set("Xcode copied to the existing VM. Open Xcode in VM to complete Apple's license and first-launch setup. "
               "No Xcode download was performed.");
}

void ProxyEnvironmentSetup::importRuntime()
{
    if (!setup_.proxyRole || busy.get() || selectedVM.get().empty())
        return;
    std::error_code error;
    // Falls back to the applications folder when the images folder is missing or cannot be looked
    // up.
    const fs::path start = fs::exists(setup_.runtimeImagesFolder, error) ? setup_.runtimeImagesFolder : "/Applications";
    afterPanel({OpenPanelRequest::Kind::DiskImage, "Import Existing Runtime", start}, [this](fs::path image) {
        perform("Importing an existing simulator runtime image into the selected VM…",
            [this, image = std::move(image), vm = selectedVM.get()] { return importRuntimeImage(image, vm); });
    });
}

asio::awaitable<void> ProxyEnvironmentSetup::importRuntimeImage(fs::path image, std::string vm)
{
    auto check = runtime_.ensureGuestCommands(vm);
    co_await std::move(check);
    auto search = findXcode(vm);
    const auto xcode = co_await std::move(search);
    if (!xcode)
        throw RPCErrorInfo(Code::NotFound, "Install and complete Xcode setup in the VM before importing a runtime.");
    // The fourth field is the developer folder inside the VM: "/Applications/Xcode.app" gives
    // "/Applications/Xcode.app/Contents/Developer". copyXcode leaves it empty.
    auto stream = ProxyEnvironmentStream::streamIntoVM(
        {image, vm, runtime_.tartURL(), *xcode + "/Contents/Developer", setup_.temporaryFolder, setup_.streamTiming});
    co_await std::move(stream);
    status.set("Existing simulator runtime image imported in the selected VM. No runtime was downloaded.");
}

// Does not go through perform itself: it neither checks nor sets busy, and it throws to the caller
// that awaits it.
asio::awaitable<void> ProxyEnvironmentSetup::openXcode(std::string vm)
{
    auto check = runtime_.ensureGuestCommands(vm);
    co_await std::move(check);
    auto search = findXcode(vm);
    const auto xcode = co_await std::move(search);
    if (!xcode)
        throw RPCErrorInfo(Code::NotFound, "No Xcode installation found in this VM. Copy an existing Xcode first.");
    auto opening = Support::Shell::run(runtime_.tartURL(), {"exec", vm, "/usr/bin/open", *xcode}, {.timeout = Seconds(15)});
    const auto opened = co_await std::move(opening);
    if (!commandSucceeded(opened))
        throw RPCErrorInfo(Code::Unavailable, "Could not open Xcode in the VM.");
    status.set("Xcode opened inside " + vm + ". Complete Apple's license and first-launch setup in the VM window.");
}

// Command Line Tools have no .app bundle with xcodebuild inside, so they fail here.
bool ProxyEnvironmentSetup::isXcodeApplication(const fs::path& bundle)
{
    return bundle.extension() == ".app" && Platform::isExecutableFile(bundle / "Contents/Developer/usr/bin/xcodebuild");
}

// A failed run, a time-out and empty output give nothing. Otherwise the output is used as the path
// without trimming, so the script has to print just the path, with no line break after it.
asio::awaitable<std::optional<std::string>> ProxyEnvironmentSetup::findXcode(std::string vm)
{
    auto searching = Support::Shell::run(runtime_.tartURL(), {"exec", vm, "/bin/sh", "-c",
        ProxyEnvironmentStream::xcodeSearchScript()}, {.timeout = Seconds(15)});
    auto searched = co_await std::move(searching);
    if (!commandSucceeded(searched) || searched.standardOutput.empty())
        co_return std::nullopt;
    co_return std::move(searched.standardOutput);
}

} // namespace Ambrel::Execution
