#pragma once

#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "TestSupport.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

// The fake tart of tests/fixtures/tart in a temporary folder: "bin/tart" beside its state
// folder, and a runtime set-up that finds it on its search path only.
class FakeTart {
public:
    FakeTart()
    {
        std::filesystem::create_directories(state() / "home");
        std::filesystem::create_directories(temporary());
        std::filesystem::create_symlink(fixturePath("tart/fake-tart.sh"), tart());
        set("list.json", R"([{"Name":"vm1","Running":true,"Disk":50},{"Name":"vm2","Running":false}])");
    }

    std::filesystem::path bin() const { return folder_.path() / "bin"; }
    std::filesystem::path tart() const { return bin() / "tart"; }
    std::filesystem::path state() const { return bin() / "tart-state"; }
    // The HOME of the commands it runs "inside the VM".
    std::filesystem::path guestHome() const { return state() / "home"; }
    std::filesystem::path temporary() const { return folder_.path() / "tmp"; }
    std::filesystem::path folder() const { return folder_.path(); }

    void set(const std::string& name, const std::string& content) const { writeFile(state() / name, content); }
    void clear(const std::string& name) const { std::filesystem::remove(state() / name); }
    std::string read(const std::string& name) const { return readFile(state() / name); }

    // Every call so far, one per line.
    std::vector<std::string> calls() const
    {
        std::ifstream file(state() / "calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    Ambrel::Execution::TartDesktopRuntime::Setup setup(bool localExecution = true) const
    {
        Ambrel::Execution::TartDesktopRuntime::Setup setup;
        setup.home = folder_.path() / "user";
        setup.environment = {{"PATH", bin().string()}};
        setup.requireLocalExecution = [localExecution] {
            if (!localExecution)
                throw Ambrel::Host::localExecutionDisabled();
        };
        setup.temporaryFolder = temporary();
        return setup;
    }

private:
    TemporaryFolder folder_;
};

} // namespace TestSupport
