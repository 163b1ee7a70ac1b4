#pragma once

#include "Platform/DesktopNotifier.hpp"

#include <functional>
#include <string>

namespace Ambrel::UI {

// Tells the user that a device signed in to the account and connected, so that a pairing
// they did not make is noticed. The notifier escapes the body; `onDefault` runs when the
// notice is clicked.
void postNewDeviceNotification(
    Platform::DesktopNotifier& notifier, const std::string& deviceName, std::function<void()> onDefault);

} // namespace Ambrel::UI
