#include "Ambrel/UI/Shell/UIWorker.hpp"

#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"

namespace Ambrel::UI {

UIWorker::UIWorker(asio::any_io_executor pool)
    : pool_(std::move(pool))
    , gate_(std::make_shared<GuiGate>(&context_))
{
}

UIWorker::~UIWorker()
{
    gate_->close();
}

bool UIWorker::isCurrent(const std::string& key, std::uint64_t generation) const
{
    const auto found = generations_.find(key);
    return found != generations_.end() && found->second == generation;
}

void UIWorker::logFailure(const std::string& key, std::exception_ptr failure)
{
    static const Platform::Logger log("ui");
    Platform::logFailure(log, "background work \"" + key + "\"")(failure);
}

} // namespace Ambrel::UI
