#include "managed_display/ManagedDisplay.hpp"
#include "Platform/Async.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Logger.hpp"
#include "Platform/ProcessRun.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

enum ExitStatus { stopped = 0, refused = 2, displayFailed = 3, stateUnwritable = 4 };

// systemd's user manager names itself in MANAGERPID and marks each run with INVOCATION_ID;
// a helper started from a shell, or by anything else, serves nothing.
bool startedByUserManager()
{
    const char* invocation = std::getenv("INVOCATION_ID");
    const char* manager = std::getenv("MANAGERPID");
    if (!invocation || !*invocation || !manager)
        return false;
    const std::string_view text(manager);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && end == text.data() + text.size() && pid > 1 && pid == ::getppid();
}

// The unit runs under the user's own manager as that user, root included; a program that
// gained another identity on its way here serves nothing.
bool isSetID()
{
    return ::getuid() != ::geteuid() || ::getgid() != ::getegid();
}

bool isPrivateFolder(int folder)
{
    struct stat status{};
    return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid()
        && (status.st_mode & 077) == 0;
}

// Opens the state folder itself, never a symbolic link in its place.
Platform::UniqueFd openStateFolder(const std::filesystem::path& statePath)
{
    const auto folder = statePath.parent_path();
    if (folder.empty())
        return {};
    return Platform::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Held for the helper's whole life: one helper per state folder.
Platform::UniqueFd lockOwnership(int folder)
{
    Platform::UniqueFd lock(::openat(folder, "owner.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        lock.reset();
    return lock;
}

void removeState(const std::filesystem::path& statePath)
{
    std::error_code ignored;
    std::filesystem::remove(statePath, ignored);
}

// Serves until SIGTERM (stopped) or until the server ends by itself (displayFailed, so that
// the service manager starts a fresh helper).
int serve(asio::io_context& context, asio::signal_set& termination, managed_display::ManagedDisplay& display,
    const std::filesystem::path& statePath)
{
    int status = stopped;
    termination.async_wait([&](const boost::system::error_code& error, int) {
        if (!error)
            context.stop();
    });
    std::optional<asio::posix::stream_descriptor> exitStream;
    Platform::ChildProcess& server = *display.server();
    if (server.exitDescriptor())
        exitStream.emplace(context, server.exitDescriptor().release());
    asio::co_spawn(context,
        [&]() -> asio::awaitable<void> {
            co_await Platform::awaitExit(server, exitStream);
            if (server.exit()) {
                status = displayFailed;
                context.stop();
            }
        },
        Platform::logFailure(Platform::Logger("display"), "Watching the X server"));
    context.run();
    removeState(statePath);
    if (status == displayFailed)
        std::cerr << "The managed remote display ended." << std::endl;
    display.stop();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--service") != 0 || isSetID() || !startedByUserManager())
        return refused;
    const std::filesystem::path statePath(argv[2]);
    const Platform::UniqueFd folder = openStateFolder(statePath);
    if (!folder || !isPrivateFolder(folder.get()))
        return refused;
    const Platform::UniqueFd lock = lockOwnership(folder.get());
    if (!lock)
        return refused;

    // Taken over before the display exists, so that a stop while it starts still cleans up.
    asio::io_context context;
    asio::signal_set termination(context, SIGTERM);
    const char* searchPath = std::getenv("PATH");
    managed_display::ManagedDisplay display(statePath.parent_path(), searchPath ? searchPath : "");
    if (const auto failure = display.ensureDisplay()) {
        std::cerr << *failure << std::endl;
        return displayFailed;
    }
    const nlohmann::json state = {{"displayID", display.displayID()}, {"pid", static_cast<std::int32_t>(::getpid())}};
    try {
        Platform::writeFileAtomically(statePath, state.dump(), 0600);
    } catch (const std::exception&) {
        return stateUnwritable;
    }
    return serve(context, termination, display, statePath);
}
