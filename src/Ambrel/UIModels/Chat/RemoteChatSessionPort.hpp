#pragma once

#include "Ambrel/UIModels/Chat/ChatSessionPort.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "Foundation/JSONValue.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Ambrel::UI {

// The chat screen's port to a session that the Proxy runs for this Client: each action is one
// request through the Proxy, except sending, which the remote task workflow does with the
// project's synchronisation around it. The session has no extra folders or commands here.
class RemoteChatSessionPort : public ChatSessionPort {
public:
    // How the port reaches the application model; the windows run each call on its strand.
    class Road {
    public:
        virtual ~Road() = default;
        // A request of this computer's windows to the Proxy; the result as it came, null when
        // the answer has none.
        virtual void request(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params,
            std::function<void(Result<Foundation::JSONValue>)> done) = 0;
        // The workflow's further message to a stopped session.
        virtual void sendMessage(AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input,
            std::function<void(Sent)> done) = 0;
        // The workflow's rewind of the session, read back after it.
        virtual void rewind(AmbrelProtocol::SessionSummary summary, std::string itemId, bool restoreCode,
            std::optional<AmbrelProtocol::PromptInput> replacement, std::string operationId,
            std::function<void(Result<Rewound>)> done)
            = 0;
        // The local folder bound to the Proxy project, if any.
        virtual void boundFolder(
            std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
        // Removes the session's pending first message while it is still `messageId`.
        virtual void forgetPendingMessage(std::string sessionId, std::string messageId) = 0;
    };

    // `road` outlives the port.
    RemoteChatSessionPort(std::string sessionId, Road& road);

    void snapshot(std::function<void(Result<Items>)> done) override;
    void changesSince(std::int64_t afterRev, std::function<void(Result<Changes>)> done) override;
    void send(AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input,
        std::function<void(Sent)> done) override;
    void stop(std::function<void(Failure)> done) override;
    void answer(std::string decisionId, std::string optionId, std::function<void(Failure)> done) override;
    void projectFolder(
        std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done) override;
    void details(std::function<void(std::optional<Details>)> done) override;
    void forgetPendingRemoteMessage(std::string messageId) override;
    void turnDiff(std::optional<std::string> turnId,
        std::function<void(Result<std::vector<AmbrelProtocol::FileDiff>>)> done) override;
    // Without an operation id the rewind gets a fresh one.
    void rewind(AmbrelProtocol::SessionSummary summary, std::string itemId, bool restoreCode,
        std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId,
        std::function<void(Result<Rewound>)> done) override;

private:
    // "session.sync" after `afterRev`.
    void sync(std::int64_t afterRev, std::function<void(Result<Changes>)> done);
    void command(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::function<void(Failure)> done);

    std::string sessionId_;
    Road& road_;
};

} // namespace Ambrel::UI
