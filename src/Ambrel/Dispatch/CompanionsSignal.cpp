/*
 * Keeps a list of observers and calls them in the order they were added, once for each announced
 * notice.
 */
#include "Ambrel/Dispatch/CompanionsSignal.hpp"

#include <boost/asio/post.hpp>

#include <cassert>
#include <utility>

namespace Ambrel::Dispatch {

CompanionsSignal::CompanionsSignal(Platform::Strand mainStrand)
    : strand_(std::move(mainStrand))
{
}

void CompanionsSignal::observe(std::function<void()> observer)
{
    assert(strand_.running_in_this_thread());
    observers_.push_back(std::move(observer));
}

void CompanionsSignal::announce()
{
    // The list is read on the strand that observe() requires, so it needs no lock.
    asio::post(strand_, [this] {
        for (const auto& observer : observers_)
            observer();
    });
}

} // namespace Ambrel::Dispatch
