#pragma once

#include <functional>
#include <string>

namespace Platform {

// One notification of the desktop. The body is plain text; the notifier escapes it.
struct DesktopNotification {
    std::string title;
    std::string body;
    std::string icon;
    // Runs when the user activates the notification, on the thread its notifier delivers to.
    std::function<void()> onDefault;
};

// Shows notifications on the desktop.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Hands the notification over and returns at once; callable from any thread.
    virtual void notify(DesktopNotification notification) = 0;
};

} // namespace Platform
