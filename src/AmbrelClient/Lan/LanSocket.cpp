/*
 * Frames records onto a TCP stream and takes them off again. start() has to finish before records
 * flow, since it connects a dialled socket and switches on the non-blocking mode that lets send()
 * write directly. What the kernel refuses goes into a queue that a single writeLoop() drains,
 * waking each waiting sender with the result of its batch. Receiving fills one inbox buffer, from
 * which records are cut in place, so only one receive may be in progress at a time. Both
 * directions share the cancelled flag, which cancel() sets on the strand just before it closes the
 * socket.
 */
#include "AmbrelClient/Lan/LanSocket.hpp"

#include "AmbrelClient/Lan/LanLinkError.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

namespace AmbrelClient {

namespace {

// An ended stream or our own cancellation is the link's end; anything else is the platform's.
[[noreturn]] void throwSocketFailure(const boost::system::error_code& error)
{
    // A bad descriptor counts as the end too, because an operation begun after cancel() closed the
    // socket reports that instead of an abort.
    if (error == asio::error::eof || error == asio::error::operation_aborted || error == asio::error::bad_descriptor)
        throw LanLinkError::closed();
    throw boost::system::system_error(error);
}

std::array<std::uint8_t, 4> lengthPrefix(std::size_t length)
{
    // Most significant byte first, as receiveRecordInPlace() reads it: a body of 300 bytes gives
    // 0, 0, 1, 44.
    const auto size = static_cast<std::uint32_t>(length);
    return {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)};
}

} // namespace

std::shared_ptr<LanSocket> LanSocket::accepted(Platform::Strand strand, boost::asio::ip::tcp::socket socket)
{
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    return std::shared_ptr<LanSocket>(new LanSocket(std::move(strand), std::move(socket), std::nullopt));
}

std::shared_ptr<LanSocket> LanSocket::dialling(asio::any_io_executor executor, LanEndpoint endpoint)
{
    auto strand = asio::make_strand(executor);
    // The socket takes its executor from the strand before the strand is moved away on the next
    // line, so its completions run on the same strand as the members.
    boost::asio::ip::tcp::socket socket(strand);
    return std::shared_ptr<LanSocket>(new LanSocket(std::move(strand), std::move(socket), std::move(endpoint)));
}

LanSocket::LanSocket(Platform::Strand strand, boost::asio::ip::tcp::socket socket, std::optional<LanEndpoint> endpoint)
    : strand_(std::move(strand))
    , socket_(std::move(socket))
    , endpoint_(std::move(endpoint))
{
}

asio::awaitable<void> LanSocket::start(Platform::WaitClock& clock, Platform::WaitTimer::Duration connectTimeout)
{
    assert(strand_.running_in_this_thread());
    if (cancelled_)
        throw LanLinkError::closed();
    // Only a dialled socket has an endpoint; an accepted one is connected already and goes
    // straight to the parameters.
    if (endpoint_) {
        // make_address() parses a numeric address and throws for other text; no name is looked up
        // here.
        const boost::asio::ip::tcp::endpoint target(boost::asio::ip::make_address(endpoint_->address), endpoint_->port);
        std::shared_ptr<Platform::WaitTimer> timer = clock.makeTimer(strand_);
        cancelAfter(timer, connectTimeout);
        auto [error] = co_await socket_.async_connect(target, Platform::noThrow);
        // Stopped before the result is examined, so that a failed connect does not leave the
        // time-out running either.
        timer->cancel();
        // The flag is checked even when the connect succeeded, since the time-out or a caller may
        // have cancelled while the completion was on its way. That case is reported as an abort
        // and so becomes LanLinkError::closed.
        if (error || cancelled_)
            throwSocketFailure(error ? error : asio::error::operation_aborted);
    }
    Platform::setCloseOnExec(socket_.native_handle());
    LanLinkConfig::applyParameters(socket_);
    // send() tests this mode before it writes directly; without it, write_some() could block the
    // strand's thread.
    socket_.non_blocking(true);
}

asio::awaitable<void> LanSocket::send(Foundation::Bytes body)
{
    assert(strand_.running_in_this_thread());
    if (cancelled_)
        throw LanLinkError::closed();
    Outgoing record;
    record.length = lengthPrefix(body.size());
    record.body = std::move(body);
    // No write under way means none queued either.
    if (!writing_ && socket_.non_blocking()) {
        record.sent = writeNow(record);
        if (record.sent == record.length.size() + record.body.size()) {
            keepSpare(std::move(record.body));
            co_return;
        }
    }
    // The outcome is shared because the record itself moves into the queue and then into a batch,
    // while this coroutine keeps waiting on its own copy of the pointer.
    record.written = std::make_shared<Platform::OneShot<boost::system::error_code>>(strand_);
    const auto written = record.written;
    outgoing_.push_back(std::move(record));
    if (!writing_) {
        // Set before the loop is spawned, so that a send() running in between queues its record
        // instead of starting a second loop, which would mix the bytes of two records.
        writing_ = true;
        asio::co_spawn(strand_, [self = shared_from_this()] { return self->writeLoop(); }, asio::detached);
    }
    const boost::system::error_code error = co_await written->wait();
    if (error)
        throwSocketFailure(error);
}

std::size_t LanSocket::writeNow(const Outgoing& record)
{
    // Prefix and body go out in one gathered write, so a small record needs no second system call
    // and no copying together.
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(record.length), asio::buffer(record.body.data(), record.body.size())};
    boost::system::error_code error;
    const std::size_t written = socket_.write_some(buffers, error);
    // A full kernel buffer is no failure: 0 leaves the whole record to the queue. A partial count
    // is possible as well, and writeLoop() continues from there.
    if (error == asio::error::would_block || error == asio::error::try_again)
        return 0;
    if (error)
        throwSocketFailure(error);
    return written;
}

void LanSocket::keepSpare(Foundation::Bytes body)
{
    // Together the two limits bound what idle buffers hold to 4 times 256 KiB, or 1 MiB; a buffer
    // beyond either limit is simply freed.
    if (spare_.size() < spareBuffers && body.capacity() <= spareBufferBytes)
        spare_.push_back(std::move(body));
}

Foundation::Bytes LanSocket::spareBuffer()
{
    assert(strand_.running_in_this_thread());
    if (spare_.empty())
        return {};
    Foundation::Bytes buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer.clear();
    return buffer;
}

asio::awaitable<void> LanSocket::writeLoop()
{
    std::vector<Outgoing> batch;
    std::vector<asio::const_buffer> buffers;
    // Records that arrive while a write is awaited collect in the queue and form the next batch.
    while (!outgoing_.empty()) {
        batch.clear();
        buffers.clear();
        std::move(outgoing_.begin(), outgoing_.end(), std::back_inserter(batch));
        outgoing_.clear();
        // The buffers point into the batch, which no longer moves.
        for (const auto& record : batch) {
            // Only the record that started the loop can have bytes sent already. With 10 sent of a
            // 4-byte prefix and a 20-byte body, the prefix is skipped whole and the body from its
            // byte 6, leaving 14; with 2 sent, half the prefix and the whole body remain.
            const std::size_t lengthSent = std::min(record.sent, record.length.size());
            buffers.push_back(asio::buffer(record.length) + lengthSent);
            buffers.push_back(asio::buffer(record.body.data(), record.body.size()) + (record.sent - lengthSent));
        }
        boost::system::error_code error;
        if (cancelled_)
            error = asio::error::operation_aborted;
        else {
            auto [failure, ignoredSize] = co_await asio::async_write(socket_, buffers, Platform::noThrow);
            error = failure;
        }
        // The whole batch shares one result, so a failed write fails each sender in it.
        for (auto& record : batch) {
            keepSpare(std::move(record.body));
            record.written->resume(error);
        }
    }
    // Nothing suspends between finding the queue empty and this line, so no record can be queued
    // on the strand and left without a loop.
    writing_ = false;
}

asio::awaitable<void> LanSocket::readAtLeast(std::size_t size)
{
    // An earlier read may have brought in this data already, as each read asks for as much as the
    // free space holds.
    if (inboxEnd_ - inboxStart_ >= size)
        co_return;
    makeRoom(size);
    while (inboxEnd_ - inboxStart_ < size) {
        auto [error, received] = co_await socket_.async_read_some(
            asio::buffer(inbox_.get() + inboxEnd_, inboxCapacity_ - inboxEnd_), Platform::noThrow);
        if (error)
            throwSocketFailure(error);
        inboxEnd_ += received;
    }
}

void LanSocket::makeRoom(std::size_t size)
{
    const std::size_t held = inboxEnd_ - inboxStart_;
    // An empty inbox starts over at its front, so that a read takes a whole record.
    if (held == 0)
        inboxStart_ = inboxEnd_ = 0;
    // A buffer grown for a rare large record is given back once records are small again.
    const bool oversized = inboxCapacity_ > largeRecordBytes && std::max(size, held) <= inboxBytes;
    // Enough space behind the unread bytes means nothing has to move.
    if (!oversized && inboxCapacity_ - inboxStart_ >= size)
        return;
    if (!oversized && inboxCapacity_ >= size) {
        std::memmove(inbox_.get(), inbox_.get() + inboxStart_, held);
    } else {
        // For example, an empty inbox asked for the 4-byte prefix gets 4 + 65536 = 65540 bytes.
        // Later, a record of 100000 bytes makes it 165536.
        inboxCapacity_ = std::max(size, held) + inboxBytes;
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[inboxCapacity_]);
        if (held > 0)
            std::memcpy(grown.get(), inbox_.get() + inboxStart_, held);
        inbox_ = std::move(grown);
    }
    inboxStart_ = 0;
    inboxEnd_ = held;
}

asio::awaitable<Foundation::Bytes> LanSocket::receiveRecord(std::size_t maxLength)
{
    const auto record = co_await receiveRecordInPlace(maxLength);
    co_return Foundation::Bytes(record.begin(), record.end());
}

asio::awaitable<std::span<std::uint8_t>> LanSocket::receiveRecordInPlace(std::size_t maxLength)
{
    assert(strand_.running_in_this_thread());
    if (cancelled_)
        throw LanLinkError::closed();
    constexpr std::size_t prefixBytes = 4;
    co_await readAtLeast(prefixBytes);
    // Looked up only after the read, which may have moved or replaced the inbox.
    const std::uint8_t* prefix = inbox_.get() + inboxStart_;
    // The bytes 0, 0, 1, 44 give 256 + 44 = 300.
    const std::size_t length = (std::size_t(prefix[0]) << 24) | (std::size_t(prefix[1]) << 16)
        | (std::size_t(prefix[2]) << 8) | std::size_t(prefix[3]);
    // Checked before any room is made, so a peer cannot make the inbox grow past what `maxLength`
    // calls for.
    if (length == 0 || length > maxLength) {
        cancel();
        throw LanLinkError::badFrame();
    }
    // The prefix counts as taken before the body is read, so that makeRoom() need not keep it.
    inboxStart_ += prefixBytes;
    co_await readAtLeast(length);
    const std::span<std::uint8_t> record(inbox_.get() + inboxStart_, length);
    inboxStart_ += length;
    co_return record;
}

void LanSocket::cancel()
{
    // Runs at once when already on the strand, otherwise later; the captured pointer keeps the
    // socket alive until then.
    asio::dispatch(strand_, [self = shared_from_this()] {
        self->cancelled_ = true;
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

void LanSocket::cancelAfter(std::shared_ptr<Platform::WaitTimer> timer, Platform::WaitTimer::Duration delay)
{
    assert(strand_.running_in_this_thread());
    // The spawned wait holds both the socket and the timer until it ends, so neither has to be
    // kept by the caller.
    asio::co_spawn(strand_,
        [self = shared_from_this(), timer = std::move(timer), delay]() -> asio::awaitable<void> {
            if (co_await timer->wait(delay))
                self->cancel();
        },
        asio::detached);
}

} // namespace AmbrelClient
