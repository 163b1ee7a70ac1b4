#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Platform/Async.hpp"

#include <QObject>
#include <QPointer>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <any>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Ambrel::UI {

// How an action ended: its value, or the sentence the user sees. A cancelled action has
// neither, whatever its work did after the cancellation.
template <typename R>
struct ActionResult {
    std::optional<R> value;
    std::optional<std::string> error;
    bool cancelled = false;
};

template <>
struct ActionResult<void> {
    std::optional<std::string> error;
    bool cancelled = false;
};

// One running action, to stop it. Copies share the action; an empty handle stands for none.
class ActionHandle {
public:
    ActionHandle() = default;

    // Any thread: emits the cancellation signal bound to the action's work on its strand, so
    // that the work's next wait ends with operation_aborted. The result then reads cancelled.
    // Does nothing once the action has ended or on an empty handle.
    void cancel() const
    {
        if (state_ && !state_->cancelled.exchange(true) && state_->requestStop)
            state_->requestStop();
    }
    bool isCancelled() const { return state_ && state_->cancelled; }

private:
    friend class ModelActions;
    struct State {
        std::atomic<bool> cancelled{false};
        std::function<void()> requestStop;
    };
    std::shared_ptr<State> state_;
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
    // `onDone` the receiver may be null. The handle cancels the work; callers that never
    // cancel may drop it.
    template <typename R>
    ActionHandle run(std::string what, QObject* receiver, std::function<asio::awaitable<R>(App::AppModel&)> work,
        Done<R> onDone = {})
    {
        if (records_)
            return recordCall<R>(what, receiver, std::move(onDone));
        return spawn<R>(model_->mainStrand(), std::move(what), receiver,
            [model = model_, work = std::move(work)]() { return work(*model); }, std::move(onDone));
    }

    // Runs `work` on an actor's strand (the session manager's, say), as `run` does.
    template <typename R>
    ActionHandle runOn(const Platform::Strand& strand, std::string what, QObject* receiver,
        std::function<asio::awaitable<R>()> work, Done<R> onDone = {})
    {
        if (records_)
            return recordCall<R>(what, receiver, std::move(onDone));
        return spawn<R>(strand, std::move(what), receiver, std::move(work), std::move(onDone));
    }

    // A plain call on the model's strand, with no result; a failure is logged under `what`.
    void post(std::string what, std::function<void(App::AppModel&)> call);

    // Recording: the `what` of every call so far, in order.
    const std::vector<std::string>& recorded() const { return recorded_; }
    // Recording: the `what` of every call whose handle was cancelled, in the order of the calls.
    std::vector<std::string> cancelled() const;
    // Finishes the oldest unfinished recorded call of `what` with `result`, as a real
    // completion would (a cancelled call reads cancelled). Returns false when none waits.
    template <typename R>
    bool complete(const std::string& what, ActionResult<R> result)
    {
        return completeRecorded(what, std::any(std::move(result)));
    }

private:
    struct Recording {
        std::string what;
        QPointer<QObject> receiver;
        std::function<void(std::any, bool cancelled)> finish;
        std::shared_ptr<ActionHandle::State> handle;
    };

    ModelActions();

    template <typename R>
    static ActionResult<R> cancelledResult()
    {
        ActionResult<R> result;
        result.cancelled = true;
        return result;
    }

    template <typename R>
    ActionHandle recordCall(const std::string& what, QObject* receiver, Done<R> onDone)
    {
        return record(what, receiver, [onDone = std::move(onDone)](std::any result, bool cancelled) {
            if (!onDone)
                return;
            auto finished = std::any_cast<ActionResult<R>>(std::move(result));
            if (cancelled)
                finished = cancelledResult<R>();
            onDone(std::move(finished));
        });
    }

    template <typename R>
    ActionHandle spawn(const Platform::Strand& strand, std::string what, QObject* receiver,
        std::function<asio::awaitable<R>()> work, Done<R> onDone)
    {
        ActionHandle handle;
        handle.state_ = std::make_shared<ActionHandle::State>();
        // The signal is emitted and its slot cleared only on the strand.
        auto signal = std::make_shared<asio::cancellation_signal>();
        handle.state_->requestStop = [strand, signal] {
            asio::post(strand, [signal] { emitCancellation(*signal); });
        };
        auto deliver = [gate = gate_, receiver = QPointer<QObject>(receiver), onDone = std::move(onDone),
                           state = handle.state_](ActionResult<R> result) mutable {
            if (state->cancelled)
                result = cancelledResult<R>();
            if (!onDone)
                return;
            gate->post([receiver, onDone = std::move(onDone), result = std::move(result)]() mutable {
                if (receiver)
                    onDone(std::move(result));
            });
        };
        auto state = handle.state_;
        if constexpr (std::is_void_v<R>) {
            asio::co_spawn(strand, [work = std::move(work)]() -> asio::awaitable<void> { co_await work(); },
                asio::bind_cancellation_slot(signal->slot(),
                    [what = std::move(what), deliver = std::move(deliver), signal, state](
                        std::exception_ptr failure) mutable {
                        deliver(ActionResult<void>{errorOf(what, failure, *state)});
                    }));
        } else {
            asio::co_spawn(strand, [work = std::move(work)]() -> asio::awaitable<R> { co_return co_await work(); },
                asio::bind_cancellation_slot(signal->slot(),
                    [what = std::move(what), deliver = std::move(deliver), signal, state](
                        std::exception_ptr failure, R value) mutable {
                        ActionResult<R> result;
                        result.error = errorOf(what, failure, *state);
                        if (!result.error)
                            result.value = std::move(value);
                        deliver(std::move(result));
                    }));
        }
        return handle;
    }

    // Strand of the signal's slot only.
    static void emitCancellation(asio::cancellation_signal& signal);
    // The user's sentence for a failure, logged under `what`; none without one. The end of a
    // cancelled action is no failure and is not logged.
    static std::optional<std::string> errorOf(const std::string& what, std::exception_ptr failure,
        const ActionHandle::State& state);
    static std::optional<std::string> errorOf(const std::string& what, std::exception_ptr failure);
    ActionHandle record(const std::string& what, QObject* receiver, std::function<void(std::any, bool)> finish);
    bool completeRecorded(const std::string& what, std::any result);

    std::shared_ptr<App::AppModel> model_;
    // The thread results come back to.
    QObject context_;
    std::shared_ptr<GuiGate> gate_;
    bool records_ = false;
    std::vector<std::string> recorded_;
    std::vector<std::pair<std::string, std::shared_ptr<ActionHandle::State>>> calls_;
    std::vector<Recording> unfinished_;
};

} // namespace Ambrel::UI
