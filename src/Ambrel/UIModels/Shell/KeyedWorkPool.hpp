#pragma once

#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace Ambrel::UI {

// Slow work on a small pool of its own, whose newest result per key comes back to one thread,
// the owner's: a run under a key makes every earlier run under it stale, and a stale result is
// dropped. Made, used and destroyed on the owner's thread. `deliver` is called on the pool's
// threads and must queue its call for the owner's thread. Destruction drops the runs not yet
// started, waits for those under way and delivers nothing more; a delivery queued before it
// and run after it finds the pool gone and does nothing.
class KeyedWorkPool {
public:
    using Deliver = std::function<void(std::function<void()>)>;

    KeyedWorkPool(std::size_t threads, Deliver deliver)
        : pool_(threads)
        , gate_(std::make_shared<Gate>(std::move(deliver), this))
    {
    }

    ~KeyedWorkPool()
    {
        {
            std::lock_guard lock(gate_->mutex);
            gate_->pool = nullptr;
        }
        pool_.stop();
        pool_.join();
    }

    KeyedWorkPool(const KeyedWorkPool&) = delete;
    KeyedWorkPool& operator=(const KeyedWorkPool&) = delete;

    // Runs `work` on the pool; `onDone` gets its result on the owner's thread unless a later
    // run under `key` started meanwhile. A failure of `work` is logged and delivers nothing. A
    // key is forgotten once its newest run has ended.
    template <typename R>
    void run(std::string key, std::function<R()> work, std::function<void(R)> onDone)
    {
        const std::uint64_t generation = ++generation_;
        generations_[key] = generation;
        auto land = [gate = gate_, key, generation, onDone = std::move(onDone)](std::optional<R> result) mutable {
            // The owner's thread, which alone clears `pool`: no lock needed to read it.
            if (!gate->pool || !gate->pool->finish(key, generation) || !result)
                return;
            onDone(std::move(*result));
        };
        asio::post(pool_, [gate = gate_, key = std::move(key), work = std::move(work), land = std::move(land)]() mutable {
            std::optional<R> result;
            try {
                result.emplace(work());
            } catch (...) {
                logFailure(key, std::current_exception());
            }
            std::lock_guard lock(gate->mutex);
            if (gate->pool)
                gate->deliver([land = std::move(land), result = std::move(result)]() mutable { land(std::move(result)); });
        });
    }

    // The pool, for work that brings its result back by other means.
    asio::any_io_executor executor() { return pool_.get_executor(); }
    // How many keys have a run under way.
    std::size_t pendingKeys() const { return generations_.size(); }

private:
    // Shared with the work in flight, which may outlive the pool.
    struct Gate {
        Gate(Deliver deliverTo, KeyedWorkPool* owner)
            : deliver(std::move(deliverTo))
            , pool(owner)
        {
        }
        std::mutex mutex;
        Deliver deliver;
        KeyedWorkPool* pool;
    };

    // Whether the run is still the newest of its key; its key is forgotten then.
    bool finish(const std::string& key, std::uint64_t generation)
    {
        const auto found = generations_.find(key);
        if (found == generations_.end() || found->second != generation)
            return false;
        generations_.erase(found);
        return true;
    }

    static void logFailure(const std::string& key, std::exception_ptr failure)
    {
        static const Platform::Logger log("ui");
        Platform::logFailure(log, "background work \"" + key + "\"")(failure);
    }

    asio::thread_pool pool_;
    std::shared_ptr<Gate> gate_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::uint64_t> generations_;
};

} // namespace Ambrel::UI
