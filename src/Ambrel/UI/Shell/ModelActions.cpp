/*
 * Holds the parts of the action runner that need no template: plain posts, error sentences and the
 * recording mode. When running, calls go to the model's strand and failures are logged and turned
 * into a sentence for the user. When recording, nothing runs; each call is stored until
 * completeRecorded finishes it.
 */
#include "Ambrel/UI/Shell/ModelActions.hpp"

#include "Platform/Logger.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace Ambrel::UI {

namespace {

const Platform::Logger& log()
{
    static const Platform::Logger logger("ui");
    return logger;
}

} // namespace

ModelActions::ModelActions(std::shared_ptr<App::AppModel> model)
    : model_(std::move(model))
    , gate_(std::make_shared<GuiGate>(&context_))
{
}

// model_ stays null here, so every entry point must test records_ before it touches the model.
ModelActions::ModelActions()
    : gate_(std::make_shared<GuiGate>(&context_))
    , records_(true)
{
}

std::unique_ptr<ModelActions> ModelActions::recording()
{
    return std::unique_ptr<ModelActions>(new ModelActions());
}

// Running work is not stopped; it shares the model and the gate, and its results are dropped from
// here on.
ModelActions::~ModelActions()
{
    gate_->close();
}

void ModelActions::post(std::string what, std::function<void(App::AppModel&)> call)
{
    if (records_) {
        record(what, nullptr, [](std::any, bool) {});
        return;
    }
    // The shared model stays alive until the call has run. Everything thrown is caught, as it
    // would otherwise escape into the thread that runs the strand; the sentence is discarded
    // because nobody waits for it.
    asio::post(model_->mainStrand(), [model = model_, what = std::move(what), call = std::move(call)] {
        try {
            call(*model);
        } catch (...) {
            errorOf(what, std::current_exception());
        }
    });
}

// Qt's `emit` keyword would swallow the signal's member of that name.
#pragma push_macro("emit")
#undef emit
void ModelActions::emitCancellation(asio::cancellation_signal& signal)
{
    signal.emit(asio::cancellation_type::all);
}
#pragma pop_macro("emit")

// The flag comes first because a cancelled wait usually ends by throwing, which would otherwise be
// logged and shown as an error.
std::optional<std::string> ModelActions::errorOf(const std::string& what, std::exception_ptr failure,
    const ActionHandle::State& state)
{
    if (state.cancelled)
        return std::nullopt;
    return errorOf(what, failure);
}

std::optional<std::string> ModelActions::errorOf(const std::string& what, std::exception_ptr failure)
{
    if (!failure)
        return std::nullopt;
    Platform::logFailure(log(), what)(failure);
    // Rethrown to learn its type: a std::exception gets its own message, anything else the generic
    // one.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return App::AppModel::errorMessage(error);
    } catch (...) {
        return std::string(App::AppModel::genericFailure);
    }
}

ActionHandle ModelActions::record(const std::string& what, QObject* receiver,
    std::function<void(std::any, bool)> finish)
{
    // A recorded handle has no requestStop, so cancelling it only sets the flag. Both lists share
    // that state: calls_ keeps every call for cancelled(), while unfinished_ shrinks as calls
    // complete.
    ActionHandle handle;
    handle.state_ = std::make_shared<ActionHandle::State>();
    recorded_.push_back(what);
    calls_.push_back({what, handle.state_});
    unfinished_.push_back({what, receiver, std::move(finish), handle.state_});
    return handle;
}

std::vector<std::string> ModelActions::cancelled() const
{
    std::vector<std::string> whats;
    for (const auto& [what, handle] : calls_)
        if (handle->cancelled)
            whats.push_back(what);
    return whats;
}

bool ModelActions::completeRecorded(const std::string& what, std::any result)
{
    const auto found = std::find_if(
        unfinished_.begin(), unfinished_.end(), [&](const Recording& call) { return call.what == what; });
    if (found == unfinished_.end())
        return false;
    // Taken out of the list before it is finished, because `finish` may record another call and so
    // move the list's elements. With "a", "b", "a" waiting, completing "a" leaves "b", "a".
    Recording call = std::move(*found);
    unfinished_.erase(found);
    // The receiver reads null once it is destroyed, or when none was given. `finish` is then
    // skipped, yet the call still counts as completed.
    if (call.receiver)
        call.finish(std::move(result), call.handle->cancelled);
    return true;
}

} // namespace Ambrel::UI
