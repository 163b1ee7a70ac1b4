#include "Ambrel/Sync/SyncPlan.hpp"

#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace Ambrel::Sync {

namespace {

using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;

const SyncFileState* find(const SyncManifest& manifest, const std::string& path)
{
    const auto found = manifest.find(path);
    return found == manifest.end() ? nullptr : &found->second;
}

bool same(const SyncFileState* first, const SyncFileState* second)
{
    if (!first || !second)
        return !first && !second;
    return *first == *second;
}

// Every path of the three manifests once, in the standard order.
std::vector<std::string> sortedPaths(const SyncManifest& source, const SyncManifest& destination,
    const SyncManifest& baseline)
{
    std::vector<std::string> paths;
    for (const auto* manifest : {&source, &destination, &baseline}) {
        for (const auto& [path, state] : *manifest)
            paths.push_back(path);
    }
    // Equal texts are neighbours once sorted, since their composed forms are equal too.
    Foundation::UnicodeText::sortInStandardOrder(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

} // namespace

SyncPlan planDirection(const SyncManifest& source, const SyncManifest& destination, const SyncManifest& baseline)
{
    SyncPlan result;
    for (auto& path : sortedPaths(source, destination, baseline)) {
        const auto* sourceState = find(source, path);
        const auto* destinationState = find(destination, path);
        const auto* baselineState = find(baseline, path);
        if (same(sourceState, destinationState) || same(sourceState, baselineState))
            continue;
        if (same(destinationState, baselineState))
            result.changes.push_back(std::move(path));
        else
            result.conflicts.push_back(std::move(path));
    }
    return result;
}

} // namespace Ambrel::Sync
