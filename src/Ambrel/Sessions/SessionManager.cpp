/*
 * Keeps the loaded agent sessions, creates new ones and decides which of them the signed-in user
 * may see. Sessions come from files on disk, from createSession or from enterSession, and all
 * three ways go through makeSession and then enter. The maps sessions_ and projects_ are guarded
 * by strand_, on which the member coroutines must run; work on a session's changing state hops to
 * that session's own strand. owned_ is a locked copy of the current user's part of both maps, so
 * it must be refreshed whenever the maps or the user change.
 */
#include "Ambrel/Sessions/SessionManager.hpp"

#include "Ambrel/Host/WorkspaceGuide.hpp"
#include "Ambrel/Store/SessionJournal.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/AppDirectories.hpp"

#include <boost/asio/strand.hpp>

#include <cassert>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;


namespace {

// Stands in for a gateway's principal when createSession asks whether a project may be used
// without a gateway.
constexpr std::string_view localRequester = "local-ui";

// Runs plain work on a session's strand and gives its result.
template <typename Work>
auto onSessionStrand(const std::shared_ptr<AgentSession>& session, Work work) -> asio::awaitable<decltype(work(*session))>
{
    using Result = decltype(work(*session));
    // The lambda captures nothing: the session and the work are parameters, so they live in the
    // coroutine's own frame. That keeps the session alive until the job has run on its strand.
    co_return co_await Platform::onStrand(session->strand(),
        [](std::shared_ptr<AgentSession> held, Work job) -> asio::awaitable<Result> { co_return job(*held); }(
            session, std::move(work)));
}

// A session still waiting to fork holds only forkFrom; recordAgentSession later sets acpSessionId
// and clears forkFrom. Taking both covers a session in either state, and the set drops duplicates.
void addConversationIds(std::set<std::string>& ids, const std::optional<std::string>& acpSessionId,
    const std::optional<std::string>& forkFrom)
{
    for (const auto* used : {&acpSessionId, &forkFrom})
        if (*used)
            ids.insert(**used);
}

// The bindings of one kind that the policies of every other device hold.
template <typename Binding>
std::vector<Binding> otherBindings(const Host::HostConfig& config, const std::string& gateway,
    std::optional<Binding> Host::DevicePolicy::*member)
{
    // The member pointer lets one walk serve both workspaces and VMs. With A bound to w1, B to w2
    // and C to nothing, the result for gateway A is just w2.
    std::vector<Binding> bindings;
    for (const auto& [device, policy] : config.policies)
        if (device != gateway && policy.*member)
            bindings.push_back(*(policy.*member));
    return bindings;
}

Agents::DiscoveryOptions discoveryOptions(const Agents::AgentCatalogServices& catalog)
{
    Agents::DiscoveryOptions options;
    options.services = catalog;
    return options;
}

} // namespace

// providerCatalog_ reads the member services_, since the parameter has been moved from by then;
// services_ must therefore be declared before it. Sessions are later given the plain executor_,
// not this strand.
SessionManager::SessionManager(asio::any_io_executor executor,
    std::shared_ptr<Host::HostConfigSnapshot> config, SessionServices services)
    : strand_(asio::make_strand(executor))
    , executor_(executor)
    , outbox_(std::make_shared<SessionOutbox>(executor))
    , config_(std::move(config))
    , services_(std::move(services))
    , providerCatalog_(Agents::ProviderSettingsCatalog::standard(executor, discoveryOptions(services_.catalog)))
{
}

// Configuration lookups

std::optional<Agents::AgentDefinition> SessionManager::agentDefinition(std::string_view id) const
{
    // Built-in agents are searched first, so a custom agent that reuses a built-in id is never
    // reached.
    for (const auto& definition : Agents::AgentDefinition::builtIn())
        if (definition.id == id)
            return definition;
    // Held in a local so that the list of custom agents stays alive through the loop.
    const auto config = config_->get();
    for (const auto& agent : config->customAgents)
        if (agent.id == id)
            return Agents::AgentDefinition::custom(agent);
    return std::nullopt;
}

std::optional<Host::Project> SessionManager::project(std::string_view id) const
{
    for (auto& project : config_->get()->allProjects())
        if (project.id == id)
            return std::move(project);
    return std::nullopt;
}

// Sign-in

asio::awaitable<void> SessionManager::setCurrentUserId(std::optional<std::string> userId)
{
    assert(strand_.running_in_this_thread());
    currentUserId_ = std::move(userId);
    // Ownership is judged against the current user, so a change can alter any entry. Sessions of
    // the previous user stay loaded but drop out of the owned lookups.
    refreshAllOwned();
    co_return;
}

asio::awaitable<std::optional<std::string>> SessionManager::currentUserId()
{
    assert(strand_.running_in_this_thread());
    co_return currentUserId_;
}

// Loading

asio::awaitable<void> SessionManager::loadSessions()
{
    assert(strand_.running_in_this_thread());
    if (!services_.catalog.localExecutionAllowed())
        co_return;
    for (const auto& path : sessionFilePaths()) {
        auto file = loadableFile(path);
        if (!file)
            continue;
        auto project = this->project(file->record.projectId);
        auto definition = agentDefinition(file->record.agentId);
        if (!project || !definition)
            continue; // Kept on disk: it loads again once its project and agent exist.
        // Copied first, because the project is moved into makeSession within the same statement
        // that still needs its id.
        const std::string projectId = project->id;
        enter(makeSession(std::move(*file), std::move(*project), std::move(*definition)), projectId);
    }
}

// Every "*.json" entry of the sessions folder, the extension compared exactly; none when the
// folder cannot be listed.
std::vector<std::filesystem::path> SessionManager::sessionFilePaths() const
{
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    // The error_code forms keep a failed listing from throwing. When a later step fails, the paths
    // gathered up to then are still returned.
    std::filesystem::directory_iterator entries(services_.sessionsDirectory, error);
    if (error)
        return paths;
    for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (error)
            break;
        // "a.json" is taken; "a.JSON" and "a.json.tmp" are not.
        if (entry->path().extension() == ".json")
            paths.push_back(entry->path());
    }
    return paths;
}

std::optional<Store::SessionFile> SessionManager::loadableFile(const std::filesystem::path& path) const
{
    // Closing a session marks its record archived, so this test is what keeps an unloaded session
    // from coming back at the next load.
    auto file = Store::loadSessionFile(path);
    if (!file || file->record.archived)
        return std::nullopt;
    return file;
}

asio::awaitable<std::set<std::string>> SessionManager::usedAgentSessionIds()
{
    assert(strand_.running_in_this_thread());
    std::set<std::string> ids;
    if (!services_.catalog.localExecutionAllowed())
        co_return ids;
    // Walked as a copy: while a session's strand is awaited, other work on strand_ may enter or
    // unload sessions, which could invalidate an iterator into sessions_.
    const SessionMap walked = sessions_;
    for (const auto& [id, session] : walked) {
        // Both ids are read in one job, because the session changes them together. Two separate
        // hops could miss the source before a fork is recorded and the new id after it.
        const auto [acpSessionId, forkFrom] = co_await onSessionStrand(
            session, [](AgentSession& held) { return std::pair(held.record().acpSessionId, held.record().forkFrom); });
        addConversationIds(ids, acpSessionId, forkFrom);
    }
    // The files add conversations of sessions that are not loaded, such as those whose project or
    // agent is gone. No archived test is made here, unlike in loadableFile.
    for (const auto& path : sessionFilePaths())
        if (const auto file = Store::readSessionFile(path))
            addConversationIds(ids, file->record.acpSessionId, file->record.forkFrom);
    co_return ids;
}

// Creation

asio::awaitable<std::shared_ptr<AgentSession>> SessionManager::createSession(std::string projectId,
    std::string agentId, std::optional<std::string> gateway, std::vector<std::string> additionalDirectories,
    std::optional<Store::SessionCreation> creation)
{
    // The body never suspends, so the checks and the entry into the maps form one step on strand_;
    // the user cannot change in between. A check that throws leaves the maps untouched.
    assert(strand_.running_in_this_thread());
    services_.catalog.requireLocalExecution();
    // A record made without a user would have no owner, and isOwned would hide the session from
    // its own creator.
    if (!currentUserId_)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Ambrel isn't signed in on the Mac");
    auto project = this->project(projectId);
    if (!project)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Project not found");
    const std::string requester = gateway
        ? AmbrelProtocol::ProxyPrincipal::id(*gateway, std::string(AmbrelProtocol::ProxyPrincipal::macUI))
        : std::string(localRequester);
    // Answers exactly as for a project that does not exist, so the requester cannot tell the two
    // apart.
    if (!AmbrelProtocol::ProxyPrincipal::permitsProject(project->clientGatewayId, project->id, requester))
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Project not found");
    auto definition = agentDefinition(agentId);
    if (!definition)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Unknown agent");

    Store::SessionRecord record = newRecord(*project, *definition, gateway, std::move(additionalDirectories));
    record.creation = std::move(creation);
    // A gateway session works in the environment bound to it, so only a local one needs the
    // project's folder on this computer.
    if (gateway)
        chooseEnvironment(record, *project, agentId, *gateway);
    else
        requireProjectFolder(*project);
    // Copied before the project is moved into the session.
    const std::string enteredProject = project->id;
    auto session = makeSession({std::move(record), {}}, std::move(*project), std::move(*definition));
    enter(session, enteredProject);
    co_return session;
}

Store::SessionRecord SessionManager::newRecord(const Host::Project& project,
    const Agents::AgentDefinition& definition, const std::optional<std::string>& gateway,
    std::vector<std::string> additionalDirectories) const
{
    Store::SessionRecord record;
    record.id = Foundation::newUUIDText();
    record.projectId = project.id;
    record.agentId = definition.id;
    record.title = project.name;
    record.status = AmbrelProtocol::SessionStatus::Idle;
    record.createdAt = services_.now();
    // Copied rather than read from the clock again, so a new session has equal times.
    record.updatedAt = record.createdAt;
    record.rev = 0;
    record.archived = false;
    // The same user that isOwned compares with, so the new session is visible as soon as it is
    // entered.
    record.ownerUserId = currentUserId_;
    record.clientGatewayId = gateway;
    // An empty list leaves the field at its default.
    if (!additionalDirectories.empty())
        record.additionalDirectories = std::move(additionalDirectories);
    return record;
}

// The execution environment that the gateway's policy binds, checked against every other
// device's binding and the project; the record keeps the one binding.
void SessionManager::chooseEnvironment(Store::SessionRecord& record, const Host::Project& project,
    const std::string& agentId, const std::string& gateway) const
{
    const auto config = config_->get();
    const Host::DevicePolicy policy = config->policy(gateway);
    // Copilot fits either environment, Claude only a workspace, and any other id neither. For
    // example, "claude" with just a VM is refused here, while "claude" with both set passes and is
    // refused by the next check.
    const bool agentFits = agentId == "copilot" || (agentId == "claude" && policy.executionWorkspace);
    if (!agentFits)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "Proxy workspaces support Claude Code and Copilot. VM execution currently supports Copilot only.");
    if (policy.executionVM && policy.executionWorkspace)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Choose one execution environment on Proxy.");
    if (const auto& workspace = policy.executionWorkspace) {
        workspace->authorize(workspace, otherBindings(*config, gateway, &Host::DevicePolicy::executionWorkspace));
        // The root itself is not needed. Both calls come before the record is changed, so if
        // either throws, the record holds no binding.
        static_cast<void>(workspace->projectRoot(project.id));
        record.executionWorkspace = workspace;
        return;
    }
    if (const auto& vm = policy.executionVM) {
        vm->authorize(vm, otherBindings(*config, gateway, &Host::DevicePolicy::executionVM));
        static_cast<void>(vm->projectRoot(project.id));
        record.executionVM = vm;
        return;
    }
    // Only "copilot" gets this far: "claude" passed the first check by having a workspace, and
    // that branch has already returned or thrown.
    throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
        "Enable a dedicated Proxy workspace or bind an execution VM for this Client in Proxy settings.");
}

void SessionManager::requireProjectFolder(const Host::Project& project) const
{
    if (project.id == "workspace")
        Host::refreshWorkspaceGuide(project.path);
    // With an error_code, a path that cannot be examined gives false instead of throwing, and is
    // reported as not found too.
    std::error_code error;
    if (std::filesystem::exists(project.path, error))
        return;
    throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
        "Project folder not found: " + Platform::AppDirectories::homeRelativePath(project.path));
}

// Makes none of createSession's checks of sign-in, project or agent. A record owned by someone
// else is still entered, but the lookups that test ownership do not give it out.
asio::awaitable<std::shared_ptr<AgentSession>> SessionManager::enterSession(
    Store::SessionFile file, Host::Project project, Agents::AgentDefinition definition)
{
    assert(strand_.running_in_this_thread());
    const std::string projectId = project.id;
    auto session = makeSession(std::move(file), std::move(project), std::move(definition));
    enter(session, projectId);
    co_return session;
}

std::shared_ptr<AgentSession> SessionManager::makeSession(
    Store::SessionFile file, Host::Project project, Agents::AgentDefinition definition) const
{
    return AgentSession::make(
        executor_, std::move(file), std::move(project), std::move(definition), config_, outbox_, services_);
}

void SessionManager::enter(const std::shared_ptr<AgentSession>& session, const std::string& projectId)
{
    // Both maps are written together, because refreshAllOwned and gatewaySessions use projects_.at
    // and would throw for a session without a project. refreshOwned reads both, so it comes last.
    sessions_[session->id()] = session;
    projects_[session->id()] = projectId;
    refreshOwned(session->id());
}

// Lookups

asio::awaitable<std::shared_ptr<AgentSession>> SessionManager::createdSession(Store::SessionCreation creation)
{
    assert(strand_.running_in_this_thread());
    std::shared_ptr<AgentSession> latest;
    // Several sessions may carry the same creation; the one created last wins. With creation times
    // 10, 30 and 20 the second is given, and on a tie the first in map order stays.
    for (const auto& [id, session] : sessions_)
        if (session->creation() == creation && isOwned(*session)
            && (!latest || session->createdAt() > latest->createdAt()))
            latest = session;
    co_return latest;
}

bool SessionManager::isOwned(const AgentSession& session) const
{
    // Both sides must be present. Comparing the optionals directly would count a session without
    // an owner as owned while nobody is signed in.
    return currentUserId_ && session.ownerUserId() && *session.ownerUserId() == *currentUserId_;
}

asio::awaitable<std::shared_ptr<AgentSession>> SessionManager::session(std::string id)
{
    assert(strand_.running_in_this_thread());
    const auto found = sessions_.find(id);
    // An unknown id and another user's session give the same null.
    if (found == sessions_.end() || !isOwned(*found->second))
        co_return nullptr;
    co_return found->second;
}

std::optional<SessionManager::OwnedSession> SessionManager::ownedSessionNow(const std::string& id) const
{
    // Needs no strand, since it reads owned_ under its lock. The returned copy shares the session,
    // which stays alive even if it is unloaded right afterwards.
    return owned_.withLock([&](const std::map<std::string, OwnedSession>& owned) -> std::optional<OwnedSession> {
        const auto found = owned.find(id);
        if (found == owned.end())
            return std::nullopt;
        return found->second;
    });
}

void SessionManager::refreshOwned(const std::string& id)
{
    assert(strand_.running_in_this_thread());
    const auto session = sessions_.find(id);
    const auto project = projects_.find(id);
    // Stays empty when the session is gone or belongs to someone else; the old entry is then
    // removed and nothing takes its place.
    std::optional<OwnedSession> entry;
    if (session != sessions_.end() && project != projects_.end() && isOwned(*session->second))
        entry = OwnedSession{session->second, project->second};
    // The entry it replaces is released after the lock, so that no session ends inside it.
    const auto replaced = owned_.withLock([&](std::map<std::string, OwnedSession>& owned) {
        // The old entry must be taken out first, because emplace leaves an existing key as it is.
        // The node handle carries it out of the lock.
        auto previous = owned.extract(id);
        if (entry)
            owned.emplace(id, std::move(*entry));
        return previous;
    });
}

void SessionManager::refreshAllOwned()
{
    assert(strand_.running_in_this_thread());
    // Filled completely before it replaces the old map, so a reader never meets a half-built one.
    std::map<std::string, OwnedSession> owned;
    for (const auto& [id, session] : sessions_)
        if (isOwned(*session))
            owned.emplace(id, OwnedSession{session, projects_.at(id)});
    owned_.set(std::move(owned));
}

asio::awaitable<std::vector<SessionManager::OwnedSession>> SessionManager::gatewaySessions(std::string requester)
{
    assert(strand_.running_in_this_thread());
    std::vector<OwnedSession> found;
    // Only the gateway part of the requester is compared, so different principals of one gateway
    // get the same list. Text that does not split gives an empty list.
    const auto parts = AmbrelProtocol::ProxyPrincipal::split(requester);
    if (!parts)
        co_return found;
    for (const auto& [id, session] : sessions_)
        if (isOwned(*session) && session->clientGatewayId() == parts->gateway)
            found.push_back({session, projects_.at(id)});
    co_return found;
}

asio::awaitable<std::optional<std::string>> SessionManager::projectId(std::string sessionId)
{
    // Answers for a loaded session whoever owns it, unlike session.
    assert(strand_.running_in_this_thread());
    const auto found = projects_.find(sessionId);
    if (found == projects_.end())
        co_return std::nullopt;
    co_return found->second;
}

asio::awaitable<SessionManager::SessionMap> SessionManager::loadedSessions()
{
    assert(strand_.running_in_this_thread());
    // Gives a copy, including sessions of other users, so the caller can wait while walking it.
    co_return sessions_;
}

// Unloading and shutdown

asio::awaitable<void> SessionManager::unloadSession(std::string id)
{
    assert(strand_.running_in_this_thread());
    // An id that is not loaded, or was already unloaded, is simply ignored.
    const auto found = sessions_.find(id);
    if (found == sessions_.end())
        co_return;
    // Out of the maps before the close, so that no lookup finds a closing session.
    const std::shared_ptr<AgentSession> session = found->second;
    sessions_.erase(found);
    projects_.erase(id);
    // With the id gone from both maps, this drops its entry from owned_, so ownedSessionNow stops
    // giving it as well.
    refreshOwned(id);
    // The local pointer keeps the session alive through its close, which also archives the record.
    co_await Platform::onStrand(session->strand(), session->close());
}

asio::awaitable<bool> SessionManager::hasRunningTurn(std::string projectId, std::string gateway)
{
    assert(strand_.running_in_this_thread());
    // Both maps are copied, since each question below waits on another strand while these may
    // change.
    const SessionMap walked = sessions_;
    const auto projects = projects_;
    for (const auto& [id, session] : walked) {
        const auto project = projects.find(id);
        // Tested on this strand first, so only sessions of the given gateway and project cost a
        // hop to their own strand.
        if (session->clientGatewayId() != gateway || project == projects.end() || project->second != projectId)
            continue;
        // Tells the state at the moment of asking; a session already passed may start a turn
        // before the walk ends.
        if (co_await onSessionStrand(session, [](AgentSession& held) { return held.isTurnRunning(); }))
            co_return true;
    }
    co_return false;
}

asio::awaitable<void> SessionManager::shutdown()
{
    assert(strand_.running_in_this_thread());
    // Sessions are shut down rather than closed, so their records are not archived here and can
    // load again at the next start.
    const SessionMap walked = sessions_;
    // Every file is written before the first agent or environment is closed.
    for (const auto& [id, session] : walked)
        co_await onSessionStrand(session, [](AgentSession& held) { held.saveNow(); });
    for (const auto& [id, session] : walked)
        co_await Platform::onStrand(session->strand(), session->shutdown());
    // Nothing is published after the final shutdown: its consumer may end.
    outbox_->close();
}

} // namespace Ambrel::Sessions
