/*
 * Runs an agent as a child process and carries message bodies over its pipes. The asynchronous
 * calls move onto one strand, where the tasks that read output, read errors and watch for the exit
 * also run, so they need no lock among themselves; the list of process groups is shared by all
 * transports and has a mutex. Output bytes pass through the splitter for the chosen framing into
 * the incoming channel, which is ended once. A send needs a completed start. Closing shuts the
 * input and interrupts the group, a timer kills what remains, and stopping also waits for the
 * tasks to end.
 */
#include "ACP/ProcessTransport.hpp"

#include "ACP/CopilotQuotaError.hpp"
#include "ACP/TransportError.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"

#include <boost/asio/write.hpp>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <system_error>

namespace ACP {

namespace {

// The process groups of agents that may still have programs running, for the end of the
// program. Shared by every transport.
struct LiveGroups {
    std::mutex mutex;
    std::set<pid_t> groups;
};

LiveGroups& liveGroups()
{
    // Built on first use, so it is ready whatever the order of static initialization.
    static LiveGroups groups;
    return groups;
}

void rememberGroup(pid_t group)
{
    std::lock_guard lock(liveGroups().mutex);
    liveGroups().groups.insert(group);
}

void forgetGroup(pid_t group)
{
    std::lock_guard lock(liveGroups().mutex);
    liveGroups().groups.erase(group);
}

// Whether a process of the group runs; zombies that nobody has reaped yet do not.
bool groupHasLiveMember(pid_t group)
{
    // Signal 0 also succeeds for a group made up of zombies, so the process states are read from
    // /proc instead.
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // The process may have ended since it was listed. The text is then empty, holds no
        // parenthesis, and the entry is skipped.
        std::ifstream stream(entry->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // The program name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last one: "12 (a) b) S 1 12" gives state S, parent 1 and
        // group 12.
        const std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t memberGroup = 0;
        if (fields >> state >> parent >> memberGroup && memberGroup == group && state != 'Z')
            return true;
    }
    return false;
}

} // namespace


namespace {

using Platform::noThrow;
constexpr std::size_t readChunkBytes = 65536;

void closeQuietly(asio::posix::stream_descriptor& descriptor)
{
    boost::system::error_code ignored; // Closing only releases our end; nothing waits on it.
    descriptor.close(ignored);
}

} // namespace

std::shared_ptr<ProcessTransport> ProcessTransport::make(asio::any_io_executor executor, std::filesystem::path executable,
    std::vector<std::string> arguments, std::map<std::string, std::string> environment,
    std::optional<std::filesystem::path> cwd, Framing framing, Graces graces)
{
    // The calls below use shared_from_this, which works only for an object owned by a shared_ptr.
    return std::shared_ptr<ProcessTransport>(new ProcessTransport(std::move(executor), std::move(executable),
        std::move(arguments), std::move(environment), std::move(cwd), framing, graces));
}

std::shared_ptr<ProcessTransport> ProcessTransport::make(asio::any_io_executor executor, std::filesystem::path executable,
    std::vector<std::string> arguments, std::map<std::string, std::string> environment,
    std::optional<std::filesystem::path> cwd, Framing framing)
{
    return make(std::move(executor), std::move(executable), std::move(arguments), std::move(environment),
        std::move(cwd), framing, Graces{});
}

ProcessTransport::ProcessTransport(asio::any_io_executor executor, std::filesystem::path executable,
    std::vector<std::string> arguments, std::map<std::string, std::string> environment,
    std::optional<std::filesystem::path> cwd, Framing framing, Graces graces)
    : strand_(asio::make_strand(executor))
    , options_{
          .executable = std::move(executable),
          .arguments = std::move(arguments),
          .workingFolder = std::move(cwd),
          .environment = std::move(environment),
          .standardInput = Platform::ChildStream::Pipe,
          .standardOutput = Platform::ChildStream::Pipe,
          .standardError = Platform::ChildStream::Pipe,
          // A wrapper's own programs end with it.
          .ownProcessGroup = true,
      }
    , framing_(framing)
    , graces_(graces)
    // The consumer may be slow to take bodies while the child waits for a reply to a write,
    // so reading never stops for want of room.
    , incoming_(strand_, std::numeric_limits<std::size_t>::max())
    , input_(strand_)
    , output_(strand_)
    , errors_(strand_)
    , writeTurn_(strand_, 1)
    , killTimer_(strand_)
    , drainTimer_(strand_)
    , tasksEnded_(strand_)
{
    // This timer serves as a signal, not a clock: it never expires by itself, and taskEnded
    // cancels it to wake whoever waits in stopOnStrand.
    tasksEnded_.expires_at(asio::steady_timer::time_point::max());
}

// Each call holds the transport until its work on the strand is done, so an owner on another
// thread may release it meanwhile.
asio::awaitable<void> ProcessTransport::start()
{
    const auto self = shared_from_this();
    co_await Platform::onStrand(strand_, startOnStrand());
}

asio::awaitable<void> ProcessTransport::send(std::string body)
{
    const auto self = shared_from_this();
    co_await Platform::onStrand(strand_, sendOnStrand(std::move(body)));
}

asio::awaitable<void> ProcessTransport::close()
{
    const auto self = shared_from_this();
    // The closure is a temporary that lives until the whole co_await expression is done, so the
    // captured pointer stays valid while the coroutine runs.
    co_await Platform::onStrand(strand_, [this]() -> asio::awaitable<void> {
        closeOnStrand();
        co_return;
    }());
}

asio::awaitable<void> ProcessTransport::stop()
{
    const auto self = shared_from_this();
    co_await Platform::onStrand(strand_, stopOnStrand());
}

asio::awaitable<std::string> ProcessTransport::recentStderr()
{
    const auto self = shared_from_this();
    co_return co_await Platform::onStrand(strand_, recentStderrOnStrand());
}

asio::awaitable<void> ProcessTransport::startOnStrand()
{
    assert(strand_.running_in_this_thread());
    // Closed while the start waited for the strand: a child launched now would have no one
    // left to stop it.
    if (closed_) {
        // Whoever waits for a body gets end of file instead of waiting forever.
        endIncoming(asio::error::eof);
        throw TransportError::closed();
    }
    try {
        child_.emplace(options_);
    } catch (const std::system_error& error) {
        endIncoming(asio::error::eof);
        throw TransportError::launchFailed(error.what());
    }
    pid_ = child_->pid();
    // The child leads its own process group, so its pid is also the group's id, here and in the
    // negated pids passed to kill.
    rememberGroup(child_->pid());
    // Ownership moves to the strand's descriptors, which close the pipes from now on; keeping it
    // in the child as well would close them twice.
    input_.assign(child_->input().release());
    output_.assign(child_->output().release());
    errors_.assign(child_->error().release());
    if (child_->exitDescriptor())
        exitWatch_.emplace(strand_, child_->exitDescriptor().release());
    log_.debug("Started agent process " + std::to_string(child_->pid()));
    spawnTask(readOutput(), "agent output reader");
    spawnTask(readErrors(), "agent error reader");
    spawnTask(finishAfterExit(), "agent exit watch");
    co_return;
}

asio::awaitable<void> ProcessTransport::sendOnStrand(std::string body)
{
    assert(strand_.running_in_this_thread());
    if (closed_ || !input_.is_open())
        throw TransportError::closed();
    // The frame is kept in the coroutine until the write ends, because the buffer given to
    // async_write only refers to it.
    const std::string frame = frameMessage(body, framing_);
    // The channel has room for one entry, so a second sender waits here until the first takes its
    // entry back. A long frame is written in several steps, and without the turn two frames could
    // mix.
    co_await writeTurn_.async_send(boost::system::error_code{}, asio::use_awaitable);
    struct TurnRelease {
        asio::experimental::channel<void(boost::system::error_code)>& turn;
        // Gives the turn back on every way out, the throw below included; otherwise later senders
        // would wait forever.
        ~TurnRelease() { turn.try_receive([](boost::system::error_code) {}); }
    } release{writeTurn_};
    // A write to a child that has gone fails with EPIPE: the process ignores SIGPIPE.
    auto [error, written] = co_await asio::async_write(input_, asio::buffer(frame), noThrow);
    // A close that came while this send waited for its turn ends here too, since writing to a
    // closed descriptor fails.
    if (error)
        throw TransportError::closed();
}

void ProcessTransport::closeOnStrand()
{
    assert(strand_.running_in_this_thread());
    if (closed_)
        return;
    closed_ = true;
    // The child sees end of file on its standard input, once no write end is left open.
    closeQuietly(input_);
    // Before a launch there is nothing to signal, and after the exit was seen finishAfterExit
    // deals with the rest of the group.
    if (!child_ || exited_)
        return;
    try {
        if (child_->tryWait())
            return; // Ended but not yet seen by the exit watch: nothing to signal.
    } catch (const std::system_error& error) {
        log_.error(std::string("Cannot check agent process: ") + error.what());
        return;
    }
    signalGroup(SIGINT);
    armKill();
}

void ProcessTransport::armKill()
{
    // Both closing and the child's exit lead here. The grace runs from the first of them and is
    // not started again by the second.
    if (killArmed_)
        return;
    killArmed_ = true;
    killTimer_.expires_after(graces_.kill);
    spawnTask(killAfterGrace(), "agent kill timer");
}

void ProcessTransport::signalGroup(int number)
{
    try {
        child_->signalGroup(number);
    } catch (const std::system_error& error) {
        // Logged rather than thrown, so the steps that follow in the callers still run.
        log_.error(std::string("Cannot signal agent process group: ") + error.what());
    }
}

bool ProcessTransport::groupRemains() const
{
    // Signal 0 delivers nothing and only tests for existence. EPERM means that processes exist but
    // may not be signalled, so the group still counts as present.
    return ::kill(-child_->pid(), 0) == 0 || errno == EPERM;
}

asio::awaitable<void> ProcessTransport::stopOnStrand()
{
    assert(strand_.running_in_this_thread());
    closeOnStrand();
    // With no task left nobody would cancel the timer, and the wait would never end. No task can
    // finish between this test and the wait, as both run on the strand without a pause.
    if (liveTasks_ == 0)
        co_return;
    co_await tasksEnded_.async_wait(noThrow); // Cancelled when the last task ends.
}

asio::awaitable<std::string> ProcessTransport::recentStderrOnStrand()
{
    assert(strand_.running_in_this_thread());
    // The tail is cut by bytes and may begin inside a character, so it is repaired before it is
    // handed out.
    co_return Foundation::UnicodeText::repairedUTF8(stderrTail_);
}

asio::awaitable<void> ProcessTransport::readOutput()
{
    std::array<char, readChunkBytes> buffer;
    for (;;) {
        auto [error, count] = co_await output_.async_read_some(asio::buffer(buffer), noThrow);
        // The bytes are handled before the error is looked at, so data that arrives together with
        // an error is not lost. A framing failure ends the loop as well.
        if (count > 0 && !deliverOutput(std::string_view(buffer.data(), count)))
            break;
        if (error)
            break;
    }
    // Set before readerEnded, which tests the flags of both readers.
    outputEnded_ = true;
    readerEnded();
}

asio::awaitable<void> ProcessTransport::readErrors()
{
    std::array<char, readChunkBytes> buffer;
    for (;;) {
        // Error output is read even when no handler is set, because a full pipe would block the
        // child.
        auto [error, count] = co_await errors_.async_read_some(asio::buffer(buffer), noThrow);
        if (count > 0)
            keepErrorOutput(std::string_view(buffer.data(), count));
        if (error)
            break;
    }
    errorsEnded_ = true;
    readerEnded();
}

// Ends the transport once the child has ended, after its remaining output was delivered.
asio::awaitable<void> ProcessTransport::finishAfterExit()
{
    co_await Platform::awaitExit(*child_, exitWatch_);
    // Everything below relies on a recorded exit, whose number is passed on at the end.
    if (!child_->exit())
        co_return;
    exited_ = true;
    // Programs started by the agent may have inherited the pipes and can hold them open after it
    // ends, so end of file may not come. The wait is therefore bounded by the drain grace.
    if (!outputEnded_ || !errorsEnded_) {
        // The readers cancel this wait when both outputs reach end of file.
        drainTimer_.expires_after(graces_.drain);
        co_await drainTimer_.async_wait(noThrow);
    }
    closeQuietly(output_);
    closeQuietly(errors_);
    closeQuietly(input_);
    closed_ = true;
    // Programs the agent started outlive it no longer than the grace.
    if (groupRemains()) {
        // An armed kill timer means that closeOnStrand has already sent the interrupt.
        if (!killArmed_)
            signalGroup(SIGINT);
        armKill();
    } else {
        // Wakes the kill task early, so a stop does not sit out the rest of the grace.
        killTimer_.cancel();
        // Keeps the destructor from signalling this id later, when the system may have given it to
        // another group.
        groupEnded_ = true;
        forgetGroup(child_->pid());
    }
    // Comes after the draining, so the end of file follows the last body. After a framing failure
    // it changes nothing, because the channel has already been ended.
    endIncoming(asio::error::eof);
    const std::int32_t status = child_->exit()->number;
    log_.debug("Agent process " + std::to_string(child_->pid()) + " ended with " + std::to_string(status));
    if (onExit)
        onExit(status);
}

asio::awaitable<void> ProcessTransport::killAfterGrace()
{
    auto [error] = co_await killTimer_.async_wait(noThrow);
    // An error means the timer was cancelled because the group is gone.
    if (error)
        co_return;
    if (groupRemains()) {
        log_.info("Agent process group " + std::to_string(child_->pid()) + " ignored SIGINT; killing it");
        signalGroup(SIGKILL);
    }
    // The group leaves the shared list only once the child's own exit has been seen.
    if (exited_) {
        groupEnded_ = true;
        forgetGroup(child_->pid());
    }
}

ProcessTransport::~ProcessTransport()
{
    if (!child_)
        return;
    // Released while programs of the agent still ran: they go with it.
    if (!groupEnded_ && groupRemains())
        ::kill(-child_->pid(), SIGKILL);
    forgetGroup(child_->pid());
}

void ProcessTransport::endRemainingGroups(std::chrono::milliseconds grace)
{
    std::set<pid_t> remaining;
    {
        std::lock_guard lock(liveGroups().mutex);
        // Works on a copy: the lock is not held while sleeping, and forgetGroup below takes the
        // same mutex, which cannot be locked twice by one thread.
        remaining = liveGroups().groups;
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        // Looks again about every 20 ms and blocks the calling thread meanwhile. The check comes
        // before the deadline test, so even a grace of zero spares groups that have already ended.
        std::erase_if(remaining, [](pid_t group) { return !groupHasLiveMember(group); });
        if (remaining.empty() || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const pid_t group : remaining) {
        ::kill(-group, SIGKILL);
        forgetGroup(group);
    }
}

// Returns whether reading may go on; false means the framing broke and the transport is already
// closing.
bool ProcessTransport::deliverOutput(std::string_view chunk)
{
    std::vector<std::string> bodies;
    try {
        bodies = framing_ == Framing::Lines ? lines_.append(chunk) : frames_.append(chunk);
    } catch (const LineTooLongError& error) {
        failFraming(asio::error::message_size, error.what());
        return false;
    } catch (const CopilotQuotaError&) {
        failFraming(make_error_code(boost::system::errc::bad_message), "a malformed Content-Length frame");
        return false;
    }
    // The channel's capacity is the largest possible size, so a body is not refused for want of
    // room and the result is not examined.
    for (auto& body : bodies)
        incoming_.try_send(boost::system::error_code{}, std::move(body));
    return true;
}

void ProcessTransport::keepErrorOutput(std::string_view chunk)
{
    stderrTail_.append(chunk);
    // Cuts from the front, so the newest bytes stay: 10 bytes over the limit remove the 10 oldest.
    if (stderrTail_.size() > stderrTailBytes)
        stderrTail_.erase(0, stderrTail_.size() - stderrTailBytes);
    if (onStderr)
        onStderr(Foundation::UnicodeText::repairedUTF8(chunk));
}

void ProcessTransport::failFraming(boost::system::error_code error, std::string_view reason)
{
    log_.error("Agent process " + std::to_string(pid()) + " broke the message framing (" + std::string(reason)
        + "); closing it");
    // Must come before the closing, since only the first ending counts: the receiver learns of the
    // framing error and not of a plain end of file.
    endIncoming(error);
    closeQuietly(output_);
    closeOnStrand();
}

void ProcessTransport::endIncoming(boost::system::error_code error)
{
    if (incomingEnded_)
        return;
    incomingEnded_ = true;
    incoming_.try_send(error, std::string{});
}

void ProcessTransport::readerEnded()
{
    // The reader that ends last wakes finishAfterExit. If both end before the child does, the
    // flags make it skip the wait altogether.
    if (outputEnded_ && errorsEnded_)
        drainTimer_.cancel();
}

// The completion handler holds the transport, so that the task's frame never outlives it.
void ProcessTransport::spawnTask(asio::awaitable<void> task, const char* what)
{
    // Counted before the task is launched, so a stop cannot see zero while a task is on its way.
    ++liveTasks_;
    asio::co_spawn(strand_, std::move(task),
        [self = shared_from_this(), failed = Platform::logFailure(log_, what)](std::exception_ptr error) {
            failed(error);
            self->taskEnded();
        });
}

void ProcessTransport::taskEnded()
{
    // Cancelling wakes all pending stop calls at once.
    if (--liveTasks_ == 0)
        tasksEnded_.cancel();
}

} // namespace ACP
