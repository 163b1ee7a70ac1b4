#pragma once

#include "Ambrel/UIModels/Chat/ChatSessionPort.hpp"

#include <QPointer>

#include <string>

class QObject;

namespace Ambrel::UI {

struct UIContext;

// The chat screen's port to a session of this computer: each action finds the loaded session
// of the signed-in user on the session manager's strand and runs on the session's own strand.
// Sending, stopping and answering fail with `sessionUnavailable` when it is not loaded; a
// snapshot, the order, the details, the changes and a rewind then bring nothing. Results land while `receiver` lives.
class LocalChatSessionPort : public ChatSessionPort {
public:
    LocalChatSessionPort(UIContext& context, std::string sessionId, QObject* receiver);

    void snapshot(std::function<void(Result<Items>)> done) override;
    void changesSince(std::int64_t afterRev, std::function<void(Result<Changes>)> done) override;
    void send(AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input,
        std::function<void(Sent)> done) override;
    void stop(std::function<void(Failure)> done) override;
    void answer(std::string decisionId, std::string optionId, std::function<void(Failure)> done) override;
    // The first project of the host configuration with that identifier.
    void projectFolder(
        std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done) override;
    void details(std::function<void(std::optional<Details>)> done) override;
    void forgetPendingRemoteMessage(std::string messageId) override;
    void turnDiff(std::optional<std::string> turnId,
        std::function<void(Result<std::vector<AmbrelProtocol::FileDiff>>)> done) override;
    void rewind(AmbrelProtocol::SessionSummary summary, std::string itemId, bool restoreCode,
        std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId,
        std::function<void(Result<Rewound>)> done) override;

private:
    UIContext& context_;
    std::string sessionId_;
    QPointer<QObject> receiver_;
};

} // namespace Ambrel::UI
