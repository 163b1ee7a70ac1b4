#pragma once

#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Agents/ProviderSettingsCatalog.hpp"
#include "Ambrel/Host/HostConfigSnapshot.hpp"
#include "Ambrel/Host/Project.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionOutbox.hpp"
#include "Ambrel/Sessions/SessionServices.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "Ambrel/Support/Locked.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Sessions {

using Support::readJSON;

// The one registry of loaded sessions, each with its project: the start-up load, checked
// creation, lookups that serve a session only to the signed-in account that owns it, unloading
// and the final shutdown. Every session yields into the registry's one outbox. State lives on
// the registry's strand: the awaitable members run there (callers use Platform::onStrand) and
// reach each session on that session's own strand. Walks over the sessions go over a copy of
// the map taken when they begin.
class SessionManager {
public:
    using SessionMap = std::map<std::string, std::shared_ptr<AgentSession>>;
    struct OwnedSession {
        std::shared_ptr<AgentSession> session;
        std::string projectId;
    };

    // Nothing is read; the registry starts empty with nobody signed in. Sessions run on
    // `executor`, each on a strand of its own.
    SessionManager(asio::any_io_executor executor, std::shared_ptr<Host::HostConfigSnapshot> config,
        SessionServices services);
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Fixed at construction; safe from any thread.
    const Platform::Strand& strand() const { return strand_; }
    // The merged change stream of every session; one consumer reads it.
    const std::shared_ptr<SessionOutbox>& outputs() const { return outbox_; }
    const std::shared_ptr<Host::HostConfigSnapshot>& config() const { return config_; }
    const std::shared_ptr<Agents::ProviderSettingsCatalog>& providerCatalog() const { return providerCatalog_; }

    // Read from the configuration snapshot; safe from any thread. A built-in agent wins over
    // a custom agent of the same identifier; whether an agent is enabled is not asked.
    std::optional<Agents::AgentDefinition> agentDefinition(std::string_view id) const;
    // The first of the configuration's projects, built-in ones included, with that identifier.
    std::optional<Host::Project> project(std::string_view id) const;

    // The account user signed in on this computer; absent hides every session.
    asio::awaitable<void> setCurrentUserId(std::optional<std::string> userId);
    asio::awaitable<std::optional<std::string>> currentUserId();

    // Loads every non-archived session file of a known project and agent. Files that do not
    // read or decode, and the others skipped, stay on disk untouched. Does nothing when this
    // computer does not run agents itself. Never fails.
    asio::awaitable<void> loadSessions();
    // The agent conversations that sessions continue or fork from: those of the loaded
    // sessions and of every session file, archived ones included. Empty when this computer
    // does not run agents itself.
    asio::awaitable<std::set<std::string>> usedAgentSessionIds();
    // A new idle session of the signed-in user, entered but not written. `gateway` is the
    // Client gateway the request came through; `creation` the requester's key for the request,
    // kept in the record. Throws RPCErrorInfo or the checks' errors in the order of the checks:
    // local execution, sign-in, project, requester, agent, then the gateway's execution
    // environment or the local project folder.
    asio::awaitable<std::shared_ptr<AgentSession>> createSession(std::string projectId, std::string agentId,
        std::optional<std::string> gateway, std::vector<std::string> additionalDirectories,
        std::optional<Store::SessionCreation> creation = std::nullopt);
    // Builds a session from a prepared file and enters it, as an import does.
    asio::awaitable<std::shared_ptr<AgentSession>> enterSession(
        Store::SessionFile file, Host::Project project, Agents::AgentDefinition definition);

    // The latest loaded session of the signed-in user that a request with this key made; none
    // when there is none, as after its archiving.
    asio::awaitable<std::shared_ptr<AgentSession>> createdSession(Store::SessionCreation creation);
    // The loaded session with that id when the signed-in user owns it.
    asio::awaitable<std::shared_ptr<AgentSession>> session(std::string id);
    // The name the access checks look for.
    asio::awaitable<std::shared_ptr<AgentSession>> ownedSession(std::string id) { return session(std::move(id)); }
    // The loaded session with that id and its project when the signed-in user owns it, as the
    // registry stood after its last change, read without visiting the strand. Safe from any
    // thread: the consumer of the outputs asks it for every output.
    std::optional<OwnedSession> ownedSessionNow(const std::string& id) const;
    // The owned sessions run for the requester's Client gateway, each with its project; none
    // for a direct requester.
    asio::awaitable<std::vector<OwnedSession>> gatewaySessions(std::string requester);
    // The project of a loaded session, whoever owns it.
    asio::awaitable<std::optional<std::string>> projectId(std::string sessionId);
    // Every loaded session, whoever owns it.
    asio::awaitable<SessionMap> loadedSessions();

    // Takes the session out of the registry, then archives and closes it. An unknown
    // identifier does nothing.
    asio::awaitable<void> unloadSession(std::string id);
    // Whether a session of the gateway in the project has a turn running.
    asio::awaitable<bool> hasRunningTurn(std::string projectId, std::string gateway);
    // Writes every session's file, then closes each session's executions and agent, and ends
    // the output stream. The sessions stay entered. Never fails.
    asio::awaitable<void> shutdown();

private:
    std::shared_ptr<AgentSession> makeSession(
        Store::SessionFile file, Host::Project project, Agents::AgentDefinition definition) const;
    void enter(const std::shared_ptr<AgentSession>& session, const std::string& projectId);
    std::optional<Store::SessionFile> loadableFile(const std::filesystem::path& path) const;
    std::vector<std::filesystem::path> sessionFilePaths() const;
    bool isOwned(const AgentSession& session) const;
    void refreshOwned(const std::string& id);
    void refreshAllOwned();
    Store::SessionRecord newRecord(const Host::Project& project, const Agents::AgentDefinition& definition,
        const std::optional<std::string>& gateway, std::vector<std::string> additionalDirectories) const;
    void chooseEnvironment(Store::SessionRecord& record, const Host::Project& project, const std::string& agentId,
        const std::string& gateway) const;
    void requireProjectFolder(const Host::Project& project) const;

    Platform::Strand strand_;
    asio::any_io_executor executor_;
    std::shared_ptr<SessionOutbox> outbox_;
    std::shared_ptr<Host::HostConfigSnapshot> config_;
    SessionServices services_;
    SessionMap sessions_;
    // Session identifier to project identifier; the same keys as `sessions_`.
    std::map<std::string, std::string> projects_;
    std::optional<std::string> currentUserId_;
    // The owned entries of the maps above, replaced on the strand in the same step as each
    // change of the sessions or the user.
    Support::Locked<std::map<std::string, OwnedSession>> owned_{std::map<std::string, OwnedSession>{}};
    std::shared_ptr<Agents::ProviderSettingsCatalog> providerCatalog_;
};

} // namespace Ambrel::Sessions
