#include "Ambrel/Program/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>

namespace Ambrel::Program {

namespace {

constexpr const char* lockFileName = "app.lock";
constexpr const char* socketFileName = "app.sock";
constexpr std::string_view addressPrefix = "ambrel:";
// A running instance answers at once; one that does not is treated as absent.
constexpr timeval handOverTimeout{5, 0};

// Sends one address and waits for the reply line; false when the instance cannot be reached
// or does not answer.
bool handOver(const std::filesystem::path& socketPath, const std::string& address)
{
    Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return false;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &handOverTimeout, sizeof handOverTimeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &handOverTimeout, sizeof handOverTimeout);
    sockaddr_un socketAddress{};
    try {
        socketAddress = Support::unixSocketAddress(socketPath);
    } catch (const std::system_error&) {
        return false; // A path too long for an address was never served either.
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0)
        return false;
    if (!Support::writeLine(address, socket.get()))
        return false;
    std::string buffer;
    return Support::readLine(socket.get(), buffer).has_value();
}

} // namespace

SingleInstance::SingleInstance(Platform::UniqueFd lock, std::filesystem::path socketPath)
    : lock_(std::move(lock))
    , socketPath_(std::move(socketPath))
{
}

std::optional<SingleInstance> SingleInstance::acquire(const std::filesystem::path& dataRoot)
{
    const auto lockPath = dataRoot / lockFileName;
    Platform::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + lockPath.string());
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "Cannot lock " + lockPath.string());
    }
    return SingleInstance(std::move(lock), dataRoot / socketFileName);
}

void SingleInstance::serve(asio::any_io_executor executor, Deliver deliver)
{
    auto handler = [deliver = std::move(deliver)](std::string url) -> asio::awaitable<std::string> {
        co_await deliver(std::move(url));
        co_return "ok";
    };
    server_ = std::make_unique<Support::UnixSocketServer>(std::move(executor), std::move(handler));
    server_->start(socketPath_);
}

std::vector<std::string> forwardedAddresses(const std::vector<std::string>& arguments)
{
    std::vector<std::string> addresses;
    for (const auto& argument : arguments)
        if (argument.starts_with(addressPrefix))
            addresses.push_back(argument);
    return addresses;
}

int handOverToRunningInstance(
    const std::filesystem::path& dataRoot, const std::vector<std::string>& arguments, std::ostream& errors)
{
    const auto addresses = forwardedAddresses(arguments);
    bool allTaken = !addresses.empty();
    for (const auto& address : addresses)
        allTaken = handOver(dataRoot / socketFileName, address) && allTaken;
    if (allTaken)
        return 0;
    errors << "Ambrel is already running.\n";
    return 1;
}

} // namespace Ambrel::Program
