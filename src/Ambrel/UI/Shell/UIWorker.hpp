#pragma once

#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Platform/Async.hpp"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Ambrel::UI {

// Runs the windows' slow work (decoding, thumbnails, file reads, walks, git) off the GUI thread
// on a small pool of its own, so that slow disks or stuck files never take the model's threads,
// and brings back only the newest result per key: a run under a key makes every earlier run
// under it stale, and a stale result is dropped. Made and used on the GUI thread; its
// destruction drops the runs not yet started and waits for those under way.
class UIWorker {
public:
    static constexpr std::size_t defaultThreads = 2;

    explicit UIWorker(std::size_t threads = defaultThreads);
    ~UIWorker();
    UIWorker(const UIWorker&) = delete;
    UIWorker& operator=(const UIWorker&) = delete;

    // Runs `work` on the pool; `onDone` gets its result on the GUI thread while `receiver` lives
    // and no later run under `key` has started. A failure of `work` is logged and delivers
    // nothing. A key is forgotten once its newest run has ended.
    template <typename R>
    void run(QObject* receiver, std::string key, std::function<R()> work, std::function<void(R)> onDone)
    {
        const std::uint64_t generation = ++generation_;
        generations_[key] = generation;
        auto land = [this, receiver = QPointer<QObject>(receiver), key, generation, onDone = std::move(onDone)](
                        std::optional<R> result) mutable {
            if (!finish(key, generation))
                return;
            if (receiver && result)
                onDone(std::move(*result));
        };
        asio::post(pool_, [gate = gate_, key = std::move(key), work = std::move(work), land = std::move(land)]() mutable {
            std::optional<R> result;
            try {
                result.emplace(work());
            } catch (...) {
                logFailure(key, std::current_exception());
            }
            gate->post([land = std::move(land), result = std::move(result)]() mutable { land(std::move(result)); });
        });
    }

    // The pool, for work that brings its result back by other means.
    asio::any_io_executor executor() { return pool_.get_executor(); }
    // How many keys have a run under way.
    std::size_t pendingKeys() const { return generations_.size(); }

    // The bytes of the regular file `file` when it holds at most `maxBytes`: anything else (a
    // FIFO, a socket, a device, a folder, a larger file, a link as the last component) reads
    // as absent, and nothing waits for a writer.
    static std::optional<QByteArray> readRegularFile(const std::filesystem::path& file, std::int64_t maxBytes);

private:
    // Whether the run is still the newest of its key; its key is forgotten then.
    bool finish(const std::string& key, std::uint64_t generation);
    static void logFailure(const std::string& key, std::exception_ptr failure);

    asio::thread_pool pool_;
    // The thread results come back to.
    QObject context_;
    std::shared_ptr<GuiGate> gate_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::uint64_t> generations_;
};

} // namespace Ambrel::UI
