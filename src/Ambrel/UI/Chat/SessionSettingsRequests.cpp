/*
 * Carries a settings change to the session, either through the Proxy or on a session loaded in
 * this process. Each public call starts a named action on the model whose coroutine picks the
 * route by the remote flag. The remote route awaits one request; the local route finds the session
 * on the manager's strand and then makes the change on the session's own strand. The result passes
 * through delivered, which folds errors and values into one Outcome for the caller's callback.
 */
#include "Ambrel/UI/Chat/SessionSettingsRequests.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"

namespace Ambrel::UI {

using AmbrelProtocol::RPCMethod;
using Outcome = SessionSettingsPort::Outcome;

namespace {

using NoProxyResult = std::optional<AmbrelProtocol::Empty>;
using SessionChange = std::function<asio::awaitable<void>(Sessions::AgentSession&)>;

// Runs the change on the loaded session's strand; reports a session that is not loaded.
asio::awaitable<Outcome> changeLoadedSession(App::AppModel& model, std::string sessionId, SessionChange change)
{
    // Two strands are used in turn: the manager's for the lookup, then the session's for the
    // change.
    const auto& sessions = model.sessions();
    auto finding = Platform::onStrand(sessions->strand(), sessions->session(std::move(sessionId)));
    auto session = co_await std::move(finding);
    // The first field set to true means the session is not loaded. It is kept apart from an error
    // so the caller can tell the two cases apart.
    if (!session)
        co_return Outcome{true, std::nullopt};
    // The change is a by-value parameter and the session a local, so both, with the strings the
    // change captured, stay in this coroutine's frame until the await is over.
    auto changing = Platform::onStrand(session->strand(), change(*session));
    co_await std::move(changing);
    co_return Outcome{};
}

// An error becomes Outcome{false, error}, a value is passed on as it is, and a result with neither
// becomes a default Outcome, the same one the routes return on success.
ModelActions::Done<Outcome> delivered(SessionSettingsPort::Done done)
{
    return [done = std::move(done)](ActionResult<Outcome> result) {
        if (result.error)
            done(Outcome{false, result.error});
        else
            done(result.value.value_or(Outcome{}));
    };
}

} // namespace

SessionSettingsRequests::SessionSettingsRequests(ModelActions& actions, QObject* receiver)
    : actions_(actions)
    , receiver_(receiver)
{
}

void SessionSettingsRequests::setConfigOption(
    const std::string& sessionId, bool remote, const std::string& configId, const std::string& value, Done done)
{
    actions_.run<Outcome>(
        "change session setting " + configId, receiver_,
        [sessionId, remote, configId, value](App::AppModel& model) -> asio::awaitable<Outcome> {
            // Each awaited call is made first: g++ 12 destroys temporaries of an awaited
            // full-expression twice.
            if (remote) {
                // The reply's content is not looked at: getting past the await counts as success.
                // This route does not report a session that is not loaded; only the local one
                // does.
                auto request = model.routing().proxyRequest<NoProxyResult>(
                    RPCMethod::SessionSetConfig, AmbrelProtocol::SessionConfigParams{sessionId, configId, value});
                co_await std::move(request);
                co_return Outcome{};
            }
            // Wrapping the call lets changeLoadedSession serve config options, modes and models
            // alike. It runs only once the session has been found.
            SessionChange change = [configId, value](Sessions::AgentSession& session) {
                return session.setConfigOption(configId, value);
            };
            auto changing = changeLoadedSession(model, sessionId, std::move(change));
            co_return co_await std::move(changing);
        },
        delivered(std::move(done)));
}

void SessionSettingsRequests::setOption(
    const std::string& sessionId, bool remote, SessionOptionMethod method, const std::string& value, Done done)
{
    // Reduced to one flag that picks the action's name, the Proxy method and the session call, so
    // the three agree. A value other than SetMode is treated as a model change, so a new method
    // needs its own branch in each place.
    const bool mode = method == SessionOptionMethod::SetMode;
    actions_.run<Outcome>(
        mode ? "change session mode" : "change session model", receiver_,
        [sessionId, remote, mode, value](App::AppModel& model) -> asio::awaitable<Outcome> {
            if (remote) {
                auto request = model.routing().proxyRequest<NoProxyResult>(
                    mode ? RPCMethod::SessionSetMode : RPCMethod::SessionSetModel,
                    AmbrelProtocol::SessionOptionParams{sessionId, value});
                co_await std::move(request);
                co_return Outcome{};
            }
            SessionChange change = [mode, value](Sessions::AgentSession& session) {
                return mode ? session.setMode(value) : session.setModel(value);
            };
            auto changing = changeLoadedSession(model, sessionId, std::move(change));
            co_return co_await std::move(changing);
        },
        delivered(std::move(done)));
}

} // namespace Ambrel::UI
