#include "Ambrel/Sync/ProjectSyncModel.hpp"

namespace Ambrel::Sync {

// Defined here so that each interface's vtable has one home.
ProjectSyncContext::~ProjectSyncContext() = default;
SyncedRemoteTasks::~SyncedRemoteTasks() = default;

} // namespace Ambrel::Sync
