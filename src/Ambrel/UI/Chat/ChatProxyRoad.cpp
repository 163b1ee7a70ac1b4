/*
 * Carries the remote chat port's calls to the application model and turns the outcomes into the
 * shapes the port's callbacks take. A call packs its arguments into a closure for ModelActions,
 * which runs it with the AppModel, and a second closure translates the ActionResult. The closures
 * own their arguments, so nothing in them depends on the caller's stack. forgetPendingMessage is
 * the exception to the pattern: it posts its work with neither receiver nor answer.
 */
#include "Ambrel/UI/Chat/ChatProxyRoad.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"

namespace Ambrel::UI {

using Reply = std::optional<Foundation::JSONValue>;

ChatProxyRoad::ChatProxyRoad(ModelActions& actions, QObject* receiver)
    : actions_(actions)
    , receiver_(receiver)
{
}

void ChatProxyRoad::request(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params,
    std::function<void(ChatSessionPort::Result<Foundation::JSONValue>)> done)
{
    actions_.run<Reply>(
        AmbrelProtocol::toWire(method), receiver_.data(),
        [method, params = std::move(params)](App::AppModel& model) -> asio::awaitable<Reply> {
            // The coroutine reads method and params through the closure object, which therefore
            // has to outlive it.
            co_return co_await model.routing().proxyRequest<Reply>(method, params);
        },
        [done = std::move(done)](ActionResult<Reply> result) {
            if (result.error) {
                done({std::nullopt, std::move(result.error)});
                return;
            }
            // Reply is an optional inside the result's own optional. An empty inner one means the
            // request succeeded without a value and goes on as JSON null, so done receives a value
            // whenever there is no error.
            done({result.value->value_or(Foundation::JSONValue(nullptr)), std::nullopt});
        });
}

void ChatProxyRoad::sendMessage(AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input,
    std::function<void(ChatSessionPort::Sent)> done)
{
    using RemoteSend = App::RemoteTaskWorkflow::RemoteSend;
    actions_.run<RemoteSend>(
        "send remote message", receiver_.data(),
        [summary = std::move(summary), input = std::move(input)](App::AppModel& model) {
            return model.remoteTaskWorkflow().sendRemoteMessage(summary, input);
        },
        [done = std::move(done)](ActionResult<RemoteSend> result) {
            // A held message is neither sent nor failed, so it has its own answer. Otherwise the
            // error is passed on as it is, and an empty one tells the port that the action did not
            // fail.
            if (result.value && *result.value == RemoteSend::Held)
                done(ChatSessionPort::Sent::heldBack());
            else
                done(std::move(result.error));
        });
}

void ChatProxyRoad::rewind(AmbrelProtocol::SessionSummary summary, std::string itemId, bool restoreCode,
    std::optional<AmbrelProtocol::PromptInput> replacement, std::string operationId,
    std::function<void(ChatSessionPort::Result<ChatSessionPort::Rewound>)> done)
{
    using RemoteRewind = App::RemoteTaskWorkflow::RemoteRewind;
    actions_.run<RemoteRewind>(
        "rewind remote session", receiver_.data(),
        [summary = std::move(summary), itemId = std::move(itemId), restoreCode, replacement = std::move(replacement),
            operationId = std::move(operationId)](App::AppModel& model) {
            return model.remoteTaskWorkflow().rewindRemoteSession(
                summary, itemId, restoreCode, replacement, operationId);
        },
        [done = std::move(done)](ActionResult<RemoteRewind> result) {
            if (!result.value) {
                done({std::nullopt, std::move(result.error)});
                return;
            }
            // Of the synchronised session just the items travel on, beside the rewind itself; the
            // rest of the sync result is dropped here.
            done({ChatSessionPort::Rewound{std::move(result.value->rewind), std::move(result.value->sync.items)},
                std::nullopt});
        });
}

void ChatProxyRoad::boundFolder(std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done)
{
    using Folder = std::optional<std::filesystem::path>;
    actions_.run<Folder>(
        "bound project folder", receiver_.data(),
        [projectId = std::move(projectId)](App::AppModel& model) -> asio::awaitable<Folder> {
            // No synchronizer, no binding for the project and a failed action all reach done as an
            // empty path, so the caller cannot tell them apart.
            if (!model.projectSynchronizer())
                co_return std::nullopt;
            const auto binding = model.projectSynchronizer()->binding(projectId, model.projectSyncModel());
            if (!binding)
                co_return std::nullopt;
            co_return std::filesystem::path(binding->localPath);
        },
        [done = std::move(done)](ActionResult<Folder> result) { done(result.value ? *result.value : std::nullopt); });
}

void ChatProxyRoad::forgetPendingMessage(std::string sessionId, std::string messageId)
{
    // There is no callback, so the caller does not learn when the message has been forgotten.
    actions_.post("forget pending remote message",
        [sessionId = std::move(sessionId), messageId = std::move(messageId)](App::AppModel& model) {
            model.remoteTaskWorkflow().forgetRemoteMessage(sessionId, messageId);
        });
}

} // namespace Ambrel::UI
