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

ModelActions::ModelActions()
    : gate_(std::make_shared<GuiGate>(&context_))
    , records_(true)
{
}

std::unique_ptr<ModelActions> ModelActions::recording()
{
    return std::unique_ptr<ModelActions>(new ModelActions());
}

ModelActions::~ModelActions()
{
    gate_->close();
}

void ModelActions::post(std::string what, std::function<void(App::AppModel&)> call)
{
    if (records_) {
        record(what, nullptr, [](std::any) {});
        return;
    }
    asio::post(model_->mainStrand(), [model = model_, what = std::move(what), call = std::move(call)] {
        try {
            call(*model);
        } catch (...) {
            errorOf(what, std::current_exception());
        }
    });
}

std::optional<std::string> ModelActions::errorOf(const std::string& what, std::exception_ptr failure)
{
    if (!failure)
        return std::nullopt;
    Platform::logFailure(log(), what)(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return App::AppModel::errorMessage(error);
    } catch (...) {
        return "Something went wrong.";
    }
}

void ModelActions::record(const std::string& what, QObject* receiver, std::function<void(std::any)> finish)
{
    recorded_.push_back(what);
    unfinished_.push_back({what, receiver, std::move(finish)});
}

bool ModelActions::completeRecorded(const std::string& what, std::any result)
{
    const auto found = std::find_if(
        unfinished_.begin(), unfinished_.end(), [&](const Recording& call) { return call.what == what; });
    if (found == unfinished_.end())
        return false;
    Recording call = std::move(*found);
    unfinished_.erase(found);
    if (call.receiver)
        call.finish(std::move(result));
    return true;
}

} // namespace Ambrel::UI
