#pragma once

#include "Ambrel/Support/Shell.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace AmbrelClient {

// The programs and the limits of the git runs of project sync and history sync. Tests name a
// fake git or tar and give milliseconds.
struct GitRunLimits {
    std::filesystem::path git = Ambrel::Support::Shell::git();
    // Unpacks an incoming history's tree; runs within the `local` limit.
    std::filesystem::path tar = "/usr/bin/tar";
    // An isolated run of the source scanner.
    std::chrono::milliseconds isolated = std::chrono::seconds(30);
    // A command of history sync that reaches no remote.
    std::chrono::milliseconds local = std::chrono::seconds(180);
    // A command of history sync that fetches or pushes.
    std::chrono::milliseconds transfer = std::chrono::seconds(900);
    // How long a git that outlives its limit gets after SIGTERM before its whole process group
    // is killed.
    std::chrono::milliseconds killGrace = std::chrono::seconds(2);
    // The most standard output a run may give: a cat-file of the largest synced file fits. A
    // run that writes more fails rather than answering with part of it.
    std::size_t maxOutputBytes = 64 * 1024 * 1024;
};

} // namespace AmbrelClient
