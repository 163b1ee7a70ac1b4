#pragma once

#include "Platform/Async.hpp"
#include "Platform/ChildProcess.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

struct ProcessRunRequest {
    // The program, started from exactly this path; no search of a program path.
    std::filesystem::path executable{};
    std::vector<std::string> arguments{};
    // Absent inherits our working folder.
    std::optional<std::filesystem::path> workingFolder{};
    // The child's complete environment; absent inherits ours.
    std::optional<std::map<std::string, std::string>> environment{};
    // Bytes written to the child's standard input, which is then closed; absent connects
    // standard input to the null device.
    std::optional<std::string> standardInput{};
    // Standard error goes into the standard output pipe, so that standardOutput holds both in
    // the order they were written and standardError stays empty.
    bool joinStandardError = false;
    // Both outputs go to the null device: nothing is collected and onStandardError is not
    // called.
    bool discardOutputs = false;
    // Time the whole run may take, counted from before the child starts.
    std::chrono::milliseconds timeout{15000};
    // The most bytes kept of each output; the rest is read and dropped.
    std::size_t maxOutputBytes = 64 * 1024 * 1024;
    // After the time-out: how long the child gets to end after SIGTERM before SIGKILL follows,
    // and how long reading goes on after SIGKILL.
    std::chrono::milliseconds terminationGrace{2000};
    // Given the standard-error bytes as they arrive, on the run's executor, before they are
    // collected; every byte read is given, also past maxOutputBytes. Must not throw.
    std::function<void(std::string_view)> onStandardError{};
};

struct ProcessRunResult {
    // How the child ended; absent when it could not be started. A child that the run gave up
    // on before it was reaped (see runProcess) shows the SIGKILL it was sent.
    std::optional<ChildExit> exit;
    // The time-out passed and the run was ended by signals. A child that ends itself with
    // SIGTERM, or exits with status 15, is not marked.
    bool timedOut = false;
    // Raw bytes of both outputs, complete unless the run timed out or outputTruncated is set.
    std::string standardOutput;
    std::string standardError;
    // An output was longer than the request's maxOutputBytes and is cut there.
    bool outputTruncated = false;
    // Why the child could not be started (names the program and the system's reason).
    std::string launchError;
};

// Runs a program to completion and collects both outputs, on the caller's executor, without
// blocking a thread. Standard input is written while both outputs are read, so no pipe can
// fill up and stall the child. When the time-out passes, the child's process group (the
// child and the programs it started) gets SIGTERM, then after a short grace SIGKILL; if
// something outside the group still holds an output open after a further grace, reading
// stops there. A run given up on before its child was reaped (that grace passed, or the caller
// cancelled the run) kills the group and leaves the reaping to a task of its own on the same
// executor, so that no thread waits. Never throws for a child's failure; a program that cannot
// be started returns at once with launchError set. Writing to a child that has closed its
// input is not an error.
asio::awaitable<ProcessRunResult> runProcess(ProcessRunRequest request);

// Returns once the child has exited and been reaped (child.exit() then holds how it ended),
// waiting on the exit descriptor when there is one and polling otherwise. Returns early, not
// reaped, when the wait is cancelled.
asio::awaitable<void> awaitExit(ChildProcess& child, std::optional<asio::posix::stream_descriptor>& exitStream);

// The same run on a context of its own, blocking the calling thread until it ends.
ProcessRunResult runProcessToCompletion(ProcessRunRequest request);

} // namespace Platform
