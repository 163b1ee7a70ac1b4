/*
 * Carries out the chat operations of one session through a Road and reports each result through
 * the caller's callback. Reads send a request and decode the reply into typed values; stop and
 * answer share a command path that keeps only the error. Sending, rewinding, the project folder
 * and forgetting a message are passed to the road's own calls. The reply callbacks hold the
 * caller's callback and not the port, so a late reply does not touch this object.
 */
#include "Ambrel/UIModels/Chat/RemoteChatSessionPort.hpp"

#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/UUIDText.hpp"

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
    // A snapshot is a sync from revision 0 that passes on the items and drops the order.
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

namespace {

// The Proxy's answer decoded; one that does not read is the request's failure.
template <typename T, typename Done>
void decodeReply(ChatSessionPort::Result<Foundation::JSONValue> reply, Done done)
{
    // A failed request keeps its own error and is never decoded.
    if (!reply.value) {
        done(std::nullopt, std::move(reply.error));
        return;
    }
    // Declared outside the try block so that done runs after it. An exception thrown by done is
    // then not taken for a decoding failure, which would call done a second time.
    T result;
    try {
        result = AmbrelProtocol::wireDecode<T>(*reply.value);
    } catch (const std::exception& error) {
        done(std::nullopt, std::string(error.what()));
        return;
    }
    done(std::move(result), std::nullopt);
}

} // namespace

void RemoteChatSessionPort::sync(std::int64_t afterRev, std::function<void(Result<Changes>)> done)
{
    using AmbrelProtocol::SessionSyncResult;
    road_.request(RPCMethod::SessionSync, AmbrelProtocol::wire(AmbrelProtocol::SessionSyncParams{sessionId_, afterRev}),
        [done = std::move(done)](Result<Foundation::JSONValue> reply) {
            // Capturing done by reference works because decodeReply calls its callback before it
            // returns, while the enclosing lambda still holds done. Were decodeReply to defer the
            // call, done would have to be moved in.
            decodeReply<SessionSyncResult>(std::move(reply),
                [&done](std::optional<SessionSyncResult> result, std::optional<std::string> error) {
                    if (!result) {
                        done({std::nullopt, std::move(error)});
                        return;
                    }
                    done({Changes{std::move(result->items), std::move(result->order)}, std::nullopt});
                });
        });
}

void RemoteChatSessionPort::turnDiff(
    std::optional<std::string> turnId, std::function<void(Result<std::vector<AmbrelProtocol::FileDiff>>)> done)
{
    using AmbrelProtocol::TurnDiffResult;
    // An absent turn id is sent on as absent; no turn is chosen here.
    road_.request(RPCMethod::TurnDiff, AmbrelProtocol::wire(AmbrelProtocol::TurnDiffParams{sessionId_, std::move(turnId)}),
        [done = std::move(done)](Result<Foundation::JSONValue> reply) {
            decodeReply<TurnDiffResult>(std::move(reply),
                [&done](std::optional<TurnDiffResult> result, std::optional<std::string> error) {
                    if (!result) {
                        done({std::nullopt, std::move(error)});
                        return;
                    }
                    done({std::move(result->files), std::nullopt});
                });
        });
}

void RemoteChatSessionPort::rewind(AmbrelProtocol::SessionSummary summary, std::string itemId, bool restoreCode,
    std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId,
    std::function<void(Result<Rewound>)> done)
{
    // Without an operation id a new UUID is made, so each such call goes out under its own id. A
    // caller that needs two calls to share an id must pass it.
    road_.rewind(std::move(summary), std::move(itemId), restoreCode, std::move(replacement),
        operationId ? std::move(*operationId) : Foundation::newUpperCaseUUIDText(), std::move(done));
}

void RemoteChatSessionPort::send(
    AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input, std::function<void(Sent)> done)
{
    // Like rewind, this hands over the caller's summary and does not use sessionId_.
    road_.sendMessage(std::move(summary), std::move(input), std::move(done));
}

void RemoteChatSessionPort::stop(std::function<void(Failure)> done)
{
    command(RPCMethod::SessionCancel, AmbrelProtocol::wire(AmbrelProtocol::SessionRef{sessionId_}), std::move(done));
}

void RemoteChatSessionPort::answer(std::string decisionId, std::string optionId, std::function<void(Failure)> done)
{
    // The inner braces make a list holding the one chosen option.
    const AmbrelProtocol::DecisionRespondParams params{
        sessionId_, std::move(decisionId), {std::move(optionId)}, std::nullopt};
    command(RPCMethod::DecisionRespond, AmbrelProtocol::wire(params), std::move(done));
}

void RemoteChatSessionPort::command(
    RPCMethod method, Foundation::JSONValue params, std::function<void(Failure)> done)
{
    // The reply's value is dropped, so an absent error is the only sign of success.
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
    // Reports no details, and does so before this call returns, so the caller must be ready for
    // its callback at once.
    done(std::nullopt);
}

void RemoteChatSessionPort::forgetPendingRemoteMessage(std::string messageId)
{
    // The port adds its session id, so the caller needs only the message's id.
    road_.forgetPendingMessage(sessionId_, std::move(messageId));
}

} // namespace Ambrel::UI
