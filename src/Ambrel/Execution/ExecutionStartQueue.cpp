/*
 * Limits how many starts run at once by using a channel's buffer as the counter. enter() puts a
 * token in, waiting while the buffer is full, and the returned Place takes one out when it is
 * destroyed, which lets a waiting send through. The queue and its places share the channel, so a
 * place may outlive the queue.
 */
#include "Ambrel/Execution/ExecutionStartQueue.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace Ambrel::Execution {

// Each place taken is one token in the channel: a send waits while every place is taken.
struct ExecutionStartQueue::Place::Channel {
    explicit Channel(boost::asio::any_io_executor executor, std::size_t places)
        : tokens(std::move(executor), places)
    {
    }
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens;
};

ExecutionStartQueue::Place::Place(std::shared_ptr<Channel> channel)
    : channel_(std::move(channel))
{
}

ExecutionStartQueue::Place::~Place()
{
    // A default-made or moved-from place has no channel and gives nothing back.
    if (channel_)
        channel_->tokens.try_receive([](boost::system::error_code) {});
}

// Zero is raised to one: an unbuffered channel would keep every enter() waiting for a receive.
ExecutionStartQueue::ExecutionStartQueue(boost::asio::any_io_executor executor, std::size_t places)
    : channel_(std::make_shared<Place::Channel>(std::move(executor), std::max<std::size_t>(places, 1)))
{
}

boost::asio::awaitable<ExecutionStartQueue::Place> ExecutionStartQueue::enter()
{
    const std::shared_ptr<Place::Channel> channel = channel_;
    co_await channel->tokens.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_return Place(channel);
}

std::size_t ExecutionStartQueue::processorCount()
{
    // The affinity mask counts the processors open to this process; hardware_concurrency(), which
    // may return 0, is the fallback.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace Ambrel::Execution
