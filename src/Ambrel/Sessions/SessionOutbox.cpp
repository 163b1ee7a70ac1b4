/*
 * Queues session outputs in a mutex-guarded deque and hands them to a coroutine consumer through a
 * one-slot wake-up channel. A push first tries to fold the value into what waits, and appends it
 * only if that fails. Each queued value has a running sequence number, and a per-session record of
 * those numbers lets a later push find a waiting value without searching. Popping advances the
 * front number and clears the matching record, so the deque, the byte total, the front number and
 * the records must change together under the lock.
 */
#include "Ambrel/Sessions/SessionOutbox.hpp"

#include "Foundation/JSONCoding.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <variant>

namespace Ambrel::Sessions {

SessionOutbox::SessionOutbox(asio::any_io_executor executor, std::size_t capacity, std::size_t capacityBytes)
    : capacity_(capacity)
    , capacityBytes_(capacityBytes)
    , wake_(std::move(executor), 1)
{
}

std::size_t SessionOutbox::weightOf(const SessionOutput& output)
{
    const auto* ops = std::get_if<SessionOutput::Ops>(&output.value);
    if (!ops)
        return 0;
    std::size_t weight = 0;
    for (const auto& op : ops->ops)
        weight += Foundation::encodeValueText(op, Foundation::DateForm::MillisecondsSince1970).size();
    return weight;
}

bool SessionOutbox::push(SessionOutput output)
{
    // Without a byte limit the operations are never encoded here, which spares every push that
    // cost.
    const std::size_t weight = capacityBytes_ == unlimitedBytes ? 0 : weightOf(output);
    return push(std::move(output), weight);
}

bool SessionOutbox::push(SessionOutput output, std::size_t weight)
{
    if (capacityBytes_ == unlimitedBytes)
        weight = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        // Folding may rewrite both arguments even when it returns false, so what is appended can
        // be a resync of weight 0 instead of the operations pushed.
        if (!folded(output, weight))
            append(std::move(output), weight);
    }
    wake();
    return true;
}

bool SessionOutbox::folded(SessionOutput& output, std::size_t& weight)
{
    const auto found = waiting_.find(output.sessionId());
    Waiting* const marks = found == waiting_.end() ? nullptr : &found->second;
    // Appended values never take the weight past the limit, so the subtraction cannot wrap.
    const bool full = values_.size() >= capacity_ || bytes_ >= capacityBytes_ || weight > capacityBytes_ - bytes_;
    if (auto* ops = std::get_if<SessionOutput::Ops>(&output.value)) {
        // The resync that waits reads these operations' items too.
        if (marks && marks->resync)
            return true;
        // An empty list has no first revision to count from, so it is queued as it is.
        if (full && !ops->ops.empty()) {
            // With a first operation at revision 42 the resync says 41, so that 42 itself is among
            // the items read again.
            output.value = SessionOutput::Resync{ops->sessionId, ops->projectId, ops->ops.front().rev() - 1};
            weight = 0;
        }
        return false;
    }
    if (!full)
        return false;
    // The consumer reads the summary when it handles the change, so the waiting one will show this.
    if (std::holds_alternative<SessionOutput::Changed>(output.value))
        return marks && marks->changed;
    if (std::holds_alternative<SessionOutput::Finished>(output.value) && marks && marks->finished) {
        // The new turn takes the waiting one's place in the queue, ahead of values pushed in
        // between.
        at(*marks->finished) = std::move(output);
        return true;
    }
    return false;
}

void SessionOutbox::append(SessionOutput output, std::size_t weight)
{
    // With 10 at the front and three values waiting, the new one becomes 13, and at(12) reads
    // index 2.
    const std::uint64_t sequence = front_ + values_.size();
    // This refers into the output, so the marks must be set before the value is moved into the
    // queue.
    const std::string& sessionId = output.sessionId();
    if (std::holds_alternative<SessionOutput::Resync>(output.value))
        waiting_[sessionId].resync = sequence;
    else if (std::holds_alternative<SessionOutput::Changed>(output.value))
        waiting_[sessionId].changed = sequence;
    else if (std::holds_alternative<SessionOutput::Finished>(output.value))
        waiting_[sessionId].finished = sequence;
    bytes_ += weight;
    values_.emplace_back(std::move(output), weight);
}

SessionOutput& SessionOutbox::at(std::uint64_t sequence)
{
    return values_[static_cast<std::size_t>(sequence - front_)].first;
}

void SessionOutbox::forget(const SessionOutput& output, std::uint64_t sequence)
{
    const auto found = waiting_.find(output.sessionId());
    if (found == waiting_.end())
        return;
    Waiting& marks = found->second;
    // A mark holds the latest value of its kind; if changes 5 and 9 wait, taking 5 leaves the mark
    // at 9.
    for (auto* mark : {&marks.resync, &marks.changed, &marks.finished})
        if (*mark == sequence)
            mark->reset();
    if (marks.empty())
        waiting_.erase(found);
}

std::optional<SessionOutput> SessionOutbox::tryPop()
{
    std::unique_lock lock(mutex_);
    if (values_.empty())
        return std::nullopt;
    std::optional<SessionOutput> output(std::move(values_.front().first));
    bytes_ -= values_.front().second;
    values_.pop_front();
    forget(*output, front_++);
    const bool more = !values_.empty();
    lock.unlock();
    // One wake-up stands for every value pushed while it was pending; pass it on.
    if (more)
        wake();
    return output;
}

asio::awaitable<std::optional<SessionOutput>> SessionOutbox::pop()
{
    for (;;) {
        if (auto output = tryPop())
            co_return output;
        if (isClosed()) {
            wake(); // Passed on, so that every other consumer sees the end too.
            co_return std::nullopt;
        }
        // A push between the look at the queue and this wait leaves its signal in the channel, so
        // the receive completes at once.
        co_await wake_.async_receive(asio::use_awaitable);
    }
}

void SessionOutbox::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake();
}

bool SessionOutbox::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t SessionOutbox::size() const
{
    std::lock_guard lock(mutex_);
    return values_.size();
}

std::size_t SessionOutbox::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

// A full wake-up buffer means a signal is already pending, which covers this one too.
void SessionOutbox::wake()
{
    wake_.try_send(boost::system::error_code{});
}

} // namespace Ambrel::Sessions
