/*
 * Turns chat requests into coroutines that reach a loaded session and hand the outcome to a
 * callback. A session request goes through `context_.actions.run` with the receiver, a lambda and
 * a completion adapter. The lambda looks the session up on the manager's strand, then runs one of
 * the small helpers on the session's own strand. Sending, stopping and answering use
 * `requiredSession` and fail when there is no session; the reads and the rewind use
 * `loadedSession` and come back empty. Finding a project's folder needs no session and answers
 * from the mirror at once.
 */
#include "Ambrel/UI/Chat/LocalChatSessionPort.hpp"

#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

namespace Ambrel::UI {

namespace {

using Session = std::shared_ptr<Sessions::AgentSession>;
using Items = ChatSessionPort::Items;
using Changes = ChatSessionPort::Changes;
using Details = ChatSessionPort::Details;
using Rewound = ChatSessionPort::Rewound;
using Files = std::vector<AmbrelProtocol::FileDiff>;

// The loaded session of the signed-in user; none for any other.
asio::awaitable<Session> loadedSession(App::AppModel& model, std::string id)
{
    // Without a session manager the answer is the same as for an unknown session: null.
    const auto manager = model.sessions();
    if (!manager)
        co_return nullptr;
    // The lookup itself runs on the manager's strand; the caller still has to move to the
    // session's strand before it touches what comes back.
    co_return co_await Platform::onStrand(manager->strand(), manager->session(std::move(id)));
}

// Turns the null of `loadedSession` into a thrown NotFound, so a caller can use the result
// unchecked and the action ends with an error instead of silently doing nothing.
asio::awaitable<Session> requiredSession(App::AppModel& model, std::string id)
{
    auto session = co_await loadedSession(model, std::move(id));
    if (!session)
        throw AmbrelProtocol::RPCErrorInfo(
            AmbrelProtocol::RPCErrorInfo::Code::NotFound, std::string(ChatSessionPort::sessionUnavailable));
    co_return session;
}

// The steps on the session's strand.
asio::awaitable<std::optional<Changes>> readChanges(Session session, std::int64_t afterRev)
{
    // The helpers take the session by value: the coroutine frame then holds its own reference and
    // keeps the session alive across suspensions. The return type is optional to match the caller,
    // which uses nullopt for a session that is not loaded.
    auto since = session->itemsSince(afterRev);
    co_return Changes{std::move(since.items), std::move(since.order)};
}

asio::awaitable<void> submit(Session session, AmbrelProtocol::PromptInput input)
{
    // Refused, not dropped, while the conversation is changed or a stop runs.
    session->submitMessage(std::move(input), std::nullopt, "Mac", false);
    // Makes this a coroutine, so the call above runs where `onStrand` resumes it and not where
    // `submit` is called.
    co_return;
}

asio::awaitable<void> stopTurn(Session session)
{
    // Waits for the session's own stop to end, so `stop` reports back after it and not when the
    // request is made.
    co_await session->stopTurn();
}

asio::awaitable<void> answerDecision(Session session, std::string decisionId, std::string optionId)
{
    // The port offers one option per answer, while the session takes a list, hence the list of
    // one.
    session->answerDecision(decisionId, {optionId}, std::nullopt, "Mac");
    co_return;
}

asio::awaitable<std::optional<Details>> readDetails(Session session)
{
    Details details;
    for (const auto& folder : session->additionalDirectories())
        details.extraRoots.emplace_back(folder);
    details.commands = session->commands();
    co_return details;
}

asio::awaitable<std::optional<Files>> readTurnDiff(Session session, std::string turnId)
{
    co_return co_await session->turnDiff(std::move(turnId));
}

// The whole timeline is read on the strand right after the change, before anything else runs.
asio::awaitable<std::optional<Rewound>> rewindSession(Session session, std::string itemId, bool restoreCode,
    std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId)
{
    // If the rewind throws, the timeline is not read and the caller gets the error alone.
    auto result = co_await session->rewind(
        std::move(itemId), restoreCode, std::move(replacement), std::move(operationId), false);
    co_return Rewound{std::move(result), session->itemsSince(0).items};
}

// A value, an error, or neither when the session is not loaded here.
template <typename T>
std::function<void(ActionResult<std::optional<T>>)> resultOf(std::function<void(ChatSessionPort::Result<T>)> done)
{
    // Two optionals are unwrapped here: the outer one says whether the action succeeded, the inner
    // one whether a session was there. With no session loaded the outer holds a nullopt and there
    // is no error, so `done` gets a result with both parts empty.
    return [done = std::move(done)](ActionResult<std::optional<T>> result) {
        ChatSessionPort::Result<T> outcome{std::nullopt, std::move(result.error)};
        if (result.value && *result.value)
            outcome.value = std::move(**result.value);
        done(std::move(outcome));
    };
}

std::function<void(ActionResult<void>)> failureOf(std::function<void(ChatSessionPort::Failure)> done)
{
    return [done = std::move(done)](ActionResult<void> result) { done(std::move(result.error)); };
}

} // namespace

// The context is held by reference and must outlive the port. The receiver is held by a QPointer,
// so a request made after its destruction passes null instead of a dangling pointer.
LocalChatSessionPort::LocalChatSessionPort(UIContext& context, std::string sessionId, QObject* receiver)
    : context_(context)
    , sessionId_(std::move(sessionId))
    , receiver_(receiver)
{
}

void LocalChatSessionPort::snapshot(std::function<void(Result<Items>)> done)
{
    // A snapshot is the changes since revision 0 with the order left out; an error passes through
    // unchanged.
    changesSince(0, [done = std::move(done)](Result<Changes> result) {
        Result<Items> items{std::nullopt, std::move(result.error)};
        if (result.value)
            items.value = std::move(result.value->items);
        done(std::move(items));
    });
}

void LocalChatSessionPort::changesSince(std::int64_t afterRev, std::function<void(Result<Changes>)> done)
{
    // The lambda captures a copy of the id and not `this`, so a running request does not depend on
    // the port still existing. As it is a coroutine, it reads its captures through the lambda
    // object, which has to live until the coroutine ends.
    context_.actions.run<std::optional<Changes>>(
        "read session changes", receiver_.data(),
        [id = sessionId_, afterRev](App::AppModel& model) -> asio::awaitable<std::optional<Changes>> {
            const auto session = co_await loadedSession(model, id);
            if (!session)
                co_return std::nullopt;
            co_return co_await Platform::onStrand(session->strand(), readChanges(session, afterRev));
        },
        resultOf<Changes>(std::move(done)));
}

// The summary is ignored: the id given at construction picks the session.
void LocalChatSessionPort::send(
    AmbrelProtocol::SessionSummary, AmbrelProtocol::PromptInput input, std::function<void(Sent)> done)
{
    context_.actions.run<void>(
        "send message", receiver_.data(),
        [id = sessionId_, input = std::move(input)](App::AppModel& model) -> asio::awaitable<void> {
            const auto session = co_await requiredSession(model, id);
            // The captures are const inside the lambda, so the input is copied into the helper,
            // not moved.
            co_await Platform::onStrand(session->strand(), submit(session, input));
        },
        failureOf([done = std::move(done)](Failure failure) { done(std::move(failure)); }));
}

void LocalChatSessionPort::stop(std::function<void(Failure)> done)
{
    context_.actions.run<void>(
        "stop turn", receiver_.data(),
        [id = sessionId_](App::AppModel& model) -> asio::awaitable<void> {
            const auto session = co_await requiredSession(model, id);
            co_await Platform::onStrand(session->strand(), stopTurn(session));
        },
        failureOf(std::move(done)));
}

void LocalChatSessionPort::answer(std::string decisionId, std::string optionId, std::function<void(Failure)> done)
{
    context_.actions.run<void>(
        "answer decision", receiver_.data(),
        [id = sessionId_, decisionId = std::move(decisionId), optionId = std::move(optionId)](
            App::AppModel& model) -> asio::awaitable<void> {
            const auto session = co_await requiredSession(model, id);
            co_await Platform::onStrand(session->strand(), answerDecision(session, decisionId, optionId));
        },
        failureOf(std::move(done)));
}

// Calls `done` before returning, on the caller's thread, unlike the session requests. The return
// after a match keeps `done` to a single call and ends the loop, so the project list is not walked
// further after the callback.
void LocalChatSessionPort::projectFolder(
    std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done)
{
    for (const auto& project : context_.mirror.state().host.allProjects()) {
        if (project.id == projectId) {
            done(std::filesystem::path(project.path));
            return;
        }
    }
    done(std::nullopt);
}

void LocalChatSessionPort::details(std::function<void(std::optional<Details>)> done)
{
    context_.actions.run<std::optional<Details>>(
        "read session details", receiver_.data(),
        [id = sessionId_](App::AppModel& model) -> asio::awaitable<std::optional<Details>> {
            const auto session = co_await loadedSession(model, id);
            if (!session)
                co_return std::nullopt;
            co_return co_await Platform::onStrand(session->strand(), readDetails(session));
        },
        [done = std::move(done)](ActionResult<std::optional<Details>> result) {
            // A failure and a session that is not loaded look the same to the caller here: both
            // arrive as nullopt, and the error is not passed on.
            done(result.value ? std::move(*result.value) : std::nullopt);
        });
}

// A session that is not loaded gives neither files nor an error, so the caller must treat that as
// a third outcome.
void LocalChatSessionPort::turnDiff(
    std::optional<std::string> turnId, std::function<void(Result<std::vector<AmbrelProtocol::FileDiff>>)> done)
{
    context_.actions.run<std::optional<Files>>(
        "read turn diff", receiver_.data(),
        [id = sessionId_, turnId = std::move(turnId)](App::AppModel& model) -> asio::awaitable<std::optional<Files>> {
            const auto session = co_await loadedSession(model, id);
            if (!session)
                co_return std::nullopt;
            // The empty id names the whole session.
            co_return co_await Platform::onStrand(session->strand(), readTurnDiff(session, turnId.value_or("")));
        },
        resultOf<Files>(std::move(done)));
}

void LocalChatSessionPort::rewind(AmbrelProtocol::SessionSummary, std::string itemId, bool restoreCode,
    std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId,
    std::function<void(Result<Rewound>)> done)
{
    // The result carries the whole timeline after the rewind, so the caller can replace its items
    // without asking for a snapshot.
    context_.actions.run<std::optional<Rewound>>(
        "rewind session", receiver_.data(),
        [id = sessionId_, itemId = std::move(itemId), restoreCode, replacement = std::move(replacement),
            operationId = std::move(operationId)](App::AppModel& model) -> asio::awaitable<std::optional<Rewound>> {
            const auto session = co_await loadedSession(model, id);
            if (!session)
                co_return std::nullopt;
            co_return co_await Platform::onStrand(
                session->strand(), rewindSession(session, itemId, restoreCode, replacement, operationId));
        },
        resultOf<Rewound>(std::move(done)));
}

void LocalChatSessionPort::forgetPendingRemoteMessage(std::string)
{
    // Only a Client working through a Proxy keeps pending first messages.
}

} // namespace Ambrel::UI
