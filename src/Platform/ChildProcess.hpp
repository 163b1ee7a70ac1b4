#pragma once

#include "Platform/UniqueFd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// What one of the child's standard streams is connected to. SameAsOutput is for standard
// error only: it shares whatever standard output is connected to, so that both arrive through
// one pipe in the order the child wrote them. Given connects the stream to a descriptor of
// ours named in the options (one end of a pipe between two children, a log file).
enum class ChildStream { Inherit, Null, Pipe, SameAsOutput, Given };

// How a child ended: its exit code, or the number of the signal that ended it.
struct ChildExit {
    enum class Kind { Exited, Signalled };
    Kind kind = Kind::Exited;
    int number = 0;
    bool operator==(const ChildExit&) const = default;

    bool succeeded() const { return kind == Kind::Exited && number == 0; }
};

struct ChildProcessOptions {
    // The program, started from exactly this path; no search of a program path.
    std::filesystem::path executable{};
    // The arguments after the program name; the child sees the executable path as argv[0].
    std::vector<std::string> arguments{};
    // The child's working folder; absent inherits ours.
    std::optional<std::filesystem::path> workingFolder{};
    // The child's complete environment; absent inherits ours.
    std::optional<std::map<std::string, std::string>> environment{};
    ChildStream standardInput = ChildStream::Null;
    ChildStream standardOutput = ChildStream::Pipe;
    ChildStream standardError = ChildStream::Pipe;
    // The descriptors of the streams marked Given; they stay ours and open after the spawn.
    int givenInput = -1;
    int givenOutput = -1;
    int givenError = -1;
    // Puts the child at the head of a process group of its own, so that signalGroup reaches
    // the programs it starts in turn.
    bool ownProcessGroup = false;
};

// The one owner of a child process and of our ends of its pipes. The child starts with the
// default signal dispositions and an empty signal mask, whatever ours are, and with no
// descriptor of ours but the standard streams it was given. Destroying a
// ChildProcess whose child still runs kills the child (SIGKILL) and reaps it, so no zombie or
// stray process outlives its owner. Not thread-safe: one owner drives it. Move-only.
class ChildProcess {
public:
    // Starts the child. Throws std::system_error with a sentence naming the program when it
    // cannot be started (missing or not executable, working folder missing). Also makes this
    // process ignore SIGPIPE, so that writing to a child that has gone fails with EPIPE
    // instead of ending us.
    explicit ChildProcess(const ChildProcessOptions& options);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Our ends of the pipes asked for with ChildStream::Pipe (invalid otherwise), non-blocking
    // and close-on-exec, ready for asio::posix::stream_descriptor. Take them with std::move;
    // closing the input end gives the child end of file.
    UniqueFd& input() { return input_; }
    UniqueFd& output() { return output_; }
    UniqueFd& error() { return error_; }

    // A descriptor that becomes readable once the child has exited (a pidfd), for awaiting
    // the exit with asio::posix::stream_descriptor::async_wait; may be taken with std::move.
    // Call tryWait() afterwards to reap. Invalid when the system offers no pidfd; poll
    // tryWait() then.
    UniqueFd& exitDescriptor() { return exitDescriptor_; }

    // Sends a signal to the child; does nothing once the child has been reaped.
    void signal(int number);
    // Sends a signal to the child's process group (to the child alone when it has none of
    // its own). Still reaches the group's remaining members after the child has been reaped.
    void signalGroup(int number);

    // Reaps the child if it has exited, without blocking.
    std::optional<ChildExit> tryWait();
    // Blocks until the child has exited and reaps it.
    ChildExit wait();
    // How the child ended, once reaped.
    const std::optional<ChildExit>& exit() const { return exit_; }

private:
    std::optional<ChildExit> reap(int options);
    void terminateAndReap() noexcept;

    pid_t pid_ = -1;
    bool ownProcessGroup_ = false;
    std::optional<ChildExit> exit_;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd error_;
    UniqueFd exitDescriptor_;
};

// Starts a program that we do not own, in a session of its own: it is not ended with us, nor
// by a signal to our process group or terminal. Standard streams may be inherited or the null
// device, never pipes (std::invalid_argument). Returns its process id; it is reaped when it
// ends, so no zombie is left behind, and `onExit`, when given, is then told how it ended, on
// the reaping thread. Throws std::system_error as ChildProcess does.
pid_t spawnDetached(const ChildProcessOptions& options, std::function<void(ChildExit)> onExit = {});

// Whether the path leads to a regular file (links followed) that we may execute; a folder
// never is one.
bool isExecutableFile(const std::filesystem::path& path);

// The first executable file called `name` in the folders of a search path (a PATH-style list
// separated by ':', empty entries skipped). A name holding '/' is returned as it is when it is
// an executable file.
std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath);

} // namespace Platform
