#pragma once

#include "Ambrel/App/AppModel.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Ambrel::App {

// How the services' outward callbacks reach the model, which is made after them. Holds the
// model weakly: once it is gone every callback does nothing and answers none. Safe from any
// thread; each callback continues on the model's main strand.
class AppModelLink {
public:
    void attach(const std::shared_ptr<AppModel>& model);
    std::shared_ptr<AppModel> model() const;

    // A frame for a device, through the model's hub; fails as the hub does.
    asio::awaitable<void> sendFrame(std::string deviceId, AmbrelProtocol::StreamFrame frame) const;
    asio::awaitable<void> streamStopped(std::string deviceId, std::uint32_t streamId, std::string reason) const;
    asio::awaitable<void> tunnelClosed(std::string deviceId, std::uint32_t tunnelId, std::optional<std::string> reason) const;
    asio::awaitable<std::optional<std::string>> fireScheduledTask(AmbrelProtocol::ScheduledTask task) const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<AppModel> model_;
};

// The application's long-lived services for `mode`, built in their fixed order over the
// standard files of the data root; nothing is started. Installs the process-wide session-group
// lookup. `pool` runs the services' work, `main` is the model's strand.
AppModelServices makeAppModelServices(asio::any_io_executor pool, Platform::Strand main, Host::ExecutionMode mode,
    std::shared_ptr<AppModelLink> link);

// The application model over those services, linked to them, with the host store's changes
// propagated as its last step.
std::shared_ptr<AppModel> makeAppModel(asio::any_io_executor pool, Platform::Strand main, Host::ExecutionMode mode);

} // namespace Ambrel::App
