// Sends any method with arbitrary parameters through the host controller, from requesters of
// every kind, on a Proxy, a Client in local mode and a Client without a mode. Each request
// must end in exactly one response that carries its id.
#include "DispatchHarness.hpp"

#include "Foundation/JSONValue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using namespace DispatchHarness;
using AmbrelProtocol::MacRole;
using Ambrel::Host::ClientExecutionMode;

// Used twice: as the key of a policy in fuzzedConfig and as the requester for choice 1 in
// fuzzedRequester. The two uses must agree, or that requester would no longer meet the policy
// written for it.
const std::string desktopPhone = "phone-desk";

// Direct phones see no project folder, so no request starts git.
Ambrel::Host::HostConfig fuzzedConfig(const std::filesystem::path& folder)
{
    Ambrel::Host::HostConfig config;
    config.workspacePath = (folder / "workspace").string();
    Ambrel::Host::DevicePolicy phone;
    phone.defaultAccess = AmbrelProtocol::AccessLevel::Hidden;
    config.policies["phone-1"] = phone;
    Ambrel::Host::DevicePolicy workspace;
    workspace.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{
        "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a", (folder / "ws").string()};
    config.policies[workspaceGateway] = workspace;
    // Starts as a copy, so it is Hidden by default too; the desktop binding and the denied control
    // set below leave the "phone-1" entry as it was.
    Ambrel::Host::DevicePolicy desk = phone;
    desk.desktopVM = Ambrel::Host::GuestDesktopBinding{"vm-1", "desk-1"};
    desk.allowControl = false;
    config.policies[desktopPhone] = desk;
    return config;
}

struct FuzzedHosts {
    FuzzedHosts()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/host-controller-fuzz-XXXXXX";
        folder = mkdtemp(pattern);
        const auto config = fuzzedConfig(folder);
        // The folders are made before the harnesses that receive their paths, one for each, so the
        // three hosts share no folder.
        for (const char* role : {"proxy", "local", "unset"})
            std::filesystem::create_directories(folder / role);
        hosts[0] = std::make_unique<Harness>(
            context.get_executor(), folder / "proxy", MacRole::Proxy, std::nullopt, config);
        hosts[1] = std::make_unique<Harness>(
            context.get_executor(), folder / "local", MacRole::Client, ClientExecutionMode::Local, config);
        hosts[2] = std::make_unique<Harness>(
            context.get_executor(), folder / "unset", MacRole::Client, std::nullopt, config);
    }

    ~FuzzedHosts()
    {
        // Releases the harnesses before their folders are removed; the members' own destruction
        // would come only after this body, too late for that order.
        for (auto& host : hosts)
            host.reset();
        std::error_code ignored; // A folder left behind in /tmp is no failure of the target.
        std::filesystem::remove_all(folder, ignored);
    }

    // Declared before hosts, so it is built first and destroyed last: the harnesses hold an
    // executor of this context.
    asio::io_context context;
    std::filesystem::path folder;
    std::array<std::unique_ptr<Harness>, 3> hosts;
};

// The remainder by 5 picks the requester, while the caller uses the quotient of the same byte to
// pick the host, so one byte reaches all 15 pairs. A byte of 7 gives requester 2, through the
// gateway, on host 1, the local Client.
AmbrelClient::Device fuzzedRequester(std::uint8_t choice)
{
    switch (choice % 5) {
    case 0:
        return device("phone-1");
    case 1:
        return device(desktopPhone);
    case 2:
        return device(via(gateway));
    case 3:
        return device(via(workspaceGateway));
    default:
        return device("mac-1", AmbrelClient::DeviceKind::Mac);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and kept for the whole process, so state left in a host by one
    // request is still there for the next.
    static FuzzedHosts fuzzed;
    if (size < 2)
        return 0;
    const auto method = static_cast<RPCMethod>(data[0] % AmbrelProtocol::allRPCMethods.size());
    Harness& host = *fuzzed.hosts[(data[1] / 5) % fuzzed.hosts.size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    Foundation::JSONValue params;
    try {
        params = Foundation::JSONValue::parse(text);
    } catch (const std::exception&) {
        // Text that is not JSON still goes out, as a string value, so such inputs exercise the
        // handlers too.
        params = Foundation::JSONValue(std::string(text));
    }
    // This only queues the request; the handler makes progress inside run() below, on this same
    // thread.
    auto answered = asio::co_spawn(fuzzed.context,
        host.handle(RPCRequest{"fuzz-1", method, std::move(params)}, fuzzedRequester(data[1])), asio::use_future);
    // A context that ran out of work stays stopped. Without restart(), run() would return at once
    // from the second input on, and get() would wait forever.
    fuzzed.context.restart();
    fuzzed.context.run();
    // Rethrows whatever escaped the handler, which ends the run as a failure just as a wrong
    // response does.
    const RPCResponse response = answered.get();
    // Comparing the two has_value() results catches a response with both a result and an error as
    // well as one with neither.
    if (response.id != "fuzz-1" || response.result.has_value() == response.error.has_value())
        std::abort();
    return 0;
}
