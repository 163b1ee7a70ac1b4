// The requests that change or inspect an existing conversation, and those that sort
// conversations into groups.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"

#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;

namespace {

// The commands as devices list them; what input a command takes is not passed on.
std::vector<AmbrelProtocol::CommandInfo> commandInfos(const std::vector<ACP::AvailableCommand>& commands)
{
    std::vector<AmbrelProtocol::CommandInfo> infos;
    infos.reserve(commands.size());
    for (const auto& command : commands)
        infos.push_back({command.name, command.description});
    return infos;
}

} // namespace

// The pattern for the setters that follow: requireSession refuses or yields the session, the
// change runs on that session's strand, and the answer is written once the change has finished.
asio::awaitable<RPCResponse> HostController::sessionSetMode(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionSetMode>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    // Holding the session in a local keeps it alive while the change runs, whatever happens to it
    // elsewhere in the meantime.
    const auto session = co_await std::move(check);
    auto change = session->setMode(std::move(params.value));
    co_await Platform::onStrand(session->strand(), std::move(change));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

asio::awaitable<RPCResponse> HostController::sessionSetModel(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionSetModel>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    const auto session = co_await std::move(check);
    auto change = session->setModel(std::move(params.value));
    // Awaited rather than started and left, so that a model the session refuses with an error is
    // answered with that error and not with success.
    co_await Platform::onStrand(session->strand(), std::move(change));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

asio::awaitable<RPCResponse> HostController::sessionSetConfig(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionSetConfig>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    const auto session = co_await std::move(check);
    // The request's option id and value are handed on as they came; nothing at this level looks at
    // whether the option exists.
    auto change = session->setConfigOption(std::move(params.configId), std::move(params.value));
    co_await Platform::onStrand(session->strand(), std::move(change));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

asio::awaitable<RPCResponse> HostController::sessionSetGroup(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionSetGroup>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    // Only the check matters here and the session it yields is dropped, since the grouping is
    // recorded in the host's store and not in the session.
    co_await std::move(check);
    // Without a group id there is no group to check, and the empty value is handed to the store as
    // it is. A named group must be visible to the requester before anything is changed.
    if (params.groupId)
        requireVisibleGroup(context, *params.groupId);
    auto assignment = assignGroup(std::move(params.groupId), std::move(params.sessionId));
    co_await std::move(assignment);
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

// Checks access, creates the group on the main strand, then puts the session into it if one was
// named. The check comes first so that a refused request leaves no group behind.
asio::awaitable<RPCResponse> HostController::groupCreate(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::GroupCreate>(context.request.params);
    std::string name = params.groupName();
    // With a session named, the requester needs Interact on that session. Without one there is no
    // project to judge by, so the policy as a whole must grant Interact somewhere.
    if (params.sessionId) {
        auto check = requireSession(context, *params.sessionId, AccessLevel::Interact);
        co_await std::move(check);
    } else if (!context.policy.hasInteractAccess()) {
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "This device has view-only access.");
    }
    Host::HostStore* store = services_.host;
    // The lambda is mutable because it moves its captured name and gateway into the store; as a
    // const lambda it could only copy them.
    auto creation = Platform::onStrand(mainStrand_, [store, name = std::move(name), gateway = context.gateway]() mutable {
        return store->createGroup(std::move(name), std::nullopt, std::move(gateway));
    });
    const Host::SessionGroup group = co_await std::move(creation);
    // A second visit to the main strand, possible only now because the assignment needs the id of
    // the group just created.
    if (params.sessionId) {
        auto assignment = assignGroup(group.id, *params.sessionId);
        co_await std::move(assignment);
    }
    co_return writtenSuccess(context.request.id, AmbrelProtocol::GroupInfo{group.id, group.name, group.projectId});
}

// Answering a decision needs Interact, like sending a prompt. The decision is named by the id in
// the request, and the session is left to match it.
asio::awaitable<RPCResponse> HostController::decisionRespond(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::DecisionRespond>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    const auto session = co_await std::move(check);
    // The parameters are moved into the lambda, so params must not be used after this. The
    // requester's name goes along, which tells the session who answered.
    auto answer = Platform::onStrand(session->strand(),
        [session, params = std::move(params), by = std::optional<std::string>(context.requester.name)] {
            session->answerDecision(params.decisionId, params.optionIds, params.text, by);
        });
    co_await std::move(answer);
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

// Reading a diff changes nothing, so View is enough. The diff is produced on the session's strand
// and awaited before the answer is written.
asio::awaitable<RPCResponse> HostController::turnDiff(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::TurnDiff>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::View);
    const auto session = co_await std::move(check);
    // No turn named gives the working tree's changes.
    auto diff = session->turnDiff(params.turnId.value_or(""));
    AmbrelProtocol::TurnDiffResult result;
    result.files = co_await Platform::onStrand(session->strand(), std::move(diff));
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::sessionCommands(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionCommands>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::View);
    const auto session = co_await std::move(check);
    // The list is copied on the session's strand, where it cannot change halfway through, and the
    // copy is what leaves the strand.
    auto read = Platform::onStrand(session->strand(), [session] { return commandInfos(session->commands()); });
    const AmbrelProtocol::SessionCommandsResult result{co_await std::move(read)};
    co_return writtenSuccess(context.request.id, result);
}

} // namespace Ambrel::Dispatch
