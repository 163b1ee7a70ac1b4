#pragma once

#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <string>

namespace TestSupport {

// Which of the desktop's buses a private bus stands in for.
enum class BusRole { System, Session };

// A message bus of the test's own that starts no service by itself, standing in for the system
// or session bus of this process and the children it starts while the object lives.
class PrivateBus {
public:
    explicit PrivateBus(BusRole role)
        : daemon_(Platform::ChildProcessOptions{"/usr/bin/dbus-daemon",
              {"--config-file=" + fixturePath("dbus/private-bus.conf").string(), "--nofork", "--print-address=1"},
              std::nullopt, std::nullopt, Platform::ChildStream::Null, Platform::ChildStream::Pipe,
              Platform::ChildStream::Null})
        , address_(readUntil(daemon_.output().get(), "\n"))
        , environment_(role == BusRole::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address_)
    {
    }

    const std::string& address() const { return address_; }

private:
    Platform::ChildProcess daemon_;
    std::string address_;
    ScopedEnvironment environment_;
};

} // namespace TestSupport
