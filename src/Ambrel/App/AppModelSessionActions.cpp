// Sessions started, imported and archived from this computer's own interface.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/OffMainStrand.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "Foundation/UUIDText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <filesystem>
#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using Store::ClaudeImport::Candidate;

namespace {

// How many timeline items of a conversation an import keeps, the newest.
constexpr std::size_t importedItemLimit = 600;

// Starts, imports and archives sessions for this computer's interface, either in the local session
// manager or by requests to the Proxy, as the mode says. Every path begins on the main strand,
// hops to the manager's or session's strand for its work and returns to publish the result. An
// import runs candidate by candidate: the folder is checked, the transcript loaded in the
// background, a record built from it, and the session entered and saved. Starting reports failures
// through lastError_, importing through its outcome, and archiving on the Proxy by refreshing its
// status.
Store::SessionRecord importedRecord(const Candidate& candidate, const Host::Project& project,
    const Agents::AgentDefinition& claude, const Store::ClaudeImport::LoadedTranscript& transcript, std::string owner)
{
    Store::SessionRecord record;
    record.id = Foundation::newUUIDText();
    record.projectId = project.id;
    record.agentId = claude.id;
    record.title = candidate.title;
    record.status = AmbrelProtocol::SessionStatus::Idle;
    // A transcript without a first date takes the candidate's update time, so creation and update
    // are then equal.
    record.createdAt = transcript.firstDate.value_or(candidate.updatedAt);
    record.updatedAt = candidate.updatedAt;
    // The revision starts at the number of items kept: 42 loaded items give 42.
    record.rev = static_cast<std::int64_t>(transcript.items.size());
    record.lastMessage = Store::lastAgentMessage(transcript.items);
    record.ownerUserId = std::move(owner);
    // The agent continues this conversation at its first start; later scans pass it over.
    record.forkFrom = candidate.id;
    return record;
}

} // namespace

asio::awaitable<std::optional<std::string>> AppModel::startSession(std::string projectId, std::string agentId,
    std::optional<AmbrelProtocol::PromptInput> prompt, std::vector<std::string> additionalDirectories)
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    // Refused without a message: while the mode is changing it is not settled which side would run
    // the session.
    if (switchingClientMode_.get())
        co_return std::nullopt;
    if (mode().localExecutionAllowed()) {
        auto starting = startLocalSession(
            std::move(projectId), std::move(agentId), std::move(prompt), std::move(additionalDirectories));
        co_return co_await std::move(starting);
    }
    if (mode().clientUsesProxy()) {
        auto starting = startProxySession(std::move(projectId), std::move(agentId), std::move(prompt));
        co_return co_await std::move(starting);
    }
    lastError_.set("Choose Local Agents or Proxy before starting a session.");
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> AppModel::startLocalSession(std::string projectId, std::string agentId,
    std::optional<AmbrelProtocol::PromptInput> prompt, std::vector<std::string> additionalDirectories)
{
    const auto manager = sessions();
    std::shared_ptr<Sessions::AgentSession> session;
    std::exception_ptr failure;
    // The ids are passed without a move, because agentId is needed again at the end to remember
    // the choice.
    try {
        // No gateway: the request is this computer's own.
        auto creating = manager->createSession(projectId, agentId, std::nullopt, std::move(additionalDirectories));
        session = co_await Platform::onStrand(manager->strand(), std::move(creating));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        lastError_.set(errorMessage(failure));
        co_return std::nullopt;
    }
    // An absent or empty prompt still leaves a created session, only with nothing sent to it.
    if (prompt && !prompt->isEmpty()) {
        std::optional<std::string> sender = services_.hostName ? services_.hostName() : std::nullopt;
        auto send = [](std::shared_ptr<Sessions::AgentSession> held, AmbrelProtocol::PromptInput input,
                        std::optional<std::string> name) -> asio::awaitable<void> {
            held->sendOrQueue(std::move(input), std::move(name), false);
            co_return;
        };
        auto sending = send(session, std::move(*prompt), std::move(sender));
        co_await Platform::onStrand(session->strand(), std::move(sending));
    }
    // Comes after the prompt, so the summary is taken from a session that already has it.
    auto listing = updateLocalSummary(session);
    co_await std::move(listing);
    // Reached only once the session exists: a failed start does not change the remembered agent.
    Store::rememberLastSelectedAgent(userDefaults(), agentId, Store::localAgentScope);
    co_return session->id();
}

asio::awaitable<std::optional<std::string>> AppModel::startProxySession(
    std::string projectId, std::string agentId, std::optional<AmbrelProtocol::PromptInput> prompt)
{
    // The Proxy is not told of extra folders: they name folders of this computer.
    AmbrelProtocol::SessionCreateParams params;
    params.projectId = std::move(projectId);
    params.agentId = std::move(agentId);
    std::optional<AmbrelProtocol::SessionSummary> created;
    std::exception_ptr failure;
    try {
        auto creating
            = routing_->proxyRequest<AmbrelProtocol::SessionSummary>(RPCMethod::SessionCreate, std::move(params));
        created = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    // Past this check created holds a value, since the only way to leave the request without one
    // is an exception.
    if (failure) {
        lastError_.set(errorMessage(failure));
        co_return std::nullopt;
    }
    // Refreshed before the prompt is sent, so the session can show up even if sending it fails.
    co_await routing_->refreshProxyStatus(false);
    if (prompt) {
        AmbrelProtocol::SessionPromptParams promptParams{created->id, std::move(*prompt), std::nullopt};
        try {
            auto sending = routing_->proxyRequest<std::optional<AmbrelProtocol::Empty>>(
                RPCMethod::SessionPrompt, std::move(promptParams));
            co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The session exists on the Proxy by now, so its id is returned along with the error;
            // nullopt would tell the caller that nothing was created.
            lastError_.set("Session created, but the message was not sent: " + errorMessage(failure));
            co_return created->id;
        }
        // A second refresh, because the first one ran before the Proxy had the prompt.
        co_await routing_->refreshProxyStatus(false);
    }
    co_return created->id;
}

asio::awaitable<std::vector<Candidate>> AppModel::importCandidates()
{
    assert(main_.running_in_this_thread());
    if (!mode().localExecutionAllowed())
        co_return std::vector<Candidate>();
    const auto manager = sessions();
    // The conversations already in use are collected on the manager's strand and then moved into
    // the scan, which leaves them out.
    auto used = manager->usedAgentSessionIds();
    std::set<std::string> excluding = co_await Platform::onStrand(manager->strand(), std::move(used));
    // A copy of the function, so the background job does not reach into the model's services.
    auto scan = services_.importScan;
    auto scanning = offMainStrand<std::vector<Candidate>>(
        services_.background, [scan, excluding = std::move(excluding)] { return scan(excluding); });
    co_return co_await std::move(scanning);
}

asio::awaitable<Store::ClaudeImport::ImportOutcome> AppModel::importClaudeSessions(
    std::vector<Candidate> candidates, ImportListRefresh refresh)
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    Store::ClaudeImport::ImportOutcome outcome;
    if (!mode().localExecutionAllowed())
        co_return outcome;
    for (Candidate& candidate : candidates) {
        // Copied first: the candidate is moved into the import, and a failure must still be
        // reported under its id.
        std::string id = candidate.id;
        std::optional<std::string> failure;
        try {
            auto importing = importCandidate(std::move(candidate));
            // nullopt means imported, a text is the reason it was not. Exceptions become such a
            // text too, so one bad candidate does not stop the rest: of three, with the folder of
            // the second gone, two are imported and one failure is listed.
            failure = co_await std::move(importing);
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        if (failure)
            outcome.failures.push_back({std::move(id), std::move(*failure)});
        else
            ++outcome.imported;
    }
    // Done once after the whole batch instead of per candidate. With another value the new
    // sessions are entered, but this call neither refreshes the list nor tells the devices.
    if (refresh == ImportListRefresh::AfterThis) {
        co_await refreshSummaries();
        co_await broadcastHostInfo();
    }
    co_return outcome;
}

asio::awaitable<std::optional<std::string>> AppModel::importCandidate(Candidate candidate)
{
    std::error_code missing;
    // The overload with an error code does not throw: a folder that cannot be examined counts as
    // missing and gets the same answer.
    if (!std::filesystem::is_directory(candidate.cwd, missing))
        co_return "Its folder " + candidate.cwd + " no longer exists.";
    const Host::Project project = host().ensureProject(std::filesystem::path(candidate.cwd));
    auto load = services_.importLoad;
    // The job owns copies of the loader, the file and the folder, so it depends on nothing in this
    // frame while it runs off the main strand.
    auto loading = offMainStrand<Store::ClaudeImport::LoadedTranscript>(
        services_.background, [load, file = candidate.file, cwd = candidate.cwd] {
            return load(file, cwd, importedItemLimit);
        });
    const auto transcript = co_await std::move(loading);

    const auto manager = sessions();
    // Checked and entered in one step of the registry.
    auto enter = [](std::shared_ptr<Sessions::SessionManager> held, Candidate picked, std::string projectId,
                     Store::ClaudeImport::LoadedTranscript loaded) -> asio::awaitable<std::shared_ptr<Sessions::AgentSession>> {
        const auto owner = co_await held->currentUserId();
        // An owner is required because refreshSummaries lists only sessions owned by the current
        // user; one without an owner would not appear.
        if (!owner)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Ambrel isn't signed in on the Mac");
        // Looked up again in the manager, on its strand, since the project came from the host
        // store on the main strand. A throw here ends up as the candidate's failure text in
        // importClaudeSessions.
        const auto found = held->project(projectId);
        const auto claude = held->agentDefinition("claude");
        if (!found || !claude)
            throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Project not found");
        Store::SessionFile file;
        // The record must be built before the next line moves the items away: it takes its
        // revision and last message from them, and would otherwise start at revision 0.
        file.record = importedRecord(picked, *found, *claude, loaded, *owner);
        file.items = std::move(loaded.items);
        auto entering = held->enterSession(std::move(file), *found, *claude);
        co_return co_await std::move(entering);
    };
    auto entering = enter(manager, std::move(candidate), project.id, transcript);
    const auto session = co_await Platform::onStrand(manager->strand(), std::move(entering));
    auto save = [](std::shared_ptr<Sessions::AgentSession> held) -> asio::awaitable<void> {
        // Success is reported only after this has returned, so a save that throws counts as a
        // failed import.
        held->saveNow();
        co_return;
    };
    auto saving = save(session);
    co_await Platform::onStrand(session->strand(), std::move(saving));
    co_return std::nullopt;
}

// Takes a session out of use on the side that runs it. Locally it is unloaded, dropped from the
// published list and reported to the devices that could see it; as a Client of a Proxy the request
// is passed on. In any other mode, or for an id that is not found locally, nothing happens.
asio::awaitable<void> AppModel::archiveSession(std::string sessionId)
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    if (mode().localExecutionAllowed()) {
        const auto found = sessions()->ownedSessionNow(sessionId);
        if (!found)
            co_return;
        // Taken before the session leaves: afterwards nobody could see it.
        const auto recipients = sessionRecipients(AmbrelProtocol::AccessLevel::View, found->projectId, *found->session);
        const auto manager = sessions();
        auto unloading = manager->unloadSession(sessionId);
        co_await Platform::onStrand(manager->strand(), std::move(unloading));
        auto listed = summaries_.get();
        // Works on a copy that is then set as a whole, so observers of the list learn of the
        // removal.
        std::erase_if(listed, [&](const AmbrelProtocol::SessionSummary& summary) { return summary.id == sessionId; });
        summaries_.set(std::move(listed));
        // Devices are told one after the other. sendEvent swallows a failed delivery, so an
        // unreachable device does not keep the later ones from hearing of it.
        for (const AmbrelClient::Device& device : recipients) {
            if (!device.online)
                continue;
            AmbrelProtocol::HostEvent event{AmbrelProtocol::HostEvent::SessionRemoved{sessionId}};
            auto sending = sendEvent(std::move(event), device.id, AmbrelClient::OutgoingOptions::none());
            co_await std::move(sending);
        }
        co_return;
    }
    if (!mode().clientUsesProxy())
        co_return;
    try {
        auto archiving = routing_->proxyRequest<std::optional<AmbrelProtocol::Empty>>(
            RPCMethod::SessionArchive, AmbrelProtocol::SessionRef{sessionId});
        co_await std::move(archiving);
    } catch (const std::exception&) {
        // The Proxy keeps the session; its status shows it again.
    }
    // Runs after success and failure alike, so the list follows what the Proxy actually holds.
    co_await routing_->refreshProxyStatus(false);
}

} // namespace Ambrel::App
