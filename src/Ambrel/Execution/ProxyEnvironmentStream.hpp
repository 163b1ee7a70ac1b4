#pragma once

#include "Platform/Async.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace Ambrel::Execution {

// How long a stream into a machine may run, and how long its two sides get to end after
// SIGTERM before SIGKILL follows.
struct StreamTiming {
    std::chrono::steady_clock::duration watchdog = std::chrono::seconds(1800);
    std::chrono::steady_clock::duration killGrace = std::chrono::seconds(10);
};

// One copy of a file or bundle of this computer into a machine.
struct StreamRequest {
    std::filesystem::path source;
    std::string vm;
    std::filesystem::path tart;
    // The machine's developer folder for a simulator runtime; absent for an Xcode bundle.
    std::optional<std::string> developerDir;
    // Where the work folder with the stream's log is made.
    std::filesystem::path temporaryFolder;
    StreamTiming timing;
};

// Copies Xcode bundles and simulator runtime images into a machine through tart's exec: tar
// packs the source into a pipe and the machine's side unpacks it as it arrives, so no archive
// is ever written. Nothing that exists in the machine is replaced.
class ProxyEnvironmentStream {
public:
    // Runs both sides on the caller's executor and returns once both have exited with status
    // 0. Their messages go to a private log in a 0700 work folder, which is removed in every
    // outcome. When the watchdog passes, both sides get SIGTERM, then SIGKILL after the grace.
    // Throws RPCErrorInfo `unavailable` with the copy's or the import's sentence when either
    // side fails; a work folder, log or launch failure passes through as a system error.
    static asio::awaitable<void> streamIntoVM(StreamRequest request);

    // Prints the first Xcode of the machine's two Applications folders, without a line feed;
    // exits with 1 when there is none.
    static const std::string& xcodeSearchScript();
    // Unpacks an Xcode bundle from its input into a stage beside its target and renames it
    // there; $1 the bundle's name, $2 the stage identifier. Refuses when any Xcode exists.
    static const std::string& xcodeInstallScript();
    // Unpacks a runtime image into a stage and hands it to simctl; $1 the image's name, $2 the
    // stage identifier, $3 the developer folder.
    static const std::string& runtimeImportScript();
};

} // namespace Ambrel::Execution
