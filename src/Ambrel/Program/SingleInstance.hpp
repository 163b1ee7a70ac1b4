#pragma once

#include "Ambrel/Support/UnixSocketServer.hpp"
#include "Platform/Async.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Program {

// The one running program of a data root. It holds an exclusive lock on "app.lock" there for
// its whole life, and takes the "ambrel:" addresses that later starts of the program hand
// over through "app.sock" beside it.
class SingleInstance {
public:
    // Takes the lock without waiting. Absent when another process holds it. Throws
    // std::system_error when the lock file cannot be opened or locked.
    static std::optional<SingleInstance> acquire(const std::filesystem::path& dataRoot);

    // Handles one handed-over address.
    using Deliver = std::function<asio::awaitable<void>(std::string url)>;
    // Serves "app.sock" (mode 0600) with one address per connection. Throws std::system_error
    // when the socket cannot be set up. Call once.
    void serve(asio::any_io_executor executor, Deliver deliver);

    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    SingleInstance(Platform::UniqueFd lock, std::filesystem::path socketPath);

    Platform::UniqueFd lock_;
    std::filesystem::path socketPath_;
    std::unique_ptr<Support::UnixSocketServer> server_;
};

// The arguments that are "ambrel:" addresses, in order.
std::vector<std::string> forwardedAddresses(const std::vector<std::string>& arguments);

// What a start of the program does when another instance runs: hands each "ambrel:" address
// among the arguments to it, a connection each, and answers the exit status: 0 when there
// were addresses and all were taken; otherwise it writes "Ambrel is already running." to
// `errors` and answers 1. Blocks for at most a few seconds per address.
int handOverToRunningInstance(
    const std::filesystem::path& dataRoot, const std::vector<std::string>& arguments, std::ostream& errors);

} // namespace Ambrel::Program
