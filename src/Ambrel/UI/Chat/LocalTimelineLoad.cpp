/*
 * Brackets one read of a session's items between `beginLoad` and either `finishLoad` or, when the
 * read fails, `abandonLoad`, in which case `onLoaded` is not called.
 */
#include "Ambrel/UI/Chat/LocalTimelineLoad.hpp"

#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"

namespace Ambrel::UI {

using TimelineItems = std::vector<AmbrelProtocol::TimelineItem>;

void loadLocalTimeline(ModelActions& actions, std::shared_ptr<Sessions::AgentSession> session,
    LocalTimeline& timeline, QObject* receiver, std::function<void(const TimelineChange&)> onLoaded)
{
    timeline.beginLoad();
    // Taken before the session moves into the lambda: arguments are evaluated in no fixed order,
    // so `session->strand()` in the call could meet an emptied pointer.
    const auto& strand = session->strand();
    actions.runOn<TimelineItems>(strand, "load timeline", receiver,
        [session = std::move(session)]() -> asio::awaitable<TimelineItems> { co_return session->itemsSince(0).items; },
        [&timeline, onLoaded = std::move(onLoaded)](ActionResult<TimelineItems> result) {
            if (!result.value) {
                timeline.abandonLoad();
                return;
            }
            auto change = timeline.finishLoad(std::move(*result.value));
            if (onLoaded)
                onLoaded(change);
        });
}

} // namespace Ambrel::UI
