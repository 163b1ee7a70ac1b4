#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Execution {

// Drives the `tart` command line for the virtual machines of a Proxy: finds the program, lists
// the local machines, checks that one runs alone and accepts guest commands, installs the
// guest desktop program into it and shuts it down. It never creates, starts or replaces a
// machine, and keeps no state between calls: tart is found again for every command. Errors it
// raises itself are RPCErrorInfo with a sentence for the user; those of the local-execution
// rule, the machine selection rule, the listing's JSON and reading the archive pass through.
// Its commands run as child processes, so callers on any executor are never blocked.
class TartDesktopRuntime {
public:
    // One local machine as Tart lists it; other keys of Tart's objects are ignored.
    struct VM {
        std::string name;
        bool running = false;
        bool operator==(const VM&) const = default;
    };

    // What the runtime reads of this process and user. Tests pass their own.
    struct Setup {
        // The user's home folder, under which the managed and per-user installations lie.
        std::filesystem::path home;
        // This process's environment; its PATH is searched for "tart".
        std::map<std::string, std::string> environment;
        // The fixed places after the search path, in order of preference.
        std::vector<std::filesystem::path> laterCandidates;
        // Throws unless this computer runs work itself.
        std::function<void()> requireLocalExecution;
        // The folder that holds the guest program's folder; absent when the application
        // carries none.
        std::optional<std::filesystem::path> guestParent;
        // Where the archive of an install is written for the moment of the install.
        std::filesystem::path temporaryFolder;

        // This process and user: the resource folder beside the program, the system's
        // temporary folder and the local-execution rule of this process.
        static Setup current();
        // The fixed places of the current user, in order: the Homebrew and /usr/local programs,
        // then ".local/bin/tart" and "Applications/tart.app/Contents/MacOS/tart" under `home`.
        static std::vector<std::filesystem::path> standardLaterCandidates(const std::filesystem::path& home);
    };

    // The folder the guest program is carried in, and its program file inside it.
    static constexpr std::string_view guestFolderName = "ambrel-guest";
    static constexpr std::string_view guestProgramName = "ambrel-guest";

    explicit TartDesktopRuntime(Setup setup);

    // The managed installation's application folder under a home folder:
    // "Applications/Ambrel Tools/tart.app".
    static std::filesystem::path managedApplication(const std::filesystem::path& home);
    // The program inside an installation's application folder: "Contents/MacOS/tart".
    static std::filesystem::path programInApplication(const std::filesystem::path& application);

    // The first executable of: the managed installation under the home folder, "tart" on the
    // search path, the later candidates; "/opt/homebrew/bin/tart" when none is executable.
    std::filesystem::path tartURL() const;

    asio::awaitable<std::vector<VM>> listVMs() const;
    // Returns once the machine exists, runs alone and answers a guest command.
    asio::awaitable<void> ensureGuestCommands(std::string vm) const;
    // Packs the carried guest program, unpacks it into "$HOME/.local/lib" of the machine and
    // starts it there. No archive outlives the call.
    asio::awaitable<void> installGuestApplication(std::string vm) const;
    asio::awaitable<void> stopVM(std::string vm) const;

    // The script run inside the machine by an install; the archive arrives on its input.
    static const std::string& installScript();

    // Reads Tart's JSON listing. Throws DecodeError unless it is an array of objects with a
    // text "Name" and a Boolean "Running".
    static std::vector<VM> decodeListing(std::string_view json);

private:
    // The Tart-missing error unless tart is installed; returns its path.
    std::filesystem::path installedTart() const;

    Setup setup_;
};

// Exactly the keys "Name" and "Running", both required.
void mapping(Foundation::FieldIO& io, TartDesktopRuntime::VM& vm);

} // namespace Ambrel::Execution
