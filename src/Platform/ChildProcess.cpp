/*
 * Starts child processes with posix_spawn, wires up their standard streams, and signals and reaps
 * them. A launch gathers file actions and attributes first, spawns, and then closes the parent's
 * copies of the child's pipe ends. A ChildProcess owns its child: the exit status is collected
 * once and cached, and a child still unreaped at destruction or reassignment is killed and waited
 * for. A detached process is owned by no object; a thread of its own reaps it and reports the
 * exit.
 */
#include "Platform/ChildProcess.hpp"

#include "Platform/BrokenPipeSignal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace Platform {

namespace {

// A pipe whose two ends start close-on-exec; the child's end reaches the child only through
// the dup2 of the spawn's file actions.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe makePipe()
{
    // pipe2 sets close-on-exec as it creates the ends, leaving no moment in which a spawn on
    // another thread could inherit them.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot make a pipe");
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The flag belongs to the open file description, and the two ends of a pipe have separate ones, so
// the child's end stays blocking. The existing flags are read first so that setting this one keeps
// them.
void makeNonBlocking(int descriptor)
{
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot make a pipe non-blocking");
}

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// becomes the error code.
void check(int result, const char* what)
{
    if (result != 0)
        throw std::system_error(result, std::generic_category(), what);
}

// Owns the list of steps the child carries out, in the order added, between its creation and the
// exec. Not copyable, since each initialised object must be destroyed exactly once.
class FileActions {
public:
    FileActions() { check(::posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init"); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Owns the spawn attributes in the same way; they take effect only for the flags that
// setDefaultSignals sets.
class SpawnAttributes {
public:
    SpawnAttributes() { check(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init"); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Connects one of the child's standard descriptors; returns our end of the pipe when the
// stream is a pipe. The child's end is kept alive in `childEnds` until the spawn is done.
UniqueFd connectStream(FileActions& actions, ChildStream stream, int childDescriptor,
                       std::vector<UniqueFd>& childEnds, int given)
{
    // The direction decides which pipe end goes to the child: it reads from descriptor 0 and
    // writes to 1 and 2.
    bool childReads = childDescriptor == STDIN_FILENO;
    switch (stream) {
    case ChildStream::Inherit:
        return {};
    case ChildStream::Null:
        check(::posix_spawn_file_actions_addopen(actions.get(), childDescriptor, "/dev/null",
                                                 childReads ? O_RDONLY : O_WRONLY, 0),
              "posix_spawn_file_actions_addopen");
        return {};
    case ChildStream::Pipe: {
        Pipe pipe = makePipe();
        UniqueFd& childEnd = childReads ? pipe.readEnd : pipe.writeEnd;
        UniqueFd& ourEnd = childReads ? pipe.writeEnd : pipe.readEnd;
        // Only the number of the child's end is recorded here; the dup2 runs during the spawn, so
        // the descriptor has to stay open until then. The copy that dup2 makes is not
        // close-on-exec and so survives the exec.
        check(::posix_spawn_file_actions_adddup2(actions.get(), childEnd.get(), childDescriptor),
              "posix_spawn_file_actions_adddup2");
        makeNonBlocking(ourEnd.get());
        childEnds.push_back(std::move(childEnd));
        // ourEnd is a reference into the local pipe, so the move has to be spelled out to hand
        // over ownership.
        return std::move(ourEnd);
    }
    case ChildStream::SameAsOutput:
        if (childDescriptor != STDERR_FILENO)
            throw std::invalid_argument("Only standard error can share standard output");
        // Duplicates whatever descriptor 1 is when this step runs, so standard output has to be
        // connected before standard error.
        check(::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO),
              "posix_spawn_file_actions_adddup2");
        return {};
    case ChildStream::Given:
        if (given < 0)
            throw std::invalid_argument("A given stream needs its descriptor");
        check(::posix_spawn_file_actions_adddup2(actions.get(), given, childDescriptor),
              "posix_spawn_file_actions_adddup2");
        return {};
    }
    return {};
}

// Gives the child default signal handling and an empty signal mask. Both ignored signals and the
// mask survive an exec, so without this the child would inherit the ignored SIGPIPE that
// ChildProcess sets up, along with whatever the spawning thread blocks.
void setDefaultSignals(SpawnAttributes& attributes, bool ownProcessGroup, bool ownSession = false)
{
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    check(::posix_spawnattr_setsigdefault(attributes.get(), &all), "posix_spawnattr_setsigdefault");
    check(::posix_spawnattr_setsigmask(attributes.get(), &none), "posix_spawnattr_setsigmask");
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id equals the child's pid, which is what lets kill(-pid)
        // reach the child and its descendants in that group.
        check(::posix_spawnattr_setpgroup(attributes.get(), 0), "posix_spawnattr_setpgroup");
    }
    // A new session also makes the child leader of a new process group and leaves it without a
    // controlling terminal.
    if (ownSession)
        flags |= POSIX_SPAWN_SETSID;
    check(::posix_spawnattr_setflags(attributes.get(), flags), "posix_spawnattr_setflags");
}

std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    return entries;
}

// Builds the null-terminated array that exec expects. The pointers lead into the strings
// themselves, so `texts` must outlive the result and stay unchanged. No texts give an array
// holding just the null, which is a valid empty list.
std::vector<char*> pointersOf(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Names the working folder too, because a failed change of folder in the child comes back as the
// same spawn error as a missing executable.
std::string launchFailureText(const ChildProcessOptions& options)
{
    std::string text = "Cannot start " + options.executable.string();
    if (options.workingFolder)
        text += " in " + options.workingFolder->string();
    return text;
}

// Launches the executable with its own path as the first argument. posix_spawn does not search
// PATH, so a bare name would be taken as a relative path; findExecutable does such a search.
pid_t spawn(const ChildProcessOptions& options, FileActions& actions, SpawnAttributes& attributes)
{
    std::vector<std::string> arguments{options.executable.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argumentPointers = pointersOf(arguments);
    std::vector<std::string> environment;
    if (options.environment)
        environment = environmentEntries(*options.environment);
    std::vector<char*> environmentPointers = pointersOf(environment);

    pid_t pid = -1;
    // An absent environment passes on ours, while one that is present but empty starts the child
    // with no variables at all.
    int result = ::posix_spawn(&pid, options.executable.c_str(), actions.get(), attributes.get(),
                               argumentPointers.data(),
                               options.environment ? environmentPointers.data() : environ);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), launchFailureText(options));
    return pid;
}

// Expects the status of a child that has ended. A child that calls exit(3) gives Exited with 3;
// one killed by SIGKILL gives Signalled with 9.
ChildExit exitFromStatus(int status)
{
    if (WIFSIGNALED(status))
        return ChildExit{ChildExit::Kind::Signalled, WTERMSIG(status)};
    return ChildExit{ChildExit::Kind::Exited, WEXITSTATUS(status)};
}

// Called through syscall(): the glibc header of these wrappers lacks C linkage for C++.
int openPidfd(pid_t pid)
{
    // A pidfd keeps referring to this one process even if its pid is reused later, and polls as
    // readable once the process has ended.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendThroughPidfd(int pidfd, int number)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0));
}

// The child's three standard streams and working folder; our ends of its pipes, in the order
// input, output, error.
std::array<UniqueFd, 3> connectStreams(
    FileActions& actions, const ChildProcessOptions& options, std::vector<UniqueFd>& childEnds)
{
    // Braced initialisers are evaluated left to right, so the actions are added for input, output,
    // then error, as SameAsOutput needs. Closing the descriptors above 2 is added last: done
    // earlier, it would close the pipe ends and given descriptors that the dup2 steps copy from.
    std::array<UniqueFd, 3> ours{
        connectStream(actions, options.standardInput, STDIN_FILENO, childEnds, options.givenInput),
        connectStream(actions, options.standardOutput, STDOUT_FILENO, childEnds, options.givenOutput),
        connectStream(actions, options.standardError, STDERR_FILENO, childEnds, options.givenError),
    };
    // The change of folder happens before the exec, so a relative executable path is resolved from
    // the new folder.
    if (options.workingFolder)
        check(::posix_spawn_file_actions_addchdir_np(actions.get(), options.workingFolder->c_str()),
              "posix_spawn_file_actions_addchdir_np");
    // Whatever another thread opened without close-on-exec, or opens while we spawn, stays ours.
    check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");
    return ours;
}

} // namespace

// Directories usually carry execute permission as well, hence the regular-file test. stat follows
// symbolic links, so a link to a program counts.
bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ChildProcess::ChildProcess(const ChildProcessOptions& options)
    : ownProcessGroup_(options.ownProcessGroup)
{
    // Done before any pipe exists, so that writing to a child that has closed its input gives
    // EPIPE instead of ending this process.
    ignoreBrokenPipeSignal();
    FileActions actions;
    // Destroyed when the constructor returns, which closes our copies of the child's ends. While
    // such a copy of a write end stayed open, reading our end would not reach end of file after
    // the child exits.
    std::vector<UniqueFd> childEnds;
    auto ours = connectStreams(actions, options, childEnds);
    input_ = std::move(ours[0]);
    output_ = std::move(ours[1]);
    error_ = std::move(ours[2]);

    SpawnAttributes attributes;
    setDefaultSignals(attributes, options.ownProcessGroup);
    // If the spawn throws, the destructor does not run, but the members already built do get
    // destroyed, and so our pipe ends are closed.
    pid_ = spawn(options, actions, attributes);
    // Without a pidfd, callers poll tryWait(); nothing else depends on it.
    exitDescriptor_.reset(openPidfd(pid_));
}

pid_t spawnDetached(const ChildProcessOptions& options, std::function<void(ChildExit)> onExit)
{
    // Only a pid is returned, so there would be no owner for our end of a pipe; such options are
    // refused before anything starts.
    auto streamIsOurs = [](ChildStream stream) { return stream == ChildStream::Pipe; };
    if (streamIsOurs(options.standardInput) || streamIsOurs(options.standardOutput)
        || streamIsOurs(options.standardError))
        throw std::invalid_argument("A detached process has no pipes to us");
    FileActions actions;
    std::vector<UniqueFd> childEnds;
    connectStreams(actions, options, childEnds);

    SpawnAttributes attributes;
    setDefaultSignals(attributes, false, true);
    const pid_t pid = spawn(options, actions, attributes);
    // Nobody waits for the process, so a thread of its own reaps it; the thread blocks only
    // itself and ends with the process or with us.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        int result = 0;
        while ((result = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // onExit runs on this reaping thread, not on the caller's, so it must guard what it shares
        // and let no exception out, which would end the process. It is skipped when waitpid fails.
        if (result == pid && onExit)
            onExit(exitFromStatus(status));
    }).detach();
    return pid;
}

// Taking the pid leaves -1 behind, so the source's destructor neither kills nor waits for the
// child that now belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1))
    , ownProcessGroup_(other.ownProcessGroup_)
    , exit_(other.exit_)
    , input_(std::move(other.input_))
    , output_(std::move(other.output_))
    , error_(std::move(other.error_))
    , exitDescriptor_(std::move(other.exitDescriptor_))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    // Without this test, assigning an object to itself would kill its own child below.
    if (this == &other)
        return *this;
    // The child held until now is ended first; overwriting pid_ alone would leave it running, with
    // nobody to reap it.
    terminateAndReap();
    pid_ = std::exchange(other.pid_, -1);
    ownProcessGroup_ = other.ownProcessGroup_;
    exit_ = other.exit_;
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
    exitDescriptor_ = std::move(other.exitDescriptor_);
    return *this;
}

ChildProcess::~ChildProcess()
{
    terminateAndReap();
}

// Kills and reaps a child that has not been reaped yet. Until it is reaped its pid cannot be
// reused, so the kill reaches the right process. With its own group, the negative pid takes in the
// descendants that stayed in that group. Once an exit is recorded nothing is sent, not even to the
// group.
void ChildProcess::terminateAndReap() noexcept
{
    if (pid_ <= 0 || exit_)
        return;
    // A destructor cannot wait for a child that ignores SIGTERM, so the child is killed.
    ::kill(ownProcessGroup_ ? -pid_ : pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_ = exitFromStatus(status);
}

void ChildProcess::signal(int number)
{
    // After the reap the pid may belong to a stranger, so a recorded exit turns the call into a
    // no-op.
    if (pid_ <= 0 || exit_)
        return;
    int result = exitDescriptor_ ? sendThroughPidfd(exitDescriptor_.get(), number)
                                 : ::kill(pid_, number);
    // ESRCH means that the process has already ended, which the caller could not have ruled out,
    // so it is not an error.
    if (result != 0 && errno != ESRCH)
        throw std::system_error(errno, std::generic_category(), "Cannot signal a child process");
}

void ChildProcess::signalGroup(int number)
{
    if (!ownProcessGroup_) {
        signal(number);
        return;
    }
    if (pid_ <= 0)
        return;
    // Unlike signal(), this goes ahead after the child was reaped, because other members can keep
    // the group alive.
    if (::kill(-pid_, number) != 0 && errno != ESRCH)
        throw std::system_error(errno, std::generic_category(), "Cannot signal a process group");
}

std::optional<ChildExit> ChildProcess::tryWait()
{
    // WNOHANG returns at once: empty while the child runs, its exit afterwards.
    return reap(WNOHANG);
}

ChildExit ChildProcess::wait()
{
    if (pid_ <= 0)
        throw std::logic_error("No child process to wait for");
    // Without WNOHANG waitpid does not return 0, so reap(0) either throws or yields an exit, and
    // the dereference holds a value.
    return *reap(0);
}

// Collects the exit for both tryWait() and wait(). The kernel hands out a status once and a second
// waitpid would fail, so the first result is kept in exit_ and returned from then on. With no
// child held, exit_ is returned as it stands.
std::optional<ChildExit> ChildProcess::reap(int options)
{
    if (exit_ || pid_ <= 0)
        return exit_;
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (result < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot wait for a child process");
    if (result == 0)
        return std::nullopt;
    exit_ = exitFromStatus(status);
    return exit_;
}

// Looks a program up as a shell would. A name containing a slash is checked as a path and the
// search path is not consulted; otherwise the first folder with an executable file of that name
// wins.
std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath)
{
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path path{name};
        return isExecutableFile(path) ? std::optional{path} : std::nullopt;
    }
    // Empty entries are skipped rather than read as the working folder.
    while (!searchPath.empty()) {
        std::size_t end = searchPath.find(':');
        std::string_view folder = searchPath.substr(0, end);
        // Each round cuts off one entry. "/usr/bin::/bin" gives "/usr/bin", then an empty entry
        // that is skipped, then "/bin", after which nothing is left and the loop ends.
        searchPath = end == std::string_view::npos ? std::string_view{} : searchPath.substr(end + 1);
        if (folder.empty())
            continue;
        std::filesystem::path candidate = std::filesystem::path{folder} / name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace Platform
