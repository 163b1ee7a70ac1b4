#pragma once

#include "ACP/ACPTransport.hpp"
#include "ACP/LineSplitter.hpp"
#include "ACP/MessageFraming.hpp"
#include "ACP/RPCFrameDecoder.hpp"
#include "Platform/Async.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ACP {

// Runs one agent program and speaks to it through its three standard streams: framed bodies
// go to its input in order, its output is cut into bodies that arrive on incoming(), the last
// 16384 bytes of its error output are kept, and close() stops it with SIGINT, then SIGKILL
// after the kill grace. The child leads a process group of its own: the signals reach every
// program it started, and those still running when it ends get the same treatment. All state lives on the transport's strand. Every task the transport
// starts, and every call in progress, keeps it alive, so the owner may release it at any
// time; the child then runs on until it ends by itself.
class ProcessTransport : public ACPTransport, public std::enable_shared_from_this<ProcessTransport> {
public:
    using Framing = ACP::Framing;
    static constexpr std::size_t stderrTailBytes = 16384;

    struct Graces {
        // From SIGINT to SIGKILL when close() finds the child running.
        std::chrono::milliseconds kill{3000};
        // After the child has ended, how long its output may stay open (held by a program it
        // started) before reading stops.
        std::chrono::milliseconds drain{1000};
    };

    // Nothing starts yet. `environment` is the child's whole environment; without `cwd` the
    // child inherits our working folder.
    static std::shared_ptr<ProcessTransport> make(asio::any_io_executor executor, std::filesystem::path executable,
        std::vector<std::string> arguments, std::map<std::string, std::string> environment,
        std::optional<std::filesystem::path> cwd, Framing framing, Graces graces);
    // The same with the default graces.
    static std::shared_ptr<ProcessTransport> make(asio::any_io_executor executor, std::filesystem::path executable,
        std::vector<std::string> arguments, std::map<std::string, std::string> environment,
        std::optional<std::filesystem::path> cwd, Framing framing);

    // Set before start(). Both run on the transport's strand. onStderr gets every chunk of
    // error output as read, as UTF-8 with invalid sequences replaced; onExit gets the exit
    // code, or the number of the signal that ended the child, once.
    std::function<void(std::string)> onStderr;
    std::function<void(std::int32_t)> onExit;

    const Platform::Strand& strand() const { return strand_; }

    // Starts the child. Throws TransportError (LaunchFailed) when it cannot be started; the
    // stream has ended by then. Called once.
    asio::awaitable<void> start();

    // Bodies cut from the child's output. The stream ends with eof once the child has ended
    // and its remaining output was delivered. When the output breaks the framing (a line
    // longer than LineSplitter::defaultMaxLineBytes, or a bad header frame) the stream ends
    // at once with asio::error::message_size or errc::bad_message and the child is closed.
    IncomingBodies& incoming() override { return incoming_; }
    // Writes one frame; frames never interleave. Throws TransportError (Closed) after close(),
    // after the child has ended, or when the write fails.
    asio::awaitable<void> send(std::string body) override;
    // Closes the child's input and, when it still runs, sends SIGINT and later SIGKILL. Only
    // the first call acts; it does not wait for the child.
    asio::awaitable<void> close() override;
    // close(), then waits until the child has ended and every task of the transport is over.
    asio::awaitable<void> stop();

    // The kept tail of error output as UTF-8 with invalid sequences replaced.
    asio::awaitable<std::string> recentStderr();
    // The child's process identifier; 0 before start().
    std::int32_t pid() const { return pid_.load(); }

    // For the end of the program: gives the process groups of agents that still have programs
    // running up to `grace` to end after the interrupt they were sent, then kills them.
    static void endRemainingGroups(std::chrono::milliseconds grace);

    ~ProcessTransport() override;

private:
    using Descriptor = asio::posix::stream_descriptor;

    ProcessTransport(asio::any_io_executor executor, std::filesystem::path executable,
        std::vector<std::string> arguments, std::map<std::string, std::string> environment,
        std::optional<std::filesystem::path> cwd, Framing framing, Graces graces);

    asio::awaitable<void> startOnStrand();
    asio::awaitable<void> sendOnStrand(std::string body);
    void closeOnStrand();
    asio::awaitable<void> stopOnStrand();
    asio::awaitable<std::string> recentStderrOnStrand();

    asio::awaitable<void> readOutput();
    asio::awaitable<void> readErrors();
    asio::awaitable<void> finishAfterExit();
    asio::awaitable<void> killAfterGrace();
    void armKill();
    void signalGroup(int number);
    bool groupRemains() const;

    bool deliverOutput(std::string_view chunk);
    void keepErrorOutput(std::string_view chunk);
    void failFraming(boost::system::error_code error, std::string_view reason);
    void endIncoming(boost::system::error_code error);
    void readerEnded();
    void spawnTask(asio::awaitable<void> task, const char* what);
    void taskEnded();

    Platform::Strand strand_;
    Platform::ChildProcessOptions options_;
    Framing framing_;
    Graces graces_;
    IncomingBodies incoming_;
    std::optional<Platform::ChildProcess> child_;
    Descriptor input_;
    Descriptor output_;
    Descriptor errors_;
    std::optional<Descriptor> exitWatch_;
    // A one-slot gate: a send holds the slot while it writes, so frames go out whole and in
    // the order the sends arrived.
    asio::experimental::channel<void(boost::system::error_code)> writeTurn_;
    asio::steady_timer killTimer_;
    asio::steady_timer drainTimer_;
    asio::steady_timer tasksEnded_;
    LineSplitter lines_;
    RPCFrameDecoder frames_;
    std::string stderrTail_;
    bool closed_ = false;
    bool exited_ = false;
    bool killArmed_ = false;
    // Once the group is seen gone or killed after the agent was reaped, its number may name
    // another process's group: it is never signalled again.
    bool groupEnded_ = false;
    bool incomingEnded_ = false;
    bool outputEnded_ = false;
    bool errorsEnded_ = false;
    int liveTasks_ = 0;
    std::atomic<std::int32_t> pid_{0};
    Platform::Logger log_{"ProcessTransport"};
};

} // namespace ACP
