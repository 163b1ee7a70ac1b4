#include "Ambrel_Guest/GuestDesktopApp.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "Platform/AppDirectories.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace AmbrelGuest {

namespace {

constexpr int listenBacklog = 8;

std::system_error startupError(int code)
{
    return std::system_error(code, std::generic_category());
}

// Creates the folder with mode 0700 when it is missing; an existing one keeps its mode.
void createDataFolder(const std::filesystem::path& folder)
{
    if (std::filesystem::is_directory(folder))
        return;
    std::filesystem::create_directories(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw startupError(errno);
    // The file-creation mask may have taken bits away.
    if (::chmod(folder.c_str(), 0700) != 0)
        throw startupError(errno);
}

} // namespace

std::shared_ptr<GuestDesktopApp> GuestDesktopApp::create(
    Platform::Strand mainStrand, std::filesystem::path dataFolder, MakeSession makeSession)
{
    return std::shared_ptr<GuestDesktopApp>(
        new GuestDesktopApp(std::move(mainStrand), std::move(dataFolder), std::move(makeSession)));
}

GuestDesktopApp::GuestDesktopApp(Platform::Strand mainStrand, std::filesystem::path dataFolder, MakeSession makeSession)
    : strand_(std::move(mainStrand))
    , dataFolder_(std::move(dataFolder))
    , makeSession_(std::move(makeSession))
    , acceptor_(strand_)
{
}

std::filesystem::path GuestDesktopApp::defaultDataFolder()
{
    return Platform::AppDirectories::dataHome() / "AmbrelGuest";
}

GuestDesktopApp::StartOutcome GuestDesktopApp::start()
{
    try {
        createDataFolder(dataFolder_);
    } catch (const std::system_error& error) {
        Ambrel::Support::screenLogger().error("Guest desktop startup failed: " + error.code().message());
        return StartOutcome::Failed;
    }
    if (!takeLock())
        return StartOutcome::AlreadyRunning;
    try {
        listen();
    } catch (const std::system_error& error) {
        Ambrel::Support::screenLogger().error("Guest desktop startup failed: " + error.code().message());
        return StartOutcome::Failed;
    }
    asio::co_spawn(strand_, acceptLoop(shared_from_this()),
        Platform::logFailure(Ambrel::Support::screenLogger(), "Guest desktop accept loop"));
    return StartOutcome::Serving;
}

bool GuestDesktopApp::takeLock()
{
    const auto path = dataFolder_ / "desktop.lock";
    lock_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    return lock_ && ::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0;
}

// Binding creates the socket file under the process's file-creation mask; it is made private
// before listening, so no other user can connect in between. It is bound under a name of its
// own and renamed into place once it listens: a host that finds the socket can connect, and a
// socket left by an earlier run is replaced in one step.
void GuestDesktopApp::listen()
{
    const auto path = dataFolder_ / "desktop.sock";
    const auto binding = dataFolder_ / "desktop.sock.new";
    const sockaddr_un address = Ambrel::Support::unixSocketAddress(binding);
    Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throw startupError(EIO);
    ::unlink(binding.c_str()); // Left by a run that ended before the rename; whatever else, bind tells.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(binding.c_str(), 0600) != 0 || ::listen(socket.get(), listenBacklog) != 0
        || ::rename(binding.c_str(), path.c_str()) != 0)
        throw startupError(EIO);
    acceptor_.assign(Protocol(), socket.release());
}

asio::awaitable<void> GuestDesktopApp::acceptLoop(std::shared_ptr<GuestDesktopApp> app)
{
    for (;;) {
        auto [error, connection] = co_await app->acceptor_.async_accept(Platform::noThrow);
        if (error == asio::error::operation_aborted || !app->acceptor_.is_open())
            co_return;
        if (error)
            continue; // The next connection is tried anew.
        app->serve(std::move(connection));
    }
}

void GuestDesktopApp::serve(Protocol::socket connection)
{
    if (session_)
        return; // One host at a time; the current one goes on undisturbed.
    if (!isPeerOurUser(connection.native_handle())) {
        Ambrel::Support::screenLogger().warning("Refused a desktop connection from another user");
        return;
    }
    // The channel keeps duplicates; the accepted descriptor closes with `connection`.
    const int descriptor = connection.native_handle();
    auto channel = std::make_shared<AmbrelDesktop::DesktopChannel>(strand_.get_inner_executor(), descriptor, descriptor);
    std::shared_ptr<GuestSession> session;
    try {
        session = makeSession_(channel);
    } catch (const std::exception& error) {
        Ambrel::Support::screenLogger().error(std::string("Guest desktop session failed to start: ") + error.what());
        channel->close();
        return;
    }
    session_ = session;
    asio::co_spawn(strand_, runSession(shared_from_this(), std::move(session)),
        Platform::logFailure(Ambrel::Support::screenLogger(), "Guest desktop session"));
}

asio::awaitable<void> GuestDesktopApp::runSession(std::shared_ptr<GuestDesktopApp> app, std::shared_ptr<GuestSession> session)
{
    co_await session->run();
    if (app->session_ == session)
        app->session_.reset();
}

void GuestDesktopApp::stop()
{
    if (session_ && !session_->isClosed())
        session_->close();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

bool isPeerOurUser(int socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace AmbrelGuest
