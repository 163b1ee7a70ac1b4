#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Platform/Async.hpp"

#include <QObject>
#include <QPointer>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Ambrel::UI {

// How an action ended: its value, or the sentence the user sees.
template <typename R>
struct ActionResult {
    std::optional<R> value;
    std::optional<std::string> error;
};

template <>
struct ActionResult<void> {
    std::optional<std::string> error;
};

// Runs the windows' actions on the strands that own what they change and brings each result
// back to the GUI thread, where `onDone` runs only while its receiver lives. The GUI never
// waits: every call returns at once. Made and used on the GUI thread.
class ModelActions {
public:
    template <typename R>
    using Done = std::function<void(ActionResult<R>)>;

    explicit ModelActions(std::shared_ptr<App::AppModel> model);
    // Records each call instead of running it; tests finish them with `complete`.
    static std::unique_ptr<ModelActions> recording();
    ~ModelActions();
    ModelActions(const ModelActions&) = delete;
    ModelActions& operator=(const ModelActions&) = delete;

    // Runs `work` on the model's strand. A failure is logged under `what`, and its error is
    // AppModel::errorMessage of what was thrown. `R` is void or default-constructible; without
    // `onDone` the receiver may be null.
    template <typename R>
    void run(std::string what, QObject* receiver, std::function<asio::awaitable<R>(App::AppModel&)> work,
        Done<R> onDone = {})
    {
        if (recordsCalls(what, receiver, onDone))
            return;
        spawn<R>(model_->mainStrand(), std::move(what), receiver,
            [model = model_, work = std::move(work)]() { return work(*model); }, std::move(onDone));
    }

    // Runs `work` on an actor's strand (the session manager's, say), as `run` does.
    template <typename R>
    void runOn(const Platform::Strand& strand, std::string what, QObject* receiver,
        std::function<asio::awaitable<R>()> work, Done<R> onDone = {})
    {
        if (recordsCalls(what, receiver, onDone))
            return;
        spawn<R>(strand, std::move(what), receiver, std::move(work), std::move(onDone));
    }

    // A plain call on the model's strand, with no result; a failure is logged under `what`.
    void post(std::string what, std::function<void(App::AppModel&)> call);

    // Recording: the `what` of every call so far, in order.
    const std::vector<std::string>& recorded() const { return recorded_; }
    // Finishes the oldest unfinished recorded call of `what` with `result`, as a real
    // completion would. Returns false when none waits.
    template <typename R>
    bool complete(const std::string& what, ActionResult<R> result)
    {
        return completeRecorded(what, std::any(std::move(result)));
    }

private:
    struct Recording {
        std::string what;
        QPointer<QObject> receiver;
        std::function<void(std::any)> finish;
    };

    ModelActions();

    template <typename R>
    bool recordsCalls(const std::string& what, QObject* receiver, const Done<R>& onDone)
    {
        if (!records_)
            return false;
        record(what, receiver, [onDone](std::any result) {
            if (onDone)
                onDone(std::any_cast<ActionResult<R>>(std::move(result)));
        });
        return true;
    }

    template <typename R>
    void spawn(const Platform::Strand& strand, std::string what, QObject* receiver,
        std::function<asio::awaitable<R>()> work, Done<R> onDone)
    {
        auto deliver = [gate = gate_, receiver = QPointer<QObject>(receiver), onDone = std::move(onDone)](
                           ActionResult<R> result) mutable {
            if (!onDone)
                return;
            gate->post([receiver, onDone = std::move(onDone), result = std::move(result)]() mutable {
                if (receiver)
                    onDone(std::move(result));
            });
        };
        if constexpr (std::is_void_v<R>) {
            asio::co_spawn(strand, [work = std::move(work)]() -> asio::awaitable<void> { co_await work(); },
                [what = std::move(what), deliver = std::move(deliver)](std::exception_ptr failure) mutable {
                    deliver(ActionResult<void>{errorOf(what, failure)});
                });
        } else {
            asio::co_spawn(strand, [work = std::move(work)]() -> asio::awaitable<R> { co_return co_await work(); },
                [what = std::move(what), deliver = std::move(deliver)](std::exception_ptr failure, R value) mutable {
                    ActionResult<R> result;
                    result.error = errorOf(what, failure);
                    if (!result.error)
                        result.value = std::move(value);
                    deliver(std::move(result));
                });
        }
    }

    // The user's sentence for a failure, logged under `what`; none without one.
    static std::optional<std::string> errorOf(const std::string& what, std::exception_ptr failure);
    void record(const std::string& what, QObject* receiver, std::function<void(std::any)> finish);
    bool completeRecorded(const std::string& what, std::any result);

    std::shared_ptr<App::AppModel> model_;
    // The thread results come back to.
    QObject context_;
    std::shared_ptr<GuiGate> gate_;
    bool records_ = false;
    std::vector<std::string> recorded_;
    std::vector<Recording> unfinished_;
};

} // namespace Ambrel::UI
