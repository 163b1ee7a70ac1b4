#pragma once

#include "Ambrel/Screen/ScreenSource.hpp"
#include "Ambrel/Screen/SystemdRemoteDisplayEnvironment.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Ambrel::Screen {

// The displays and windows of the login's own desktop, plus the managed display as one more
// display while it is ready, under its published identifier. When the login has no desktop
// the managed display is all there is.
class ManagedDisplayScreenSource : public ScreenSource {
public:
    // Called on any thread.
    using Provider = std::function<std::optional<ManagedXDisplay>()>;

    ManagedDisplayScreenSource(std::shared_ptr<ScreenSource> session, Provider managedDisplay);

    Content content(bool onScreenOnly) override;
    Platform::Image picture(const AmbrelProtocol::ScreenTarget& target) override;
    std::unique_ptr<Capture> startCapture(const AmbrelProtocol::ScreenTarget& target, std::int64_t fps,
        SampleHandler onSample, StopHandler onStop) override;

private:
    struct Managed {
        ManagedXDisplay display;
        std::shared_ptr<ScreenSource> source;
        // The monitor that stands for the whole managed display in its own source.
        std::uint32_t monitorID = 0;
        double width = 0;
        double height = 0;
    };

    // The source of the managed display while it is ready, opened again when it changed.
    std::optional<Managed> managed();
    // The managed display's own target when `target` names it.
    std::optional<std::pair<std::shared_ptr<ScreenSource>, AmbrelProtocol::ScreenTarget>> managedTarget(
        const AmbrelProtocol::ScreenTarget& target);

    std::shared_ptr<ScreenSource> session_;
    Provider provider_;
    std::mutex mutex_;
    std::optional<Managed> managed_;
};

} // namespace Ambrel::Screen
