#pragma once

#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Platform/Async.hpp"

#include <QObject>
#include <QPointer>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Ambrel::UI {

// Runs the windows' slow work (decoding, thumbnails, file reads, git) off the GUI thread and
// brings back only the newest result per key: a run under a key makes every earlier run under
// it stale, and a stale result is dropped. Made and used on the GUI thread.
class UIWorker {
public:
    // Work runs on strands of `pool`, never on the GUI thread.
    explicit UIWorker(asio::any_io_executor pool);
    ~UIWorker();
    UIWorker(const UIWorker&) = delete;
    UIWorker& operator=(const UIWorker&) = delete;

    // Runs `work` on the pool; `onDone` gets its result on the GUI thread while `receiver` lives
    // and no later run under `key` has started. A failure of `work` is logged and delivers
    // nothing.
    template <typename R>
    void run(QObject* receiver, std::string key, std::function<R()> work, std::function<void(R)> onDone)
    {
        const std::uint64_t generation = ++generations_[key];
        auto land = [this, receiver = QPointer<QObject>(receiver), key, generation, onDone = std::move(onDone)](
                        R result) mutable {
            if (receiver && isCurrent(key, generation))
                onDone(std::move(result));
        };
        asio::post(asio::make_strand(pool_),
            [gate = gate_, key = std::move(key), work = std::move(work), land = std::move(land)]() mutable {
                try {
                    gate->post([land = std::move(land), result = work()]() mutable { land(std::move(result)); });
                } catch (...) {
                    logFailure(key, std::current_exception());
                }
            });
    }

private:
    bool isCurrent(const std::string& key, std::uint64_t generation) const;
    static void logFailure(const std::string& key, std::exception_ptr failure);

    asio::any_io_executor pool_;
    // The thread results come back to.
    QObject context_;
    std::shared_ptr<GuiGate> gate_;
    std::map<std::string, std::uint64_t> generations_;
};

} // namespace Ambrel::UI
