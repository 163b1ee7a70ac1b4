// The requests that open, read, drive, rewind, stop and close a conversation.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Dispatch/FileMentions.hpp"
#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Host/AccessChecks.hpp"
#include "Ambrel/Sessions/AgentErrorMessage.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/RequestFingerprint.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;
using Sessions::AgentSession;
using Mentions = std::optional<std::vector<AmbrelProtocol::PromptInput::FileMention>>;

namespace {

// A gateway in the context marks a forwarded request. The route goes to the parameters' own
// checks, which can then judge a control command by the way it came.
AmbrelProtocol::RequestRoute requestRoute(const HostController::RequestContext& context)
{
    return context.gateway ? AmbrelProtocol::RequestRoute::ThroughGateway : AmbrelProtocol::RequestRoute::Direct;
}

// Only Full access approves automatically. A requester with Interact may send prompts, but they go
// in with autoApprove false.
bool approvesAutomatically(const HostController::RequestContext& context, const std::string& projectID)
{
    return context.policy.access(projectID) == AccessLevel::Full;
}

// The project's folder inside the bound execution environment of a forwarded requester, with
// how paths compare there; no folder when nothing is bound or the binding refuses the project.
std::pair<std::vector<std::string>, PathForm> executionProjectFolder(
    const Host::DevicePolicy& policy, const std::string& projectID)
{
    // A bound workspace is taken before a bound VM. A binding refuses a project by throwing, and
    // that refusal is turned into an empty list, so the mentions are then judged against no folder
    // at all. Other kinds of exception pass through.
    try {
        if (policy.executionWorkspace)
            return {{policy.executionWorkspace->projectRoot(projectID)}, PathForm::Canonical};
        if (policy.executionVM)
            return {{policy.executionVM->projectRoot(projectID)}, PathForm::Lexical};
    } catch (const RPCErrorInfo&) {
    }
    return {{}, PathForm::Canonical};
}

// Starts the agent and turns a failure into something visible in the conversation, since nobody is
// waiting for the result.
asio::awaitable<void> startSessionAgent(std::shared_ptr<AgentSession> session)
{
    std::optional<std::string> failure;
    try {
        auto start = session->startAgent();
        co_await Platform::onStrand(session->strand(), std::move(start));
    } catch (const std::exception& error) {
        // Only the text is made here. Reporting has to wait until after the handler, because
        // co_await is not allowed inside a catch block.
        failure = "Agent failed to start: " + Sessions::agentErrorMessage(error, Agents::loginInstruction(session->definition()));
    }
    if (!failure)
        co_return;
    // The notice and the status are set in one visit to the strand, so other work there cannot see
    // the one without the other.
    auto report = Platform::onStrand(session->strand(), [session, text = std::move(*failure)]() mutable {
        session->addNotice(std::move(text), "error");
        session->setStatus(AmbrelProtocol::SessionStatus::Error);
    });
    co_await std::move(report);
}

} // namespace

// Takes the context by reference and starts only when awaited, so the caller must keep the context
// alive until then. The handlers do so by holding it by value in their own frames.
asio::awaitable<std::shared_ptr<AgentSession>> HostController::requireSession(
    const RequestContext& context, std::string sessionID, AccessLevel level)
{
    auto check = Host::requireSessionAccess(
        *services_.sessions, std::move(sessionID), level, context.requester.id, context.policy);
    co_return co_await std::move(check);
}

// A session the manager does not know gives an empty id instead of an error.
asio::awaitable<std::string> HostController::sessionProjectID(std::string sessionID)
{
    auto& sessions = *services_.sessions;
    auto lookup = sessions.projectId(std::move(sessionID));
    const auto found = co_await Platform::onStrand(sessions.strand(), std::move(lookup));
    co_return found.value_or("");
}

// Reduces the mentions to the folders the requester may point into. A forwarded requester gets
// only its execution folder, and extraFolders is ignored. A direct one gets the project's folder
// and the extra ones: with the project at /work/app and the extra folder /work/lib, both count.
Mentions HostController::allowedMentions(const RequestContext& context, const std::string& projectID,
    std::vector<std::string> extraFolders, const Mentions& mentions) const
{
    // No list at all stays no list, which differs from a list that has been filtered down to
    // nothing.
    if (!mentions)
        return std::nullopt;
    if (context.gateway) {
        const auto [folders, form] = executionProjectFolder(context.policy, projectID);
        return fileMentions(mentions, folders, form);
    }
    std::vector<std::string> folders;
    // Kept in a local because found points into it. A project that is not in the list adds no
    // folder, which leaves only the extra ones.
    const auto projects = context.config->allProjects();
    if (const auto found = std::ranges::find(projects, projectID, &Host::Project::id); found != projects.end())
        folders.push_back(found->path);
    std::ranges::move(extraFolders, std::back_inserter(folders));
    return fileMentions(mentions, folders);
}

// Returns at once. startSessionAgent already reports a failed start in the session, so what
// reaches the log here is what escapes it, such as a failure while reporting.
void HostController::startAgentInBackground(std::shared_ptr<AgentSession> session)
{
    asio::co_spawn(pool_, startSessionAgent(std::move(session)), Platform::logFailure(log_, "Background agent start"));
}

// A group that does not exist and one the requester may not see get the same answer, so the answer
// does not reveal that a hidden group exists.
void HostController::requireVisibleGroup(const RequestContext& context, const std::string& groupID)
{
    const auto visible = [&](const Host::SessionGroup& group) { return group.isVisible(groupID, context.requester.id); };
    if (std::ranges::none_of(context.config->groups, visible))
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Group not found");
}

// Group changes go to the host's store on the main strand, as creating a group does. An empty
// group id is passed on unchanged.
asio::awaitable<void> HostController::assignGroup(std::optional<std::string> groupID, std::string sessionID)
{
    Host::HostStore* store = services_.host;
    auto change = Platform::onStrand(mainStrand_, [store, groupID = std::move(groupID), sessionID = std::move(sessionID)] {
        store->setGroup(groupID, sessionID);
    });
    co_await std::move(change);
}

// Checks everything that can be refused early, looks for a session made by the same creation, and
// makes a new one only if there is none. Then the first message goes out, and the session is saved
// and summarized for the answer.
asio::awaitable<RPCResponse> HostController::sessionCreate(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionCreate>(context.request.params);
    const std::string& requester = context.requester.id;
    Host::requireProjectAccess(*context.config, params.projectId, AccessLevel::Interact, requester, context.policy);
    if (!context.config->isAgentEnabled(params.agentId))
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "This agent is not enabled on Proxy.");
    if (params.groupId)
        requireVisibleGroup(context, *params.groupId);
    // Refused before anything exists, so that a refused request leaves no session behind.
    params.refuseControlCommand(requestRoute(context));
    // A requester that lost the answer to the same creation, even to a restart of either
    // program, gets the session made then.
    std::optional<Store::SessionCreation> creation;
    // The key joins the requester's id to the creation id, so two devices that happen to use the
    // same creation id do not get each other's session.
    if (params.creationId)
        creation = Store::SessionCreation{requester, *params.creationId};
    std::shared_ptr<AgentSession> session;
    if (creation) {
        auto finding = earlierCreation(context, *creation);
        session = co_await std::move(finding);
    }
    // Remembered now, because session is set in both cases further down. Group, mode and model are
    // applied only to a session made by this request.
    const bool made = !session;
    if (made) {
        auto making = newSession(context, params, creation);
        session = co_await std::move(making);
    }
    // A repeat is answered for the project of the session it finds.
    const std::string& projectID = session->project().id;
    // Runs for a found session too, since the first try may have ended between making the session
    // and sending. An absent or empty prompt sends nothing.
    if (params.prompt && !params.prompt->isEmpty()) {
        auto sending = sendFirstMessage(context, session, projectID, std::move(*params.prompt), creation);
        co_await std::move(sending);
    }
    // With a mode or a model given, newSession has already called setMode or setModel on the
    // session, and no separate start follows. A found session is not started from here either.
    if (made && !params.modeId && !params.modelId)
        startAgentInBackground(session);
    // The answer promises the session (and its key) to the requester: it is on disk first.
    const AccessLevel access = context.policy.access(projectID);
    // Saving and summarizing share one visit to the strand, so no change slips in between. If
    // saving throws, the requester gets the error and no summary.
    auto read = Platform::onStrand(session->strand(), [session, access] {
        session->save();
        return session->summary(access);
    });
    const AmbrelProtocol::SessionSummary summary = co_await std::move(read);
    co_return writtenSuccess(context.request.id, summary);
}

// Makes the session, then applies group, mode and model in that order, awaiting each step before
// the next. Whatever the request leaves out is skipped.
asio::awaitable<std::shared_ptr<AgentSession>> HostController::newSession(const RequestContext& context,
    const AmbrelProtocol::SessionCreateParams& params, std::optional<Store::SessionCreation> creation)
{
    auto& sessions = *services_.sessions;
    // The creation key goes in together with the new session; it is what earlierCreation later
    // searches by.
    auto making = sessions.createSession(params.projectId, params.agentId, context.gateway, {}, std::move(creation));
    const std::shared_ptr<AgentSession> session = co_await Platform::onStrand(sessions.strand(), std::move(making));
    if (params.groupId) {
        auto assignment = assignGroup(params.groupId, session->id());
        co_await std::move(assignment);
    }
    if (params.modeId) {
        auto change = session->setMode(*params.modeId);
        co_await Platform::onStrand(session->strand(), std::move(change));
    }
    if (params.modelId) {
        auto change = session->setModel(*params.modelId);
        co_await Platform::onStrand(session->strand(), std::move(change));
    }
    co_return session;
}

// A keyed creation's message is received under an operation id of that key, so that a repeat
// sends it only when the first try stopped before taking it in.
asio::awaitable<void> HostController::sendFirstMessage(const RequestContext& context,
    std::shared_ptr<AgentSession> session, std::string projectID, AmbrelProtocol::PromptInput prompt,
    std::optional<Store::SessionCreation> creation)
{
    // Checked again because the project is that of the session, which for a repeated creation need
    // not be the one the request names.
    Host::requireProjectAccess(*context.config, projectID, AccessLevel::Interact, context.requester.id, context.policy);
    // No extra folders are passed, so for a direct requester only the project's own folder counts
    // here.
    prompt.files = allowedMentions(context, projectID, {}, prompt.files);
    const bool autoApprove = approvesAutomatically(context, projectID);
    std::optional<std::string> operationID;
    if (creation)
        operationID = Sessions::creationOperationId(*creation);
    // The name and the approval flag are captured as values, so the lambda does not touch the
    // context from the session's strand. A creation without a key has no operation id and goes
    // through sendOrQueue instead.
    auto send = Platform::onStrand(session->strand(), [session, prompt = std::move(prompt),
                                                          operationID = std::move(operationID),
                                                          name = context.requester.name, autoApprove]() mutable {
        if (operationID)
            session->submitMessage(std::move(prompt), std::move(operationID), std::move(name), autoApprove);
        else
            session->sendOrQueue(std::move(prompt), std::move(name), autoApprove);
    });
    co_await std::move(send);
}

// Gives the session made under this key, or null when there is none or the requester may no longer
// change it. The caller takes null to mean that a new session has to be made.
asio::awaitable<std::shared_ptr<AgentSession>> HostController::earlierCreation(
    const RequestContext& context, Store::SessionCreation creation)
{
    auto& sessions = *services_.sessions;
    auto finding = sessions.createdSession(std::move(creation));
    const std::shared_ptr<AgentSession> earlier = co_await Platform::onStrand(sessions.strand(), std::move(finding));
    if (!earlier)
        co_return nullptr;
    try {
        // The await must stay inside the try: the check runs only when awaited, so awaiting it
        // further down would let the refusal pass this handler by.
        auto check = requireSession(context, earlier->id(), AccessLevel::Interact);
        co_return co_await std::move(check);
    } catch (const RPCErrorInfo&) {
        // No longer open to the requester: an expected end, after which the creation is made
        // again.
    }
    co_return nullptr;
}

asio::awaitable<RPCResponse> HostController::sessionSync(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionSync>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::View);
    const auto session = co_await std::move(check);
    auto lookup = sessionProjectID(params.sessionId);
    const std::string projectID = co_await std::move(lookup);
    // The summary is made for the requester's access level, so the level is worked out before the
    // visit to the strand.
    const AccessLevel access = context.policy.access(projectID);
    // Summary and items are read in one visit, so they describe the same moment. The requester's
    // last known revision then limits what is sent.
    auto read = Platform::onStrand(session->strand(), [session, access, afterRev = params.afterRev] {
        return AmbrelProtocol::SessionSyncResult::changedAfter(session->summary(access), session->items(), afterRev);
    });
    const AmbrelProtocol::SessionSyncResult result = co_await std::move(read);
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::sessionPrompt(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionPrompt>(context.request.params);
    // The parameters are checked against the route before the session is looked up, so an invalid
    // prompt is refused without a visit to any strand.
    params.validate(requestRoute(context));
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    const auto session = co_await std::move(check);
    auto lookup = sessionProjectID(params.sessionId);
    const std::string projectID = co_await std::move(lookup);
    // submitPrompt holds the context by reference. That is valid because this frame keeps the
    // context until the await below has finished.
    auto submit = submitPrompt(context, session, projectID, std::move(params));
    co_await Platform::onStrand(session->strand(), std::move(submit));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

// On the session's strand throughout: a prompt visits it once rather than once per step, so
// that no step waits for a thread to take it up again.
asio::awaitable<void> HostController::submitPrompt(const RequestContext& context,
    std::shared_ptr<AgentSession> session, std::string projectID, AmbrelProtocol::SessionPromptParams params)
{
    // The extra directories can be read directly because this already runs on the session's
    // strand; sessionRewind runs outside it and needs a visit for the same read.
    params.prompt.files
        = allowedMentions(context, projectID, session->additionalDirectories(), params.prompt.files);
    // Must finish before the message is submitted. If it throws, the message is not taken in and
    // the requester gets the error.
    co_await session->ensureExecutionForPrompt();
    session->submitMessage(std::move(params.prompt), std::move(params.operationId), context.requester.name,
        approvesAutomatically(context, projectID));
}

asio::awaitable<RPCResponse> HostController::sessionRewind(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionRewind>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    const auto session = co_await std::move(check);
    auto lookup = sessionProjectID(params.sessionId);
    const std::string projectID = co_await std::move(lookup);
    // Refused before the rewind is created, so a refused replacement leaves the conversation as it
    // was.
    params.refuseControlCommand(requestRoute(context));
    // A rewind may come without a new message, and then there are no mentions to filter. Otherwise
    // the replacement's files go through the same filter as a prompt's.
    if (params.replacement) {
        auto readDirectories = Platform::onStrand(session->strand(), [session] { return session->additionalDirectories(); });
        auto directories = co_await std::move(readDirectories);
        params.replacement->files
            = allowedMentions(context, projectID, std::move(directories), params.replacement->files);
    }
    // The replacement is sent by the rewind itself, so the approval flag is decided here, from the
    // same rule as for a prompt.
    auto rewind = session->rewind(std::move(params.itemId), params.restoreCode, std::move(params.replacement),
        std::move(params.operationId), approvesAutomatically(context, projectID));
    const AmbrelProtocol::SessionRewindResult result = co_await Platform::onStrand(session->strand(), std::move(rewind));
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::sessionCancel(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionCancel>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    const auto session = co_await std::move(check);
    // Stopping needs Interact. The success is written only after stopTurn has finished on the
    // session's strand, not when the request arrives.
    auto stop = session->stopTurn();
    co_await Platform::onStrand(session->strand(), std::move(stop));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

asio::awaitable<RPCResponse> HostController::sessionArchive(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionArchive>(context.request.params);
    auto check = requireSession(context, params.sessionId, AccessLevel::Interact);
    // The session is dropped as soon as the check has passed, so this handler holds no reference
    // of its own while the manager unloads it.
    co_await std::move(check);
    auto& sessions = *services_.sessions;
    // Unloading works on the manager, so it runs on the manager's strand and not on the session's.
    auto unload = sessions.unloadSession(params.sessionId);
    co_await Platform::onStrand(sessions.strand(), std::move(unload));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

} // namespace Ambrel::Dispatch
