#pragma once

#include "AgentStartHarness.hpp"
#include "Ambrel/Store/GitProject.hpp"

#include "AmbrelProtocol/TimelineItem.hpp"
#include "Foundation/UUIDText.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace SessionTestSupport {

// Sessions of a project folder in which the scripted agent plays the prompts' scripts. The
// agent opens conversations without settings, so that the record keeps its model.
class TurnHarness : public AgentStartHarness {
public:
    TurnHarness() { setup["results"]["session/new"] = {{"sessionId", "s-1"}}; }

    std::shared_ptr<AgentSession> session(Ambrel::Store::SessionFile file = newFile(), std::string agentId = "claude")
    {
        writeSetup();
        return make(std::move(file), project(git.root().string()), nativeAgent(agentId));
    }

    std::shared_ptr<AgentSession> gatewaySession()
    {
        auto file = newFile();
        file.record.clientGatewayId = "gateway-1";
        file.record.executionWorkspace = workspaceBinding;
        writeSetup();
        return make(std::move(file), project(git.root().string()), adapterAgent("claude"));
    }

    // Submits on the session's strand; returns the error text, or "" when it succeeded.
    std::string submit(const std::shared_ptr<AgentSession>& session, std::string text,
        std::optional<std::string> operationId = std::nullopt)
    {
        return onStrand(*session, [&]() -> std::string {
            try {
                session->submitMessage({text, {}, {}, {}}, operationId, std::nullopt, false);
            } catch (...) {
                return errorText(std::current_exception());
            }
            return "";
        });
    }

    // Runs the context until the condition, checked on the session's strand, holds.
    template <typename Condition>
    void waitUntil(const std::shared_ptr<AgentSession>& session, Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!onStrand(*session, condition)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("The condition did not come true by its deadline.");
            if (context.stopped())
                context.restart();
            context.run_for(std::chrono::milliseconds(5));
        }
    }

    void waitForTurnEnd(const std::shared_ptr<AgentSession>& session, std::size_t turns)
    {
        waitUntil(session, [&] { return !session->isTurnRunning() && session->record().turns.size() >= turns; });
    }

    // The prompts the agent received, in order, and the text of their script blocks.
    std::vector<nlohmann::json> prompts() const
    {
        std::vector<nlohmann::json> found;
        for (auto& request : requests())
            if (request["method"] == "session/prompt")
                found.push_back(request);
        return found;
    }
    std::vector<std::string> scripts() const
    {
        std::vector<std::string> found;
        for (const auto& prompt : prompts())
            for (const auto& block : prompt["params"]["prompt"])
                if (block["type"] == "text" && block["text"].get<std::string>().starts_with("script:"))
                    found.push_back(block["text"]);
        return found;
    }
    void waitForPrompts(const std::shared_ptr<AgentSession>& session, std::size_t count)
    {
        waitUntil(session, [&] { return prompts().size() >= count; });
    }

    // The summary of the session's last turn.
    AmbrelProtocol::TurnSummary lastSummary(const std::shared_ptr<AgentSession>& session)
    {
        return onStrand(*session, [&] {
            const auto& turnId = session->record().turns.back().id;
            for (const auto& item : session->items())
                if (item.id == "end-" + turnId)
                    return std::get<AmbrelProtocol::TimelineBody::TurnEnd>(item.body.value).item;
            throw std::runtime_error("no turn-end item");
        });
    }

    // The alerts of the ended turns yielded so far.
    std::vector<std::string> finishedAlerts()
    {
        std::vector<std::string> alerts;
        for (const auto& output : drain())
            if (const auto* finished = std::get_if<SessionOutput::Finished>(&output.value))
                alerts.push_back(finished->alert.body);
        return alerts;
    }

    // Sends the agent the cancellation itself, as if it had ended the turn on its own.
    void cancelFromAgent(const std::shared_ptr<AgentSession>& session)
    {
        const auto agent = onStrand(*session, [&] { return session->agent(); });
        std::string acpSession = onStrand(*session, [&] { return *session->record().acpSessionId; });
        run(agent->cancel(acpSession));
    }

    GitProject git;
};

} // namespace SessionTestSupport
