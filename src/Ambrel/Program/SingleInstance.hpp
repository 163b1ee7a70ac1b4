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
#include <string_view>
#include <vector>

namespace Ambrel::Program {

// What a later start asks of the running instance when it hands over no address, and the
// instance's answers: the main window was shown, or there are no windows to show.
inline constexpr std::string_view showRequest = "show";
inline constexpr std::string_view shownReply = "shown";
inline constexpr std::string_view headlessReply = "headless";

// The one running program of a data root. It holds an exclusive lock on "app.lock" there for
// its whole life, and takes the requests that later starts of the program hand over through
// "app.sock" beside it: "ambrel:" addresses, or `showRequest`.
class SingleInstance {
public:
    // Takes the lock without waiting. Absent when another process holds it. Throws
    // std::system_error when the lock file cannot be opened or locked.
    static std::optional<SingleInstance> acquire(const std::filesystem::path& dataRoot);

    // Handles one handed-over request and gives the reply line.
    using Deliver = std::function<asio::awaitable<std::string>(std::string request)>;
    // Serves "app.sock" (mode 0600) with one request per connection. Throws std::system_error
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
// among the arguments to it, a connection each, or without addresses asks it to show its main
// window. Answers the exit status: 0 when there were addresses and all were taken, or when the
// window was shown, which it says in one line on `output`; otherwise it writes "Ambrel is
// already running." to `errors` and answers 1. Blocks for at most a few seconds per connection.
int handOverToRunningInstance(const std::filesystem::path& dataRoot, const std::vector<std::string>& arguments,
    std::ostream& output, std::ostream& errors);

} // namespace Ambrel::Program
