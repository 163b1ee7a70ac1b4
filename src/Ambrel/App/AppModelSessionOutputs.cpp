// The one consumer of the sessions' changes: each is published only for a session of the
// signed-in user, mirrored to this computer's own chat screen and session list, and sent to
// the paired devices that may see its project, stored with a push where it asks for the
// user.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/Logger.hpp"

#include <cassert>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace Ambrel::App {

using AmbrelClient::OutgoingOptions;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::PushHint;
using Sessions::SessionOutput;

namespace {

const Platform::Logger& sessionOutputLog()
{
    static const Platform::Logger log("app");
    return log;
}

// How long a decision or a finished turn waits at the relay for a device that is offline.
constexpr std::int64_t storedAlertSeconds = 86'400;

// Stored for a day, with a push that replaces an earlier one of the same collapse identifier
// and is grouped with the session's others.
OutgoingOptions storedAlert(
    PushHint::Category category, AmbrelProtocol::AlertContent alert, std::optional<std::string> collapseId,
    std::string sessionId)
{
    OutgoingOptions options;
    options.store = true;
    options.ttl = storedAlertSeconds;
    options.push = OutgoingOptions::Push{category, std::move(alert), std::move(collapseId), std::move(sessionId)};
    return options;
}

} // namespace

asio::awaitable<void> AppModel::consumeSessionOutputs()
{
    assert(main_.running_in_this_thread());
    // Only the handling of a value holds the model: waiting for the next keeps nothing alive,
    // and `this` is not used once the first wait began.
    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    const auto outputs = sessions()->outputs();
    for (;;) {
        auto next = outputs->pop();
        std::optional<SessionOutput> output = co_await std::move(next);
        if (!output)
            co_return;
        const auto model = weakModel.lock();
        if (!model)
            co_return;
        try {
            auto publishing = std::visit([&](auto& value) { return model->publish(std::move(value)); }, output->value);
            co_await std::move(publishing);
        } catch (const std::exception&) {
            // One output that could not be published must not end the stream for the others.
            sessionOutputLog().error("Session output not published: " + Platform::errorDescription(std::current_exception()));
        }
    }
}

asio::awaitable<void> AppModel::publish(SessionOutput::Ops ops)
{
    assert(main_.running_in_this_thread());
    const auto owned = sessions()->ownedSessionNow(ops.sessionId);
    if (!owned)
        co_return;
    // The open chat shows the operations before any device does.
    if (localTimelineHandler)
        localTimelineHandler(ops.sessionId, ops.ops);
    for (const AmbrelClient::Device& device : sessionRecipients(AccessLevel::View, ops.projectId, *owned->session)) {
        // Timeline operations are never kept for later.
        if (!device.online)
            continue;
        HostEvent event{HostEvent::Timeline{ops.sessionId, ops.ops}};
        auto sending = sendEvent(std::move(event), device.id, OutgoingOptions::none());
        co_await std::move(sending);
    }
}

asio::awaitable<void> AppModel::publish(SessionOutput::Changed changed)
{
    assert(main_.running_in_this_thread());
    auto found = sessions()->ownedSessionNow(changed.sessionId);
    if (!found)
        co_return;
    co_await updateLocalSummary(found->session);
    auto sending = sendSessionSummaries(
        std::move(found->session), std::move(found->projectId), AccessLevel::View, OutgoingOptions::none());
    co_await std::move(sending);
    co_await updateSleepAssertion();
}

asio::awaitable<void> AppModel::publish(SessionOutput::Decision decision)
{
    assert(main_.running_in_this_thread());
    auto owned = sessions()->ownedSessionNow(decision.sessionId);
    if (!owned)
        co_return;
    const AccessLevel minimum = decision.category == PushHint::Category::Done ? AccessLevel::View : AccessLevel::Interact;
    std::optional<std::string> collapseId = decision.alert.approvalId;
    OutgoingOptions options
        = storedAlert(decision.category, std::move(decision.alert), std::move(collapseId), decision.sessionId);
    auto sending
        = sendSessionSummaries(std::move(owned->session), std::move(decision.projectId), minimum, std::move(options));
    co_await std::move(sending);
}

asio::awaitable<void> AppModel::publish(SessionOutput::Finished finished)
{
    assert(main_.running_in_this_thread());
    if (auto owned = sessions()->ownedSessionNow(finished.sessionId)) {
        // One notice per session: a later turn's end replaces the earlier one's.
        OutgoingOptions options = storedAlert(
            PushHint::Category::Done, std::move(finished.alert), "done-" + finished.sessionId, finished.sessionId);
        auto sending = sendSessionSummaries(
            std::move(owned->session), std::move(finished.projectId), AccessLevel::View, std::move(options));
        co_await std::move(sending);
    }
    // Whoever ran the turn, it used the plan.
    startMainTask("Refreshing usage after a turn", [](AppModel& model) { return model.refreshUsageSoon(); });
}

asio::awaitable<void> AppModel::sendSessionSummaries(std::shared_ptr<Sessions::AgentSession> session,
    std::string projectId, AccessLevel minimum, OutgoingOptions options)
{
    assert(main_.running_in_this_thread());
    for (const AmbrelClient::Device& device : sessionRecipients(minimum, projectId, *session)) {
        if (!device.online && !options.store)
            continue;
        const AccessLevel access = host().config().policy(device.id).access(projectId);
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
