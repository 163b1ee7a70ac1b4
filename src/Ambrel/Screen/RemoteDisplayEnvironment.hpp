#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Ambrel::Screen {

// The virtual display a host keeps for remote viewers when it has no usable screen of its
// own. Every member runs on `strand()`.
class RemoteDisplayEnvironment {
public:
    virtual ~RemoteDisplayEnvironment() = default;

    virtual const Platform::Strand& strand() const = 0;

    // Whether the user wants the virtual display.
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // The virtual display's identifier while it exists.
    virtual std::optional<std::uint32_t> displayID() const = 0;
    // Brings the display up when it is enabled and needed; `force` starts it whenever it is
    // not ready, even beside a display of the login's own. Failures are kept in `status()`,
    // never thrown.
    virtual asio::awaitable<void> refresh(bool force) = 0;
    // Whether the display exists and shows a desktop.
    virtual bool isReady() const = 0;
    // A sentence for the settings screen.
    virtual std::string status() const = 0;
    // Called on the strand after every change of status().
    virtual void addStatusObserver(std::function<void()> observer) = 0;
};

} // namespace Ambrel::Screen
