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

// Sends one request and waits for the reply line; absent when the instance cannot be reached
// or does not answer.
std::optional<std::string> handOver(const std::filesystem::path& socketPath, std::string_view request)
{
    Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return std::nullopt;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &handOverTimeout, sizeof handOverTimeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &handOverTimeout, sizeof handOverTimeout);
    sockaddr_un socketAddress{};
    try {
        socketAddress = Support::unixSocketAddress(socketPath);
    } catch (const std::system_error&) {
        return std::nullopt; // A path too long for an address was never served either.
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0)
        return std::nullopt;
    if (!Support::writeLine(request, socket.get()))
        return std::nullopt;
    std::string buffer;
    return Support::readLine(socket.get(), buffer);
}

// Whether the running instance took every address, or, without any, showed its window.
bool handedOver(const std::filesystem::path& socketPath, const std::vector<std::string>& addresses)
{
    if (addresses.empty())
        return handOver(socketPath, showRequest) == shownReply;
    bool allTaken = true;
    for (const auto& address : addresses)
        allTaken = handOver(socketPath, address).has_value() && allTaken;
    return allTaken;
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
    server_ = std::make_unique<Support::UnixSocketServer>(std::move(executor), std::move(deliver));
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

int handOverToRunningInstance(const std::filesystem::path& dataRoot, const std::vector<std::string>& arguments,
    std::ostream& output, std::ostream& errors)
{
    const auto addresses = forwardedAddresses(arguments);
    if (handedOver(dataRoot / socketFileName, addresses)) {
        // Started from a terminal, a start that just ends would look like one that did nothing.
        if (addresses.empty())
            output << "Ambrel is already running: it was asked to show its window.\n";
        return 0;
    }
    errors << "Ambrel is already running.\n";
    return 1;
}

} // namespace Ambrel::Program
