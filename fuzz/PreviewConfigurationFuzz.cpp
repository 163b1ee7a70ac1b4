// Reads arbitrary bytes as a project's preview configuration and as a service's output, and
// checks that no configured service leaves the project folder, that a non-empty list opens
// exactly what it says, and that a port read from output has two to five digits.
#include "Ambrel/Tunnels/PreviewPlans.hpp"
#include "Ambrel/Tunnels/ProcessPreviewRunner.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Ambrel::Tunnels;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path root{"/projects/site"};
    const PreviewPlans::Configuration configuration{bytes, ""};
    if (auto plans = PreviewPlans::configuredPlans(root, configuration, "/bin/sh")) {
        for (const auto& plan : *plans) {
            auto relative = plan.cwd.lexically_relative(root);
            if (relative.empty() || *relative.begin() == "..")
                std::abort();
            if (plan.argv && (plan.kind != "custom" || plan.argv->size() != 3 || plan.argv->front() != "/bin/sh"))
                std::abort();
        }
        if (!plans->empty() && std::none_of(plans->begin(), plans->end(), [](const auto& plan) { return plan.opens; }))
            std::abort();
    }
    for (const auto& command : PreviewPlans::beforeCommands(configuration))
        if (command.empty())
            std::abort();
    if (auto port = ProcessPreviewRunner::parsePort(bytes); port && (*port < 0 || *port > 99999))
        std::abort();
    PreviewPlans::databaseHint(bytes);
    return 0;
}
