#pragma once

#include "Ambrel/Support/DataRoot.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ProgramHarness {

// The program built in this tree, run as a Client in a home folder of its own.
struct ProgramHome {
    ProgramHome()
    {
        environment["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        environment["HOME"] = folder.path().string();
        environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
        environment["XDG_DATA_HOME"] = (folder.path() / "data").string();
    }

    // Stores the Client's execution mode in the program's defaults.
    void storeMode(const std::string& mode) const
    {
        std::filesystem::create_directories(folder.path() / "config/AmbrelClient");
        std::ofstream(folder.path() / "config/AmbrelClient/defaults.json")
            << R"({"AmbrelClientExecutionMode":")" << mode << R"("})";
    }

    std::filesystem::path dataRoot() const
    {
        return Ambrel::Support::dataRootFor(AmbrelProtocol::MacRole::Client, folder.path() / "data");
    }

    Platform::ProcessRunResult run(std::vector<std::string> arguments) const
    {
        return Platform::runProcessToCompletion({.executable = program,
            .arguments = std::move(arguments),
            .environment = environment,
            .timeout = std::chrono::milliseconds(60000)});
    }

    // Starts the program and returns once it serves its address socket.
    Platform::ChildProcess start(std::vector<std::string> arguments) const
    {
        Platform::ChildProcess child({.executable = program,
            .arguments = std::move(arguments),
            .environment = environment,
            .standardOutput = Platform::ChildStream::Null,
            .standardError = Platform::ChildStream::Null});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(dataRoot() / "app.sock") && std::chrono::steady_clock::now() < deadline
            && !child.tryWait())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(std::filesystem::exists(dataRoot() / "app.sock"));
        return child;
    }

    TestSupport::TemporaryFolder folder;
    std::map<std::string, std::string> environment;
    const std::filesystem::path program = std::filesystem::path(AMBREL_BINARY_DIR) / "src/ambrel";
};

inline int exitStatus(const std::optional<Platform::ChildExit>& exit)
{
    return exit && exit->kind == Platform::ChildExit::Kind::Exited ? exit->number : -1;
}

} // namespace ProgramHarness
