#pragma once

#include "AmbrelClient/HistorySync/GitReconcile.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <string_view>

// The second phase of a reconcile: one decision for every path of the three trees, the
// ignore-rule files first so that their merged rules already hold paths back in the same run,
// and a stop with one conflict report before any working file changes.
namespace AmbrelClient::GitReconcilePlan {

// Build files whose folders get the rules of their tools; an empty one stands in the policy
// folder wherever the trees hold one.
inline constexpr std::array<std::string_view, 13> projectMarkers{"composer.json", "artisan", "package.json",
    "pom.xml", "build.gradle", "build.gradle.kts", "go.mod", "pyproject.toml", "requirements.txt", "setup.py",
    "Pipfile", "pubspec.yaml", "Package.swift"};

// Decides the staged state's paths and fills its plan: the ignore-rule files are hashed and
// decided first and their merged text copied into the policy folder; the working files are
// scanned and staged again under those rules; paths the rules exclude, links and files over
// the automatic limit are held; every other path is decided; the ignore-rule files must be
// unchanged since they were hashed; writes onto a folder, or below a file that stays, are
// conflicts. Calls the observer after the ignore-rule files and after the plan is split. Throws
// the errors of the decisions, scans, staging, path resolution and the runner; RPCErrorInfo
// (unavailable, "Ignore rules changed while comparing source. Save the other editor and retry;
// no working files were overwritten."); GitWorkingFiles::conflictError of the conflicts. Any
// failure removes the stage.
asio::awaitable<void> plan(const GitReconcileContext& context, GitReconcileState& state);

} // namespace AmbrelClient::GitReconcilePlan
