#include "AmbrelDesktop/DesktopChannel.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/BrokenPipeSignal.hpp"
#include "Platform/UnboundedQueue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace AmbrelDesktop {

namespace {

using AmbrelProtocol::GuestDesktopPacket;

const Platform::Logger& desktopChannelLog()
{
    static const Platform::Logger logger("screen");
    return logger;
}

// A private, non-blocking, close-on-exec duplicate; -1 when it cannot be made.
int duplicateForChannel(int descriptor)
{
    const int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return -1;
    const int flags = ::fcntl(duplicate, F_GETFL);
    if (flags >= 0)
        ::fcntl(duplicate, F_SETFL, flags | O_NONBLOCK);
    return duplicate;
}

bool isSocket(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

struct DesktopChannel::State : std::enable_shared_from_this<DesktopChannel::State> {
    explicit State(asio::any_io_executor executor)
        : strand(asio::make_strand(std::move(executor)))
        , reader(strand)
        , writer(strand)
        , packets(strand)
    {
    }

    void start(int readDescriptor, int writeDescriptor);
    static asio::awaitable<void> readLoop(std::shared_ptr<State> state);
    static asio::awaitable<void> writeLoop(std::shared_ptr<State> state);
    bool takeReceived(std::size_t count);
    void enqueue(std::string line);
    ssize_t writeOnce();
    void closeOnStrand();

    Platform::Strand strand;
    asio::posix::stream_descriptor reader;
    asio::posix::stream_descriptor writer;
    bool writerIsSocket = false;
    Platform::UnboundedQueue<GuestDesktopPacket> packets;
    std::array<char, readChunkBytes> chunk{};
    // Received bytes not yet framed: at most one partial line between reads.
    std::string input;
    // Queued bytes from `written` on are still to be written.
    std::string output;
    std::size_t written = 0;
    bool closed = false;
    bool writing = false;
};

void DesktopChannel::State::start(int readDescriptor, int writeDescriptor)
{
    const int readCopy = duplicateForChannel(readDescriptor);
    const int writeCopy = duplicateForChannel(writeDescriptor);
    if (readCopy < 0 || writeCopy < 0) {
        if (readCopy >= 0)
            ::close(readCopy);
        if (writeCopy >= 0)
            ::close(writeCopy);
        closed = true;
        packets.close();
        return;
    }
    writerIsSocket = isSocket(writeCopy);
    // Only a socket write can ask not to raise SIGPIPE; a pipe's needs the signal ignored.
    if (!writerIsSocket)
        Platform::ignoreBrokenPipeSignal();
    reader.assign(readCopy);
    writer.assign(writeCopy);
    asio::co_spawn(strand, readLoop(shared_from_this()), Platform::logFailure(desktopChannelLog(), "Desktop channel read"));
}

asio::awaitable<void> DesktopChannel::State::readLoop(std::shared_ptr<State> state)
{
    for (;;) {
        auto [error, count] = co_await state->reader.async_read_some(asio::buffer(state->chunk), Platform::noThrow);
        if (state->closed)
            co_return;
        // The end of the stream and every error but a retry (which Asio absorbs) close.
        if (error) {
            state->closeOnStrand();
            co_return;
        }
        if (!state->takeReceived(count))
            co_return;
    }
}

// Appends what one read brought and hands on every complete line; false once that closed the
// channel.
bool DesktopChannel::State::takeReceived(std::size_t count)
{
    const std::size_t scanFrom = input.size();
    input.append(chunk.data(), count);
    // The bound holds for the whole buffer, complete lines included, before any is taken.
    if (input.size() > maxLineBytes) {
        closeOnStrand();
        return false;
    }
    std::size_t lineStart = 0;
    for (std::size_t end = input.find('\n', scanFrom); end != std::string::npos; end = input.find('\n', lineStart)) {
        const std::string_view line(input.data() + lineStart, end - lineStart);
        lineStart = end + 1;
        std::optional<GuestDesktopPacket> packet;
        try {
            packet = Foundation::decodeJSON<GuestDesktopPacket>(line, Foundation::DateForm::SecondsSince2001);
        } catch (const Foundation::DecodeError&) {
            // Framing is lost after a line that does not read; nothing after it can be trusted.
            closeOnStrand();
            return false;
        }
        if (!packets.pushBounded(std::move(*packet), maxPendingPackets)) {
            closeOnStrand();
            return false;
        }
    }
    input.erase(0, lineStart);
    return true;
}

void DesktopChannel::State::enqueue(std::string line)
{
    if (closed)
        return;
    if (output.size() - written + line.size() > maxLineBytes) {
        closeOnStrand();
        return;
    }
    output += line;
    if (writing)
        return;
    writing = true;
    asio::co_spawn(strand, writeLoop(shared_from_this()), Platform::logFailure(desktopChannelLog(), "Desktop channel write"));
}

ssize_t DesktopChannel::State::writeOnce()
{
    const char* data = output.data() + written;
    const std::size_t size = output.size() - written;
    if (writerIsSocket)
        return ::send(writer.native_handle(), data, size, MSG_NOSIGNAL);
    return ::write(writer.native_handle(), data, size);
}

asio::awaitable<void> DesktopChannel::State::writeLoop(std::shared_ptr<State> state)
{
    while (!state->closed && state->written < state->output.size()) {
        const ssize_t count = state->writeOnce();
        const int error = errno;
        if (count > 0) {
            state->written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && error == EINTR)
            continue;
        if (count < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            auto [waitError] = co_await state->writer.async_wait(asio::posix::descriptor_base::wait_write, Platform::noThrow);
            if (waitError && !state->closed)
                state->closeOnStrand();
            continue;
        }
        state->closeOnStrand(); // A zero-byte write, a peer that is gone, or any other error.
    }
    state->output.clear();
    state->written = 0;
    state->writing = false;
}

void DesktopChannel::State::closeOnStrand()
{
    if (closed)
        return;
    closed = true;
    boost::system::error_code ignored;
    // Shutting the connection down tells the peer at once, also when another process holds a
    // copy of the socket; a pipe refuses it and ends with its last descriptor instead.
    for (auto* descriptor : {&reader, &writer}) {
        if (!descriptor->is_open())
            continue;
        ::shutdown(descriptor->native_handle(), SHUT_RDWR);
        descriptor->close(ignored);
    }
    input = std::string();
    output = std::string();
    written = 0;
    packets.close();
}

DesktopChannel::DesktopChannel(asio::any_io_executor executor, int readDescriptor, int writeDescriptor)
    : state_(std::make_shared<State>(std::move(executor)))
{
    state_->start(readDescriptor, writeDescriptor);
}

DesktopChannel::~DesktopChannel()
{
    close();
}

asio::awaitable<std::optional<GuestDesktopPacket>> DesktopChannel::receive()
{
    const auto state = state_; // The wait may outlast the channel object.
    co_return co_await state->packets.pop();
}

void DesktopChannel::send(const GuestDesktopPacket& packet)
{
    std::string line = Foundation::encodeJSONText(packet, Foundation::DateForm::SecondsSince2001);
    line += '\n';
    if (line.size() > maxLineBytes) {
        close();
        throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Invalid, "Desktop message is too large.");
    }
    asio::post(state_->strand, [state = state_, line = std::move(line)]() mutable { state->enqueue(std::move(line)); });
}

void DesktopChannel::close()
{
    asio::post(state_->strand, [state = state_] { state->closeOnStrand(); });
}

} // namespace AmbrelDesktop
