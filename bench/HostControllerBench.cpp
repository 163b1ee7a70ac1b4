// "sessions.list" of a forwarded phone whose gateway has 20 sessions, on a host whose host.json
// holds 300 projects and 100 policies. Ours: the request text parsed, answered through
// HostController::handle and the response written as text. Plain: the same request text parsed
// and the same response written from its JSON document, without the controller; the controller
// hands its result over already written, so the plain side holds the result as a document to
// keep writing it. Typed: the request parsed and the response written straight from the typed
// result, as the controller writes it. Compare the items-per-second figures of one run.
#include "DispatchHarness.hpp"

#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONCoding.hpp"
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
using Foundation::DateForm;

// Builds a populated host in a temporary folder and times three ways of answering one fixed
// request text. Each benchmark makes its own Host before the loop, so filling the config and
// entering the sessions is not measured. Host::run drives each coroutine to its end on the calling
// thread. The plain and typed variants call the controller once through listed, then reuse that
// answer in every iteration.
constexpr int sessionCount = 20;
constexpr int projectCount = 300;
constexpr int policyCount = 100;

Ambrel::Host::HostConfig largeConfig()
{
    Ambrel::Host::HostConfig config;
    for (int index = 0; index < projectCount; ++index) {
        Ambrel::Host::Project project;
        project.id = "project-" + std::to_string(index);
        project.name = "Project " + std::to_string(index);
        project.path = "/srv/projects/" + project.id;
        // Projects 0, 3, 6 and so on up to 297 belong to the gateway, 100 of the 300.
        // enterSessions relies on this step of three when it picks project ids.
        if (index % 3 == 0)
            project.clientGatewayId = gateway;
        config.projects.push_back(std::move(project));
    }
    // Stops at 99 policies, because the gateway's own policy below is the hundredth.
    for (int index = 0; index + 1 < policyCount; ++index) {
        Ambrel::Host::DevicePolicy policy;
        policy.projectAccess["project-" + std::to_string(index)] = AmbrelProtocol::AccessLevel::View;
        config.policies[Foundation::newUUIDText()] = policy;
    }
    Ambrel::Host::DevicePolicy gatewayPolicy;
    gatewayPolicy.projectAccess["project-3"] = AmbrelProtocol::AccessLevel::Full;
    config.policies[gateway] = gatewayPolicy;
    return config;
}

// Keeps the context, the folder and the harness together for one benchmark. The context is
// declared first, so it is destroyed last, after the harness that uses its executor.
struct Host {
    Host()
        : folder(std::filesystem::temp_directory_path() / ("ambrel-dispatch-bench-" + std::to_string(::getpid())))
    {
        // The folder exists before the harness is given its path, and the harness exists before
        // enterSessions uses it.
        std::filesystem::create_directories(folder);
        harness = std::make_unique<Harness>(
            context.get_executor(), folder, AmbrelProtocol::MacRole::Proxy, std::nullopt, largeConfig());
        run(enterSessions());
    }
    ~Host()
    {
        // The harness goes first, so that it is no longer there when its folder is deleted.
        harness.reset();
        std::filesystem::remove_all(folder);
    }

    asio::awaitable<void> enterSessions()
    {
        auto& sessions = *harness->sessions;
        auto signIn = sessions.setCurrentUserId(std::string("u-1"));
        // Awaited before the loop, so the user is set when the first session, owned by the same
        // "u-1", is entered.
        co_await Platform::onStrand(sessions.strand(), std::move(signIn));
        for (int index = 0; index < sessionCount; ++index) {
            Ambrel::Store::SessionFile file;
            file.record.id = Foundation::newUUIDText();
            // Gives multiples of three from 0 to 27, all projects of the gateway in largeConfig.
            // Sessions 7 and 17 both get project-21, so each of the ten projects holds two
            // sessions.
            file.record.projectId = "project-" + std::to_string((index % 10) * 3);
            file.record.agentId = "claude";
            file.record.title = "Session " + std::to_string(index);
            file.record.ownerUserId = "u-1";
            file.record.clientGatewayId = gateway;
            file.record.updatedAt = Foundation::Date{1'700'000'000.0 + index};
            Ambrel::Host::Project project;
            // Has to be read before file is moved into enterSession below.
            project.id = file.record.projectId;
            project.name = "Project";
            project.path = "/srv/projects/" + project.id;
            auto entered = sessions.enterSession(std::move(file), project, *sessions.agentDefinition("claude"));
            // Awaiting here keeps project alive until the session is entered, and enters the
            // sessions one after another.
            co_await Platform::onStrand(sessions.strand(), std::move(entered));
        }
    }

    // Runs one coroutine to completion and returns its result; an exception thrown inside it comes
    // out of done.get(). Must not be called from work already running on the context.
    template <typename T>
    T run(asio::awaitable<T> work)
    {
        auto done = asio::co_spawn(context, std::move(work), asio::use_future);
        // A context whose run() has returned for lack of work is stopped, and the next run() would
        // return at once. Without the restart only the first call would do its work.
        context.restart();
        context.run();
        return done.get();
    }

    asio::io_context context;
    std::filesystem::path folder;
    std::unique_ptr<Harness> harness;
};

const std::string requestText = R"({"id":"r-1","method":"sessions.list","params":{}})";

void throughHandle(benchmark::State& state)
{
    Host host;
    const auto requester = device(via(gateway));
    for (auto _ : state) {
        // The request is decoded anew each time, since handle takes it by move and the parsing is
        // part of the measured work.
        auto call = Foundation::decodeJSON<RPCRequest>(requestText, DateForm::MillisecondsSince1970);
        const RPCResponse response = host.run(host.harness->handle(std::move(call), requester));
        benchmark::DoNotOptimize(Foundation::encodeJSONText(response, DateForm::MillisecondsSince1970));
    }
    state.SetItemsProcessed(state.iterations());
}

// The controller's answer to the request.
RPCResponse listed(Host& host)
{
    return host.run(host.harness->handle(
        Foundation::decodeJSON<RPCRequest>(requestText, DateForm::MillisecondsSince1970), device(via(gateway))));
}

void plainParseAndEncode(benchmark::State& state)
{
    Host host;
    RPCResponse response = listed(host);
    // The parsed copy replaces the written result once, outside the loop, so each iteration
    // encodes from a document. After an error the loop body does not run.
    if (!response.result)
        state.SkipWithError("the list failed");
    else
        response.result = Foundation::JSONValue::parse(response.result->compactString());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Foundation::decodeJSON<RPCRequest>(requestText, DateForm::MillisecondsSince1970));
        benchmark::DoNotOptimize(Foundation::encodeJSONText(response, DateForm::MillisecondsSince1970));
    }
    state.SetItemsProcessed(state.iterations());
}

void typedParseAndEncode(benchmark::State& state)
{
    Host host;
    const RPCResponse response = listed(host);
    // The return is needed here, because the decoding below dereferences the result.
    if (!response.result) {
        state.SkipWithError("the list failed");
        return;
    }
    const auto result = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionsListResult>(*response.result);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Foundation::decodeJSON<RPCRequest>(requestText, DateForm::MillisecondsSince1970));
        // Written inside the loop, so that turning the typed result into text is measured. The id
        // is that of the real answer, which keeps the response the same in content.
        const RPCResponse written{response.id, AmbrelProtocol::wireWritten(result), std::nullopt};
        benchmark::DoNotOptimize(Foundation::encodeJSONText(written, DateForm::MillisecondsSince1970));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(throughHandle);
BENCHMARK(plainParseAndEncode);
BENCHMARK(typedParseAndEncode);

} // namespace
