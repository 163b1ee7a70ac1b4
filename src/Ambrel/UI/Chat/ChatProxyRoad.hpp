#pragma once

#include "Ambrel/UIModels/Chat/RemoteChatSessionPort.hpp"

#include <QPointer>

class QObject;

namespace Ambrel::UI {

class ModelActions;

// The remote chat port's road: each call runs on the application model's strand, through the
// Proxy routing, the remote task workflow or the project synchronizer. Results land while
// `receiver` lives.
class ChatProxyRoad : public RemoteChatSessionPort::Road {
public:
    ChatProxyRoad(ModelActions& actions, QObject* receiver);

    void request(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params,
        std::function<void(ChatSessionPort::Result<Foundation::JSONValue>)> done) override;
    void sendMessage(AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input,
        std::function<void(ChatSessionPort::Sent)> done) override;
    void rewind(AmbrelProtocol::SessionSummary summary, std::string itemId, bool restoreCode,
        std::optional<AmbrelProtocol::PromptInput> replacement, std::string operationId,
        std::function<void(ChatSessionPort::Result<ChatSessionPort::Rewound>)> done) override;
    void boundFolder(std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done) override;
    void forgetPendingMessage(std::string sessionId, std::string messageId) override;

private:
    ModelActions& actions_;
    QPointer<QObject> receiver_;
};

} // namespace Ambrel::UI
