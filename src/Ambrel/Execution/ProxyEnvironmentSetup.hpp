#pragma once

#include "Ambrel/Execution/ProxyEnvironmentDownload.hpp"
#include "Ambrel/Execution/ProxyEnvironmentPanels.hpp"
#include "Ambrel/Execution/ProxyEnvironmentStream.hpp"
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Support/Observed.hpp"
#include "Platform/Async.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Execution {

// The model behind the Proxy environment settings: whether Tart is installed, the local
// machines and Xcode applications, the user's picks, whether an operation runs and the last
// sentence to show. It installs Tart from a pinned release, imports machine archives, and
// streams Xcode and simulator runtimes into the selected machine; it never downloads Xcode,
// a runtime or a machine image, and never replaces a machine or an application. Lives on the
// main strand: every member is called there, and observers run there. Operations never throw:
// their failure sentence goes into `status`.
class ProxyEnvironmentSetup : public std::enable_shared_from_this<ProxyEnvironmentSetup> {
public:
    using Operation = std::function<asio::awaitable<void>()>;

    // What the model reads of this computer. Tests pass their own.
    struct Setup {
        bool proxyRole = false;
        // Where tart is looked for; its home folder holds the managed installation.
        TartDesktopRuntime::Setup runtime;
        // The folders whose applications are searched for Xcode, in order.
        std::vector<std::filesystem::path> xcodeFolders;
        // The only Tart release an installation accepts; absent where Tart does not run.
        std::optional<TartRelease> tartRelease;
        // Trusted besides the system's authorities for the download.
        std::optional<std::filesystem::path> extraCertificateAuthorities;
        // Where the work folders of an installation and of a stream are made.
        std::filesystem::path temporaryFolder;
        // Where the runtime panel opens when the folder exists.
        std::filesystem::path runtimeImagesFolder = "/Library/Developer/CoreSimulator/Images";
        std::shared_ptr<ProxyEnvironmentPanels> panels;
        // Forgets the cached login-shell environment once Tart is installed.
        std::function<void()> invalidateShellEnvironment;
        StreamTiming streamTiming;

        // This process and user: the build's role, "/Applications" and the home folder's
        // "Applications", the pinned releases of this system (none on Linux) and the desktop's
        // panels.
        static Setup current();
    };

    static std::shared_ptr<ProxyEnvironmentSetup> create(Platform::Strand main, Setup setup);

    Support::Observed<bool> busy{false};
    Support::Observed<std::optional<std::string>> status;
    Support::Observed<bool> tartInstalled{false};
    Support::Observed<std::vector<TartDesktopRuntime::VM>, Support::ObservedChange::Always> vms;
    Support::Observed<std::vector<std::filesystem::path>> xcodes;
    Support::Observed<std::string> selectedVM;
    Support::Observed<std::string> selectedXcode;

    // Replaces the open panels and the file manager, as the windows come up.
    void setPanels(std::shared_ptr<ProxyEnvironmentPanels> panels) { setup_.panels = std::move(panels); }

    // "Applications/Ambrel Tools/tart.app" in the home folder.
    const std::filesystem::path& managedTartApplicationURL() const { return managedTartApplication_; }

    // Starts the operation unless this computer is not a Proxy or another one runs; shows
    // `sentence` first, then whatever the operation shows or its error's sentence. Returns at
    // once.
    void perform(std::string sentence, Operation operation);
    // Reads Tart's presence, the Xcode applications and the machines again, and keeps each
    // selection while it still exists. Not held back by a running operation.
    asio::awaitable<void> refresh();

    // Reveals an existing managed Tart, or downloads and installs the pinned release.
    void installTart();
    asio::awaitable<void> downloadAndInstallTart();

    // Asks for a machine archive and imports it under the entered name. The panel's answer
    // comes later; the operation starts then, unless another one runs.
    void importVM(std::string name);
    asio::awaitable<void> importArchive(std::filesystem::path archive, std::string name);
    // Asks for an Xcode of this computer and selects it.
    void chooseXcode();
    void copyXcodeToVM();
    asio::awaitable<void> copyXcode(std::filesystem::path xcode, std::string vm);
    // Asks for a simulator runtime image and imports it into the selected machine.
    void importRuntime();
    asio::awaitable<void> importRuntimeImage(std::filesystem::path image, std::string vm);
    asio::awaitable<void> openXcode(std::string vm);

    // A bundle ending in ".app" with an executable "Contents/Developer/usr/bin/xcodebuild".
    static bool isXcodeApplication(const std::filesystem::path& bundle);
    // The first Xcode inside the machine, as its search printed it; nothing on any failure.
    asio::awaitable<std::optional<std::string>> findXcode(std::string vm);
    // The entered name trimmed, when it has 1 to 64 ASCII letters, digits, "-" and "_" and does
    // not begin with "-" (tart would read it as an option).
    static std::optional<std::string> validVMName(std::string_view entered);

private:
    ProxyEnvironmentSetup(Platform::Strand main, Setup setup);

    asio::awaitable<void> runOperation(Operation operation);
    // Opens the panel and hands a chosen item to `chosen` on the main strand.
    void afterPanel(OpenPanelRequest request, std::function<void(std::filesystem::path)> chosen);
    asio::awaitable<void> askPanel(OpenPanelRequest request, std::function<void(std::filesystem::path)> chosen);
    std::vector<std::filesystem::path> findXcodes() const;
    // Moves an unpacked tart.app to the managed place without replacing anything there.
    void placeManagedTart(const std::filesystem::path& unpacked) const;

    Platform::Strand main_;
    Setup setup_;
    TartDesktopRuntime runtime_;
    std::filesystem::path managedTartApplication_;
};

} // namespace Ambrel::Execution
