/*
 * Carries calls from the GUI thread to a session on the model's strand, and the session's state
 * back through a gate. The session sits in a shared box that the posted tasks capture, so they can
 * run after the port is gone. phase_ is kept on the GUI side and decides which calls are passed
 * on; it only moves forward, and a port closed while waiting never makes a session.
 */
#include "Ambrel/UI/Remote/RemoteScreenSessionPort.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Screen/RemoteScreenSession.hpp"
#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"

#include <utility>

namespace Ambrel::UI {

using Screen::RemoteScreenSession;

// Null until the start task has run and again once the close task has taken the session, so tasks
// check it before use.
struct RemoteScreenSessionPort::Box {
    std::shared_ptr<RemoteScreenSession> session;
};

namespace {

using StateReport = std::function<void(RemoteScreenSessionState)>;

RemoteScreenSessionState stateOf(const RemoteScreenSession& session)
{
    return {session.size.get(), session.controlling.get(), session.connecting.get(), session.error.get()};
}

void follow(const std::shared_ptr<RemoteScreenSession>& session, StateReport report)
{
    // The session's own fields keep this observer, so a strong pointer in it would keep the
    // session alive for good. Each change reports the whole state, which spares the receiver from
    // merging parts.
    auto push = [weak = std::weak_ptr(session), report = std::move(report)] {
        if (const auto alive = weak.lock())
            report(stateOf(*alive));
    };
    session->size.observe(push);
    session->controlling.observe(push);
    session->connecting.observe(push);
    session->error.observe(push);
    push();
}

void deliverPictures(const std::shared_ptr<RemoteScreenSession>& session, RemoteScreenSessionPort::PictureSink sink)
{
    // The observer lives in the picture it reads, so it holds it by address.
    Screen::NewestPicture* picture = session->picture().get();
    picture->observe([picture, sink = std::move(sink)] {
        if (auto newest = picture->newest())
            sink(std::move(*newest));
    });
}

} // namespace

RemoteScreenSessionPort::RemoteScreenSessionPort(ModelActions& actions, Screen::RemoteScreenChoice choice)
    : actions_(actions)
    , choice_(std::move(choice))
    , box_(std::make_shared<Box>())
{
}

RemoteScreenSessionPort::~RemoteScreenSessionPort()
{
    close();
}

void RemoteScreenSessionPort::start(QObject* receiver, std::function<void(State)> onState)
{
    if (phase_ != Phase::Waiting)
        return;
    phase_ = Phase::Started;
    gate_ = std::make_shared<GuiGate>(receiver);
    StateReport report = [gate = gate_, onState = std::move(onState)](State state) {
        gate->post([onState, state = std::move(state)] { onState(state); });
    };
    // The task runs later and on the strand, so it gets copies of the members it needs and does
    // not capture the port.
    actions_.run<void>("start remote desktop", nullptr,
        [box = box_, choice = choice_, sink = sink_, bounds = bounds_, report = std::move(report)](
            App::AppModel& model) -> asio::awaitable<void> {
            auto session = RemoteScreenSession::make(model.mainStrand(), model.remoteScreenLink(), choice);
            // Stored before the wait on start, so that input, size and close tasks can find a
            // session that is still starting.
            box->session = session;
            // Observers, sink and bounds are set before the session starts, so its first changes
            // and pictures are not missed.
            follow(session, report);
            if (sink)
                deliverPictures(session, sink);
            if (bounds)
                session->video().setBounds(*bounds);
            // The session ends through close(); this start only has to outlive its own wait.
            return [](std::shared_ptr<RemoteScreenSession> started) -> asio::awaitable<void> {
                // The session comes in as a parameter because the coroutine keeps its parameters,
                // while captures would die with the temporary lambda.
                co_await started->start();
            }(std::move(session));
        });
}

void RemoteScreenSessionPort::send(AmbrelProtocol::InputEvent event)
{
    if (phase_ != Phase::Started)
        return;
    actions_.post("remote desktop input", [box = box_, event = std::move(event)](App::AppModel&) {
        if (box->session)
            box->session->send(event);
    });
}

void RemoteScreenSessionPort::setBounds(Platform::Desktop::PictureBounds bounds)
{
    if (bounds_ == bounds)
        return;
    bounds_ = bounds;
    if (phase_ != Phase::Started)
        return;
    actions_.post("remote desktop picture size", [box = box_, bounds](App::AppModel&) {
        if (box->session)
            box->session->video().setBounds(bounds);
    });
}

void RemoteScreenSessionPort::close()
{
    if (phase_ == Phase::Closed)
        return;
    // Read before phase_ is overwritten; a port that never started has nothing to close on the
    // strand.
    const bool started = phase_ == Phase::Started;
    phase_ = Phase::Closed;
    // Shut here and not in the task, so that state changes made by the closing itself are not
    // reported.
    if (gate_)
        gate_->close();
    if (!started)
        return;
    // The exchange empties the box before the wait, so tasks that run during the close find no
    // session.
    actions_.run<void>("close remote desktop", nullptr, [box = box_](App::AppModel&) -> asio::awaitable<void> {
        // Released on the strand, where the session lives.
        return [](std::shared_ptr<RemoteScreenSession> session) -> asio::awaitable<void> {
            if (session)
                co_await session->close();
        }(std::exchange(box->session, nullptr));
    });
}

} // namespace Ambrel::UI
