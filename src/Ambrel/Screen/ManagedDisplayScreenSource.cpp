/*
 * Merges the managed X display into the login session's own screen listing and routes picture and
 * capture requests to whichever source owns the target. managed() asks the provider on each call
 * and keeps one opened X11 source in managed_, under mutex_, until the published display changes
 * or goes away. content() lists that source as one extra display under its published identifier,
 * and managedTarget() turns this identifier back into the monitor's own before picture() and
 * startCapture() pass the request on.
 */
#include "Ambrel/Screen/ManagedDisplayScreenSource.hpp"

#include "Ambrel/Screen/X11ScreenSource.hpp"
#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Logger.hpp"

namespace Ambrel::Screen {

namespace {

const Platform::Logger& managedSourceLog()
{
    static const Platform::Logger logger("screen");
    return logger;
}

} // namespace

ManagedDisplayScreenSource::ManagedDisplayScreenSource(std::shared_ptr<ScreenSource> session, Provider managedDisplay)
    : session_(std::move(session))
    , provider_(std::move(managedDisplay))
{
}

std::optional<ManagedDisplayScreenSource::Managed> ManagedDisplayScreenSource::managed()
{
    // The provider runs before the lock is taken, so a slow answer does not hold up callers
    // waiting for mutex_.
    auto display = provider_();
    std::lock_guard lock(mutex_);
    if (!display) {
        managed_.reset();
        return std::nullopt;
    }
    if (managed_ && managed_->display == *display)
        return managed_;
    // Dropped before opening: when open() or the monitor check throws, the cache stays empty and
    // the next call tries again. The lock is held meanwhile, so concurrent callers share one
    // opened source.
    managed_.reset();
    auto x11 = Platform::Desktop::X11Display::open(display->name, display->cookie);
    const auto monitors = x11->monitors();
    if (monitors.empty())
        throw std::runtime_error("The managed display has no monitor");
    const auto& monitor = monitors.front();
    managed_ = Managed{*display, std::make_shared<X11ScreenSource>(std::move(x11)), monitor.id,
        static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
    return managed_;
}

ScreenSource::Content ManagedDisplayScreenSource::content(bool onScreenOnly)
{
    std::optional<Managed> managed;
    try {
        managed = this->managed();
    } catch (const std::exception& error) {
        managedSourceLog().info(std::string("The managed display cannot be read: ") + error.what());
    }
    Content content;
    try {
        content = session_->content(onScreenOnly);
    } catch (const std::exception&) {
        // A host without a desktop of its own still shows the managed one.
        if (!managed)
            throw;
    }
    if (!managed)
        return content;
    content.displays.push_back(Display{managed->display.displayID, managed->width, managed->height});
    return content;
}

std::optional<std::pair<std::shared_ptr<ScreenSource>, AmbrelProtocol::ScreenTarget>>
ManagedDisplayScreenSource::managedTarget(const AmbrelProtocol::ScreenTarget& target)
{
    if (target.kind != AmbrelProtocol::ScreenTarget::Kind::Display)
        return std::nullopt;
    const auto managed = this->managed();
    if (!managed || managed->display.displayID != target.id)
        return std::nullopt;
    // The shared pointer keeps the source alive during the caller's request even when another
    // thread replaces managed_ meanwhile.
    return std::make_pair(managed->source, AmbrelProtocol::ScreenTarget::display(managed->monitorID));
}

Platform::Image ManagedDisplayScreenSource::picture(const AmbrelProtocol::ScreenTarget& target)
{
    if (auto managed = managedTarget(target))
        return managed->first->picture(managed->second);
    return session_->picture(target);
}

std::unique_ptr<ScreenSource::Capture> ManagedDisplayScreenSource::startCapture(
    const AmbrelProtocol::ScreenTarget& target, std::int64_t fps, SampleHandler onSample, StopHandler onStop)
{
    if (auto managed = managedTarget(target))
        return managed->first->startCapture(managed->second, fps, std::move(onSample), std::move(onStop));
    return session_->startCapture(target, fps, std::move(onSample), std::move(onStop));
}

} // namespace Ambrel::Screen
