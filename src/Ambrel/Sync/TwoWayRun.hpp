#pragma once

#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/Sync/SyncOutcomeReport.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::Sync {

// What one two-way sync holds from its checks to its end.
struct ProjectSynchronizer::TwoWayRun {
    std::string bindingID;
    // The binding as the checks found it; later writes go to the binding with its id.
    Binding binding;
    std::filesystem::path root;
    // The manifest way's private copy of the source, removed at either end.
    std::optional<std::filesystem::path> staging;
    ProgressReporter progress;

    // The manifest way's comparison: this Mac's staged source, the Proxy's source and the
    // baseline, without the paths the local rules exclude.
    AmbrelProtocol::SyncManifest local;
    AmbrelProtocol::SyncManifest proxy;
    std::set<std::string> excluded;
    // The Git way's finding that the Proxy's files are still those of the last verified merge,
    // and those files when it holds them.
    bool proxyHoldsVerifiedSource = false;
    std::optional<AmbrelProtocol::SyncManifest> proxyScan;
    // The items the Git way's first comparison found it does not sync, none without that
    // comparison; the merge neither makes nor removes such an item.
    std::optional<std::vector<SyncOutcomeReport::Skipped>> skipped;
    // The local source the Git way's first comparison found, for its publish to stage: nothing
    // of the sync writes to the folder before.
    std::optional<AmbrelProtocol::SyncManifest> localScan;
    // How many files the manifest way moved or removed.
    std::size_t transferred = 0;
};

} // namespace Ambrel::Sync
