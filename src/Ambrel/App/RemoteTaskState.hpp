#pragma once

#include "Ambrel/Support/Observed.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "Foundation/Date.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Platform {
template <typename T>
class SharedOutcome;
}

namespace Ambrel::App {

// A message written on this Client for a session that runs on the Proxy, not yet delivered.
struct PendingRemoteMessage {
    std::string id;
    AmbrelProtocol::PromptInput input;
    Foundation::Date createdAt;
};

// A new session's first message, kept from before a stop, whose session the Proxy could not
// make: given back to the remote new-session composer with the reason.
struct ReturnedRemoteMessage {
    std::string id;
    AmbrelProtocol::PromptInput input;
    std::string reason;
};

// The remote-task workflow of a Client working through a Proxy as the windows show it: what
// is being prepared, each remote session's status, error and sync notice, the pull-backs that
// wait and the messages not yet delivered. Main strand.
struct RemoteTaskState {
    Support::Observed<bool> preparingRemoteTask{false};
    // Session identifier to the status and to the error of its remote task.
    Support::Observed<std::map<std::string, std::string>> remoteTaskStatus;
    Support::Observed<std::map<std::string, std::string>> remoteTaskErrors;
    // Session identifier to what the last sync around its task removed on this computer
    // because the Proxy deleted it, and where the copies are.
    Support::Observed<std::map<std::string, std::string>> remoteSyncNotices;
    // Sessions whose automatic pull-back waits until they are seen running again or synced.
    Support::Observed<std::set<std::string>> failedAutoPulls;
    // By remote session identifier: the first message of a new task until it is delivered.
    // Every assignment notifies.
    Support::Observed<std::map<std::string, PendingRemoteMessage>, Support::ObservedChange::Always> pendingRemoteMessages;
    // Oldest first: the new sessions' messages that wait to go back into the composer.
    // Every assignment notifies.
    Support::Observed<std::vector<ReturnedRemoteMessage>, Support::ObservedChange::Always>
        returnedNewSessionMessages;
    // The pull-back run under way, which ends when it does; none between runs.
    Support::Observed<std::shared_ptr<Platform::SharedOutcome<bool>>> remoteAutoSyncTask;
};

} // namespace Ambrel::App
