#pragma once

#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"
#include "FakeTart.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// Open panels that answer as scripted (cancelled once the script is used up) and note what
// they were asked.
class ScriptedPanels final : public Ambrel::Execution::ProxyEnvironmentPanels {
public:
    boost::asio::awaitable<std::optional<std::filesystem::path>> choose(
        Ambrel::Execution::OpenPanelRequest request) override
    {
        requests.push_back(request);
        if (answers.empty())
            co_return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        co_return answer;
    }
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }

    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<Ambrel::Execution::OpenPanelRequest> requests;
    std::vector<std::filesystem::path> revealed;
};

// The model over the fake tart, with its main strand on a context the test runs.
class ProxyEnvironmentHarness {
public:
    using Setup = Ambrel::Execution::ProxyEnvironmentSetup;

    ProxyEnvironmentHarness()
    {
        std::filesystem::create_directories(machineApplications());
        std::filesystem::create_directories(hostApplications());
        std::filesystem::create_directories(homeApplications());
    }

    Setup::Setup setup(bool proxyRole = true)
    {
        Setup::Setup setup;
        setup.proxyRole = proxyRole;
        setup.runtime = tart.setup();
        setup.xcodeFolders = {hostApplications(), homeApplications()};
        setup.temporaryFolder = tart.temporary();
        setup.runtimeImagesFolder = tart.folder() / "no-images";
        setup.panels = panels;
        setup.invalidateShellEnvironment = [this] { ++invalidations; };
        return setup;
    }

    std::shared_ptr<Setup> model(Setup::Setup setup)
    {
        return Setup::create(Platform::Strand(context.get_executor()), std::move(setup));
    }
    std::shared_ptr<Setup> model(bool proxyRole = true) { return model(setup(proxyRole)); }

    // Runs what the model started until nothing is left.
    void settle()
    {
        context.restart();
        context.run_for(std::chrono::seconds(60));
    }

    // Runs a refresh of the model to its end.
    void refresh(Setup& model)
    {
        boost::asio::co_spawn(context, model.refresh(), [](std::exception_ptr failure) {
            if (failure)
                std::rethrow_exception(failure);
        });
        settle();
    }

    // The machine's "/Applications" as the fake tart maps it.
    std::filesystem::path machineApplications() const { return tart.state() / "root/Applications"; }
    // This computer's two Xcode folders.
    std::filesystem::path hostApplications() const { return tart.folder() / "Applications"; }
    std::filesystem::path homeApplications() const { return tart.folder() / "user/Applications"; }

    // Entries of a folder whose names begin with `prefix`.
    static std::vector<std::string> entriesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
    {
        std::vector<std::string> found;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; ++entry)
            if (entry->path().filename().string().starts_with(prefix))
                found.push_back(entry->path().filename().string());
        return found;
    }

    FakeTart tart;
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    boost::asio::io_context context;
    int invalidations = 0;
};

// A bundle that passes for Xcode: its xcodebuild is executable.
inline void makeXcodeBundle(const std::filesystem::path& bundle)
{
    const auto tool = bundle / "Contents/Developer/usr/bin/xcodebuild";
    writeFile(tool, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
            | std::filesystem::perms::group_exec);
}

} // namespace TestSupport
