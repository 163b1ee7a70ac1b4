#pragma once

#include "Ambrel_Guest/GuestSession.hpp"
#include "AmbrelDesktop/DesktopChannel.hpp"
#include "Platform/Async.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/local/stream_protocol.hpp>

#include <filesystem>
#include <functional>
#include <memory>

namespace AmbrelGuest {

// The guest desktop application: one running instance per user, holding "desktop.lock" in its
// data folder, serves its desktop over the socket "desktop.sock" beside it to one host at a
// time. A connection that arrives while a host is served is closed at once; so is one from
// another user, since the socket is the only gate to this desktop's input. Every member runs on
// the main strand.
class GuestDesktopApp : public std::enable_shared_from_this<GuestDesktopApp> {
public:
    // Makes the session of one accepted connection; throws when it cannot (the connection is
    // then closed).
    using MakeSession = std::function<std::shared_ptr<GuestSession>(std::shared_ptr<AmbrelDesktop::DesktopChannel>)>;

    enum class StartOutcome {
        Serving,
        // Another instance holds the lock: the normal end of a second start, told nobody.
        AlreadyRunning,
        // Logged.
        Failed,
    };

    static std::shared_ptr<GuestDesktopApp> create(
        Platform::Strand mainStrand, std::filesystem::path dataFolder, MakeSession makeSession);

    // The data folder of this user: "AmbrelGuest" in the applications' data folder.
    static std::filesystem::path defaultDataFolder();

    // Creates the data folder (0700) when missing, takes the lock, replaces any file at the
    // socket path with the listening socket (0600 before it listens) and begins accepting.
    StartOutcome start();

    // Closes the current session (ending control and releasing every held key and button) and
    // stops listening. The socket and lock files stay; the lock ends with the process.
    void stop();

private:
    using Protocol = asio::local::stream_protocol;

    GuestDesktopApp(Platform::Strand mainStrand, std::filesystem::path dataFolder, MakeSession makeSession);
    bool takeLock();
    void listen();
    static asio::awaitable<void> acceptLoop(std::shared_ptr<GuestDesktopApp> app);
    void serve(Protocol::socket connection);
    static asio::awaitable<void> runSession(std::shared_ptr<GuestDesktopApp> app, std::shared_ptr<GuestSession> session);

    Platform::Strand strand_;
    std::filesystem::path dataFolder_;
    MakeSession makeSession_;
    // Never closed: the lock lasts as long as the process.
    Platform::UniqueFd lock_;
    Protocol::acceptor acceptor_;
    std::shared_ptr<GuestSession> session_;
};

// Whether the process at the other end of a connected unix socket runs as this process's user.
bool isPeerOurUser(int socket);

} // namespace AmbrelGuest
