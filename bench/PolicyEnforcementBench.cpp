// HostController::enforcePolicyChanges after a configuration save that changed no policy, on a
// host with 100 stored policies and 50 forwarded origins: what every save costs. Ours: through
// the controller, from the main strand as the application calls it (snapshot copied, maps
// swapped and compared, one hop to the main strand to reconcile desktop links). Plain: the same
// policies map copied twice and compared with itself. Compare the items-per-second figures of
// one run.
#include "DispatchHarness.hpp"

#include "Foundation/UUIDText.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace DispatchHarness;

constexpr int policyCount = 100;
constexpr int originCount = 50;

Ambrel::Host::HostConfig policiesConfig()
{
    Ambrel::Host::HostConfig config;
    for (int index = 0; index < policyCount; ++index) {
        Ambrel::Host::DevicePolicy policy;
        policy.projectAccess["project-" + std::to_string(index)] = AmbrelProtocol::AccessLevel::View;
        policy.allowControl = index % 2 == 0;
        config.policies[Foundation::newUUIDText()] = policy;
    }
    return config;
}

struct EnforcingHost {
    EnforcingHost()
        : folder(std::filesystem::temp_directory_path() / ("ambrel-enforce-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder);
        harness = std::make_unique<Harness>(
            context.get_executor(), folder, AmbrelProtocol::MacRole::Proxy, std::nullopt, policiesConfig());
        for (int index = 0; index < originCount; ++index)
            harness->controller->admitOrigin("via:" + std::string(gateway) + ":" + Foundation::newUUIDText(), gateway);
    }
    ~EnforcingHost()
    {
        harness.reset();
        std::filesystem::remove_all(folder);
    }

    void enforce()
    {
        auto work = harness->controller->enforcePolicyChanges();
        auto done = asio::co_spawn(harness->main, std::move(work), asio::use_future);
        context.restart();
        context.run();
        done.get();
    }

    asio::io_context context;
    std::filesystem::path folder;
    std::unique_ptr<Harness> harness;
};

void throughController(benchmark::State& state)
{
    EnforcingHost host;
    for (auto _ : state)
        host.enforce();
    if (static_cast<benchmark::IterationCount>(host.harness->log.calls().size()) != state.iterations())
        state.SkipWithError("a run ended grants or skipped the reconcile");
    state.SetItemsProcessed(state.iterations());
}

void plainCopyAndCompare(benchmark::State& state)
{
    const auto policies = policiesConfig().policies;
    for (auto _ : state) {
        auto current = policies;
        auto previous = policies;
        benchmark::DoNotOptimize(current == previous);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(throughController);
BENCHMARK(plainCopyAndCompare);

} // namespace
