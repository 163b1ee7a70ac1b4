#pragma once

#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/Sync/SyncOutcomeReport.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::Sync {

// What one two-way sync holds from its checks to its end: the part both ways share, and
// each way's own state, which the other way leaves untouched.
struct ProjectSynchronizer::TwoWayRun {
    // What the Git way learns before it merges.
    struct GitWay {
        // The finding that the Proxy's files are still those of the last verified merge, and
        // those files when it holds them.
        bool proxyHoldsVerifiedSource = false;
        std::optional<AmbrelProtocol::SyncManifest> proxyScan;
        // The items the first comparison found it does not sync, none without that comparison;
        // the merge neither makes nor removes such an item.
        std::optional<std::vector<SyncOutcomeReport::Skipped>> skipped;
        // The local source the first comparison found, for the publish to stage: nothing of the
        // sync writes to the folder before.
        std::optional<AmbrelProtocol::SyncManifest> localScan;
    };
    // What the file-by-file way compares and copies from.
    struct ManifestWay {
        // The private copy of the source, removed at either end.
        std::optional<std::filesystem::path> staging;
        // This Mac's staged source and the Proxy's source, without the paths the local rules
        // exclude; those paths.
        AmbrelProtocol::SyncManifest local;
        AmbrelProtocol::SyncManifest proxy;
        std::set<std::string> excluded;
    };

    std::string bindingID;
    // The binding as the checks found it; later writes go to the binding with its id.
    Binding binding;
    std::filesystem::path root;
    ProgressReporter progress;
    GitWay git;
    ManifestWay manifest;
};

} // namespace Ambrel::Sync
