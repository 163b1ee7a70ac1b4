// A "sessions.list" answer of 500 sessions in 50 projects, narrowed for a phone that may not
// see 10 of the projects and only view the others. Ours: filterReply, which reads the answer,
// drops and lowers, records the kept sessions and writes the answer again. Plain: the same
// answer read as its record and written again with the wire coders, nothing changed. Compare
// the items-per-second figures of one run.
#include "Ambrel/Proxy/ReplyFilter.hpp"

#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;

constexpr int sessionCount = 500;
constexpr int projectCount = 50;

RPCResponse listAnswer()
{
    AmbrelProtocol::SessionsListResult list;
    for (int index = 0; index < sessionCount; ++index) {
        AmbrelProtocol::SessionSummary session;
        session.id = "session-" + std::to_string(index);
        session.projectId = "project-" + std::to_string(index % projectCount);
        session.projectName = "Project";
        session.agentId = "claude";
        session.agentName = "Claude";
        session.title = "A session about the build " + std::to_string(index);
        session.lastMessage = "The tests pass now; the last change moved the parser into its own unit.";
        session.access = AccessLevel::Full;
        list.sessions.push_back(std::move(session));
    }
    return RPCResponse{"proxy-1", AmbrelProtocol::wire(list), std::nullopt};
}

Ambrel::Host::DevicePolicy phonePolicy()
{
    Ambrel::Host::DevicePolicy policy;
    policy.defaultAccess = AccessLevel::View;
    for (int index = 0; index < 10; ++index)
        policy.projectAccess["project-" + std::to_string(index * 5)] = AccessLevel::Hidden;
    return policy;
}

void throughFilter(benchmark::State& state)
{
    const RPCResponse answer = listAnswer();
    const auto policy = phonePolicy();
    std::map<std::string, std::string> recorded;
    for (auto _ : state)
        benchmark::DoNotOptimize(Ambrel::Proxy::filterReply(RPCMethod::SessionsList, "phone-1", answer, policy, recorded));
    if (recorded.size() != sessionCount / 5 * 4)
        state.SkipWithError("the filter kept the wrong sessions");
    state.SetItemsProcessed(state.iterations());
}

void plainReadAndWrite(benchmark::State& state)
{
    const RPCResponse answer = listAnswer();
    for (auto _ : state) {
        const auto list = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionsListResult>(*answer.result);
        benchmark::DoNotOptimize(RPCResponse{answer.id, AmbrelProtocol::wire(list), std::nullopt});
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(throughFilter);
BENCHMARK(plainReadAndWrite);

} // namespace
