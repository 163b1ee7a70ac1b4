#pragma once

#include "Ambrel/Sync/ProjectSynchronizer.hpp"

// The synchronizer's observed state, which tests set to build their fixtures (a binding list,
// an operation already running); the synchronizer names this type its friend.
namespace Ambrel::Sync {
struct ProjectSynchronizerTestAccess {
    static ProjectSynchronizer::ObservedBindings& bindings(ProjectSynchronizer& sync) { return sync.bindings_; }
    static Support::Observed<bool>& busy(ProjectSynchronizer& sync) { return sync.busy_; }
    static Support::Observed<std::string>& status(ProjectSynchronizer& sync) { return sync.status_; }
    static ProjectSynchronizer::ObservedText& error(ProjectSynchronizer& sync) { return sync.error_; }
    static ProjectSynchronizer::ObservedText& selectedProjectID(ProjectSynchronizer& sync)
    {
        return sync.selectedProjectID_;
    }
    static ProjectSynchronizer::ObservedText& activeBindingID(ProjectSynchronizer& sync)
    {
        return sync.activeBindingID_;
    }
    static Support::Observed<bool>& loaded(ProjectSynchronizer& sync) { return sync.loaded_; }
};
} // namespace Ambrel::Sync
