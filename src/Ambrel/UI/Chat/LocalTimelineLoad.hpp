#pragma once

#include "Ambrel/UIModels/Chat/LocalTimeline.hpp"

#include <functional>
#include <memory>

class QObject;

namespace Ambrel::Sessions {
class AgentSession;
}

namespace Ambrel::UI {

class ModelActions;

// Reads the session's whole timeline on the session's strand and takes it as the mirror's
// snapshot back on the GUI thread, keeping what was pushed meanwhile; then `onLoaded` gets the
// change. Returns at once. `receiver` owns the mirror: nothing happens after it is gone.
void loadLocalTimeline(ModelActions& actions, std::shared_ptr<Sessions::AgentSession> session,
    LocalTimeline& timeline, QObject* receiver, std::function<void(const TimelineChange&)> onLoaded);

} // namespace Ambrel::UI
