// The model's side of the sessions' changes: the publisher that reads them and the narrow view
// of the model it is given, and the session summaries that other changes send.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Ambrel::App {

using AmbrelClient::OutgoingOptions;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::HostEvent;

namespace {

using WeakModel = std::weak_ptr<AppModel>;

asio::awaitable<void> updateLocalSummaryOf(WeakModel weak, std::shared_ptr<Sessions::AgentSession> session)
{
    if (const auto model = weak.lock())
        co_await model->updateLocalSummary(std::move(session));
}

asio::awaitable<void> updateSleepAssertionOf(WeakModel weak)
{
    if (const auto model = weak.lock())
        co_await model->updateSleepAssertion();
}

// The model is held while the event is wrapped, not while a device that takes nothing waits.
asio::awaitable<void> sendEventOf(WeakModel weak, HostEvent event, std::string deviceId, OutgoingOptions options)
{
    auto model = weak.lock();
    if (!model)
        co_return;
    auto sending = model->sendEvent(std::move(event), std::move(deviceId), std::move(options));
    model.reset();
    co_await std::move(sending);
}

} // namespace

asio::awaitable<void> AppModel::consumeSessionOutputs()
{
    assert(main_.running_in_this_thread());
    if (!outputPublisher_)
        outputPublisher_ = std::make_shared<SessionOutputPublisher>(main_, sessionOutputPorts());
    // The publisher holds the model only while it handles a value: waiting for the next keeps
    // nothing alive, and `this` is not used once the first wait began.
    const auto publisher = outputPublisher_;
    co_await publisher->consume(sessions()->outputs());
}

SessionOutputPorts AppModel::sessionOutputPorts()
{
    const WeakModel weak = weak_from_this();
    SessionOutputPorts ports;
    ports.owner = weak;
    ports.ownedSession = [weak](const std::string& sessionId) -> std::optional<SessionOutputPorts::OwnedSession> {
        const auto model = weak.lock();
        if (!model)
            return std::nullopt;
        return model->sessions()->ownedSessionNow(sessionId);
    };
    ports.recipients = [weak](AccessLevel minimum, const std::string& projectId, const Sessions::AgentSession& session) {
        const auto model = weak.lock();
        return model ? model->sessionRecipients(minimum, projectId, session) : std::vector<AmbrelClient::Device>{};
    };
    ports.access = [weak](const std::string& deviceId, const std::string& projectId) {
        const auto model = weak.lock();
        return model ? model->host().config()->policy(deviceId).access(projectId) : AccessLevel::Hidden;
    };
    ports.localTimeline = [weak](const std::string& sessionId, const std::vector<AmbrelProtocol::TimelineOp>& ops) {
        const auto model = weak.lock();
        if (model && model->localTimelineHandler_)
            model->localTimelineHandler_(sessionId, ops);
    };
    ports.updateLocalSummary = [weak](std::shared_ptr<Sessions::AgentSession> session) {
        return updateLocalSummaryOf(weak, std::move(session));
    };
    ports.sessionsChanged = [weak] { return updateSleepAssertionOf(weak); };
    ports.turnFinished = [weak] {
        if (const auto model = weak.lock())
            model->startMainTask("Refreshing usage after a turn", [](AppModel& held) { return held.refreshUsageSoon(); });
    };
    ports.send = [weak](HostEvent event, std::string deviceId, OutgoingOptions options) {
        return sendEventOf(weak, std::move(event), std::move(deviceId), std::move(options));
    };
    return ports;
}

asio::awaitable<void> AppModel::sendSessionSummaries(std::shared_ptr<Sessions::AgentSession> session,
    std::string projectId, AccessLevel minimum, OutgoingOptions options)
{
    assert(main_.running_in_this_thread());
    for (const AmbrelClient::Device& device : sessionRecipients(minimum, projectId, *session)) {
        if (!device.online && !options.store)
            continue;
        const AccessLevel access = host().config()->policy(device.id).access(projectId);
        // Read as it is sent, so each device gets the session as it is then.
        auto read = [](std::shared_ptr<Sessions::AgentSession> held,
                        AccessLevel level) -> asio::awaitable<AmbrelProtocol::SessionSummary> {
            co_return held->summary(level);
        };
        auto reading = read(session, access);
        AmbrelProtocol::SessionSummary summary = co_await Platform::onStrand(session->strand(), std::move(reading));
        HostEvent event{HostEvent::SessionChanged{std::move(summary)}};
        auto sending = sendEvent(std::move(event), device.id, options);
        co_await std::move(sending);
    }
}

} // namespace Ambrel::App
