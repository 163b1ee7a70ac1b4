#include "Ambrel/UIModels/Chat/RemoteChatSessionPort.hpp"

#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <exception>

namespace Ambrel::UI {

using AmbrelProtocol::RPCMethod;

RemoteChatSessionPort::RemoteChatSessionPort(std::string sessionId, Road& road)
    : sessionId_(std::move(sessionId))
    , road_(road)
{
}

void RemoteChatSessionPort::snapshot(std::function<void(Result<Items>)> done)
{
    sync(0, [done = std::move(done)](Result<Changes> result) {
        if (!result.value) {
            done({std::nullopt, std::move(result.error)});
            return;
        }
        done({std::move(result.value->items), std::nullopt});
    });
}

void RemoteChatSessionPort::changesSince(std::int64_t afterRev, std::function<void(Result<Changes>)> done)
{
    sync(afterRev, std::move(done));
}

void RemoteChatSessionPort::sync(std::int64_t afterRev, std::function<void(Result<Changes>)> done)
{
    road_.request(RPCMethod::SessionSync, AmbrelProtocol::wire(AmbrelProtocol::SessionSyncParams{sessionId_, afterRev}),
        [done = std::move(done)](Result<Foundation::JSONValue> reply) {
            if (!reply.value) {
                done({std::nullopt, std::move(reply.error)});
                return;
            }
            AmbrelProtocol::SessionSyncResult result;
            try {
                result = AmbrelProtocol::wireDecode<AmbrelProtocol::SessionSyncResult>(*reply.value);
            } catch (const std::exception& error) {
                // A Proxy's answer that does not read is this request's failure.
                done({std::nullopt, std::string(error.what())});
                return;
            }
            done({Changes{std::move(result.items), std::move(result.order)}, std::nullopt});
        });
}

void RemoteChatSessionPort::send(
    AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input, std::function<void(Failure)> done)
{
    road_.sendMessage(std::move(summary), std::move(input), std::move(done));
}

void RemoteChatSessionPort::stop(std::function<void(Failure)> done)
{
    command(RPCMethod::SessionCancel, AmbrelProtocol::wire(AmbrelProtocol::SessionRef{sessionId_}), std::move(done));
}

void RemoteChatSessionPort::answer(std::string decisionId, std::string optionId, std::function<void(Failure)> done)
{
    const AmbrelProtocol::DecisionRespondParams params{
        sessionId_, std::move(decisionId), {std::move(optionId)}, std::nullopt};
    command(RPCMethod::DecisionRespond, AmbrelProtocol::wire(params), std::move(done));
}

void RemoteChatSessionPort::command(
    RPCMethod method, Foundation::JSONValue params, std::function<void(Failure)> done)
{
    road_.request(method, std::move(params),
        [done = std::move(done)](Result<Foundation::JSONValue> reply) { done(std::move(reply.error)); });
}

void RemoteChatSessionPort::projectFolder(
    std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done)
{
    road_.boundFolder(std::move(projectId), std::move(done));
}

void RemoteChatSessionPort::details(std::function<void(std::optional<Details>)> done)
{
    done(std::nullopt);
}

void RemoteChatSessionPort::forgetPendingRemoteMessage(std::string messageId)
{
    road_.forgetPendingMessage(sessionId_, std::move(messageId));
}

} // namespace Ambrel::UI
