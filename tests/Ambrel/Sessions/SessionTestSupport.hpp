#pragma once

#include "ACP/ACPAgent.hpp"
#include "ACP/ACPTransport.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ambrel::Sessions {

// Reaches the session's state that later operations (agent start, context restore) set.
struct AgentSessionTestAccess {
    static void setAgent(AgentSession& session, std::shared_ptr<ACP::ACPAgent> agent)
    {
        session.agent_ = std::move(agent);
    }
    static void setReplaying(AgentSession& session, bool replaying) { session.replaying_ = replaying; }
    static void queue(AgentSession& session, AmbrelProtocol::PromptInput input)
    {
        session.queued_.emplace_back(std::move(input), std::nullopt, false);
    }
    static std::size_t queuedCount(const AgentSession& session) { return session.queued_.size(); }
    static void addPending(AgentSession& session, std::string itemId, PendingDecision decision)
    {
        session.pending_.emplace(std::move(itemId), std::move(decision));
    }
    static void setCurrentTurn(AgentSession& session, std::string turnId)
    {
        session.currentTurn_ = Store::TurnRecord{std::move(turnId), {}, {}, {}, {}};
    }
};

} // namespace Ambrel::Sessions

namespace SessionTestSupport {

using Ambrel::Sessions::AgentSession;
using Ambrel::Sessions::SessionOutput;

inline constexpr const char* sessionId = "3f2b8c1e-7d4a-4e5b-9c6d-1a2b3c4d5e6f";
inline constexpr const char* acpSessionId = "acp-1";

// A transport that carries nothing: the agents of these tests only identify themselves.
class SilentTransport : public ACP::ACPTransport {
public:
    explicit SilentTransport(asio::any_io_executor executor)
        : incoming_(std::move(executor), 1)
    {
    }
    ACP::IncomingBodies& incoming() override { return incoming_; }
    asio::awaitable<void> send(std::string) override { co_return; }
    asio::awaitable<void> close() override { co_return; }

private:
    ACP::IncomingBodies incoming_;
};

// An empty idle session file of project "p" at /p with the agent session "acp-1".
inline Ambrel::Store::SessionFile emptyFile()
{
    Ambrel::Store::SessionFile file;
    file.record.id = sessionId;
    file.record.projectId = "p";
    file.record.agentId = "claude";
    file.record.title = "Project";
    file.record.acpSessionId = acpSessionId;
    return file;
}

inline Ambrel::Host::Project project(std::string path = "/p")
{
    Ambrel::Host::Project project;
    project.id = "p";
    project.name = "Project";
    project.path = std::move(path);
    return project;
}

inline Ambrel::Agents::AgentDefinition agent(std::string id = "claude")
{
    Ambrel::Agents::AgentDefinition definition;
    definition.id = id;
    definition.name = id;
    definition.launch = Ambrel::Agents::AgentDefinition::Native{id, {}};
    return definition;
}

// Sessions on a single-threaded context with temporary folders, a clock that moves one second
// per reading, and a save delay long enough that only the test decides when saves happen.
class SessionHarness {
public:
    SessionHarness()
        : outbox(std::make_shared<Ambrel::Sessions::SessionOutbox>(context.get_executor()))
        , defaults(folder.path() / "defaults.json")
    {
        services.sessionsDirectory = folder.path() / "sessions";
        services.vmModelStateDirectory = folder.path() / "vm-model-state";
        services.defaults = &defaults;
        services.now = [this] { return Foundation::Date{clock += 1}; };
        services.saveDelay = std::chrono::hours(1);
    }

    std::shared_ptr<AgentSession> make(Ambrel::Store::SessionFile file = emptyFile(),
        Ambrel::Host::Project workingProject = project(), Ambrel::Agents::AgentDefinition definition = agent())
    {
        return AgentSession::make(context.get_executor(), std::move(file), std::move(workingProject),
            std::move(definition), std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{}),
            outbox, services);
    }

    // Runs the work on the session's strand and returns its result once it has run.
    template <typename Work>
    auto onStrand(AgentSession& session, Work work)
    {
        using Result = decltype(work());
        auto done = asio::co_spawn(
            session.strand(), [&work]() -> asio::awaitable<Result> { co_return work(); }, asio::use_future);
        return waitFor(done);
    }

    // Runs a coroutine made on the context's executor to its end.
    template <typename T>
    T run(asio::awaitable<T> work)
    {
        auto done = asio::co_spawn(context, std::move(work), asio::use_future);
        return waitFor(done);
    }

    template <typename T>
    T waitFor(std::future<T>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("The work had not ended by its deadline.");
            // A context that ran out of work stops, and stays stopped until restarted.
            if (context.stopped())
                context.restart();
            context.run_one_for(std::chrono::milliseconds(100));
        }
        return done.get();
    }

    // Everything yielded so far, oldest first.
    std::vector<SessionOutput> drain()
    {
        std::vector<SessionOutput> values;
        while (auto value = outbox->tryPop())
            values.push_back(std::move(*value));
        return values;
    }

    std::shared_ptr<ACP::ACPAgent> fakeAgent(const std::shared_ptr<AgentSession>& delegate)
    {
        return ACP::ACPAgent::make(context.get_executor(), std::make_shared<SilentTransport>(context.get_executor()),
            ACP::ImplementationInfo{"ambrel", std::nullopt, std::nullopt}, delegate);
    }

    TestSupport::TemporaryFolder folder;
    asio::io_context context;
    std::shared_ptr<Ambrel::Sessions::SessionOutbox> outbox;
    Platform::UserDefaults defaults;
    Ambrel::Sessions::SessionServices services;
    double clock = 1'700'000'000;
};

} // namespace SessionTestSupport
