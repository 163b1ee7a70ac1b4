#pragma once

#include "Platform/Async.hpp"
#include "Platform/DesktopNotifier.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace Platform::Desktop {

// Shows notifications through the desktop's notification server, org.freedesktop.Notifications
// on the session bus. The connection lives on a strand of its own and is opened with the first
// notification; without a bus or a server, one line is logged and notifications go nowhere.
class FreedesktopNotifier final : public DesktopNotifier {
public:
    // Hands an activated notification's action to the thread that should run it.
    using Deliver = std::function<void(std::function<void()>)>;

    FreedesktopNotifier(asio::any_io_executor executor, Deliver deliver);
    // Closes the connection on its strand; actions arriving later run nothing.
    ~FreedesktopNotifier() override;
    FreedesktopNotifier(const FreedesktopNotifier&) = delete;
    FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

    // Posts the notification to the strand and returns. An empty icon stands for Ambrel's.
    void notify(DesktopNotification notification) override;

private:
    class Connection;
    std::shared_ptr<Connection> connection_;
};

} // namespace Platform::Desktop
