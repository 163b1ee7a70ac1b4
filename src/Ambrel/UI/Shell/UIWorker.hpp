#pragma once

#include "Ambrel/UIModels/Shell/KeyedWorkPool.hpp"
#include "Platform/Async.hpp"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace Ambrel::UI {

// Runs the windows' slow work (decoding, thumbnails, file reads, walks, git) off the GUI thread
// on a small pool of its own, so that slow disks or stuck files never take the model's threads,
// and brings back only the newest result per key (see KeyedWorkPool). Made and used on the GUI
// thread; its destruction drops the runs not yet started and waits for those under way.
class UIWorker {
public:
    static constexpr std::size_t defaultThreads = 2;

    explicit UIWorker(std::size_t threads = defaultThreads);
    UIWorker(const UIWorker&) = delete;
    UIWorker& operator=(const UIWorker&) = delete;

    // Runs `work` on the pool; `onDone` gets its result on the GUI thread while `receiver` lives
    // and no later run under `key` has started. A failure of `work` is logged and delivers
    // nothing. A key is forgotten once its newest run has ended.
    template <typename R>
    void run(QObject* receiver, std::string key, std::function<R()> work, std::function<void(R)> onDone)
    {
        pool_.run<R>(std::move(key), std::move(work), [receiver = QPointer<QObject>(receiver), onDone = std::move(onDone)](R result) {
            if (receiver)
                onDone(std::move(result));
        });
    }

    // The pool, for work that brings its result back by other means.
    asio::any_io_executor executor() { return pool_.executor(); }
    // How many keys have a run under way.
    std::size_t pendingKeys() const { return pool_.pendingKeys(); }

    // The bytes of the regular file `file` when it holds at most `maxBytes`: anything else (a
    // FIFO, a socket, a device, a folder, a larger file, a link as the last component) reads
    // as absent, and nothing waits for a writer.
    static std::optional<QByteArray> readRegularFile(const std::filesystem::path& file, std::int64_t maxBytes);

private:
    // The thread results come back to; Qt drops what was queued for it when it goes, after the pool.
    QObject context_;
    KeyedWorkPool pool_;
};

} // namespace Ambrel::UI
