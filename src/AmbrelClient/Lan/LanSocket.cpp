#include "AmbrelClient/Lan/LanSocket.hpp"

#include "AmbrelClient/Lan/LanLinkError.hpp"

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
    if (error == asio::error::eof || error == asio::error::operation_aborted || error == asio::error::bad_descriptor)
        throw LanLinkError::closed();
    throw boost::system::system_error(error);
}

} // namespace

std::shared_ptr<LanSocket> LanSocket::accepted(Platform::Strand strand, boost::asio::ip::tcp::socket socket)
{
    return std::shared_ptr<LanSocket>(new LanSocket(std::move(strand), std::move(socket), std::nullopt));
}

std::shared_ptr<LanSocket> LanSocket::dialling(asio::any_io_executor executor, LanEndpoint endpoint)
{
    auto strand = asio::make_strand(executor);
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
    if (endpoint_) {
        const boost::asio::ip::tcp::endpoint target(boost::asio::ip::make_address(endpoint_->address), endpoint_->port);
        std::shared_ptr<Platform::WaitTimer> timer = clock.makeTimer(strand_);
        cancelAfter(timer, connectTimeout);
        auto [error] = co_await socket_.async_connect(target, Platform::noThrow);
        timer->cancel();
        if (error || cancelled_)
            throwSocketFailure(error ? error : asio::error::operation_aborted);
    }
    LanLinkConfig::applyParameters(socket_);
}

asio::awaitable<void> LanSocket::send(Foundation::Bytes body)
{
    assert(strand_.running_in_this_thread());
    if (cancelled_)
        throw LanLinkError::closed();
    Outgoing record;
    const auto size = static_cast<std::uint32_t>(body.size());
    record.length = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)};
    record.body = std::move(body);
    record.written = std::make_shared<Platform::OneShot<boost::system::error_code>>(strand_);
    const auto written = record.written;
    outgoing_.push_back(std::move(record));
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(strand_, [self = shared_from_this()] { return self->writeLoop(); }, asio::detached);
    }
    const boost::system::error_code error = co_await written->wait();
    if (error)
        throwSocketFailure(error);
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
    while (!outgoing_.empty()) {
        batch.clear();
        buffers.clear();
        std::move(outgoing_.begin(), outgoing_.end(), std::back_inserter(batch));
        outgoing_.clear();
        // The buffers point into the batch, which no longer moves.
        for (const auto& record : batch) {
            buffers.push_back(asio::buffer(record.length));
            buffers.push_back(asio::buffer(record.body.data(), record.body.size()));
        }
        boost::system::error_code error;
        if (cancelled_)
            error = asio::error::operation_aborted;
        else {
            auto [failure, ignoredSize] = co_await asio::async_write(socket_, buffers, Platform::noThrow);
            error = failure;
        }
        for (auto& record : batch) {
            if (spare_.size() < spareBuffers && record.body.capacity() <= spareBufferBytes)
                spare_.push_back(std::move(record.body));
            record.written->resume(error);
        }
    }
    writing_ = false;
}

asio::awaitable<void> LanSocket::readExactly(std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        if (inboxStart_ < inboxEnd_) {
            const std::size_t taken = std::min(size, inboxEnd_ - inboxStart_);
            std::memcpy(data, inbox_.data() + inboxStart_, taken);
            inboxStart_ += taken;
            data += taken;
            size -= taken;
            continue;
        }
        // Large remainders go straight to their place; small reads fill the inbox, which often
        // takes the next record's length and body in the same call.
        if (size >= directReadBytes) {
            auto [error, ignoredSize] = co_await asio::async_read(socket_, asio::buffer(data, size), Platform::noThrow);
            if (error)
                throwSocketFailure(error);
            co_return;
        }
        if (inbox_.empty())
            inbox_.resize(inboxBytes);
        auto [error, received] = co_await socket_.async_read_some(asio::buffer(inbox_), Platform::noThrow);
        if (error)
            throwSocketFailure(error);
        inboxStart_ = 0;
        inboxEnd_ = received;
    }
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
    std::array<std::uint8_t, 4> prefix{};
    co_await readExactly(prefix.data(), prefix.size());
    const std::size_t length = (std::size_t(prefix[0]) << 24) | (std::size_t(prefix[1]) << 16)
        | (std::size_t(prefix[2]) << 8) | std::size_t(prefix[3]);
    if (length == 0 || length > maxLength) {
        cancel();
        throw LanLinkError::badFrame();
    }
    // A buffer grown for a rare large record is given back once records are small again.
    if (length > recordCapacity_ || (recordCapacity_ > largeRecordBytes && length <= inboxBytes)) {
        recordCapacity_ = std::max(length, inboxBytes);
        // Not zero-filled: the read writes every byte before it is used.
        record_.reset(new std::uint8_t[recordCapacity_]);
    }
    co_await readExactly(record_.get(), length);
    co_return std::span<std::uint8_t>(record_.get(), length);
}

void LanSocket::cancel()
{
    asio::dispatch(strand_, [self = shared_from_this()] {
        self->cancelled_ = true;
        boost::system::error_code ignored;
        self->socket_.close(ignored);
    });
}

void LanSocket::cancelAfter(std::shared_ptr<Platform::WaitTimer> timer, Platform::WaitTimer::Duration delay)
{
    assert(strand_.running_in_this_thread());
    asio::co_spawn(strand_,
        [self = shared_from_this(), timer = std::move(timer), delay]() -> asio::awaitable<void> {
            if (co_await timer->wait(delay))
                self->cancel();
        },
        asio::detached);
}

} // namespace AmbrelClient
