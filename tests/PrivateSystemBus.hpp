#pragma once

#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <string>

namespace TestSupport {

// A message bus of the test's own, standing in as the system bus for this process and the
// children it starts while the object lives.
class PrivateSystemBus {
public:
    PrivateSystemBus()
        : daemon_(Platform::ChildProcessOptions{"/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"},
              std::nullopt, std::nullopt, Platform::ChildStream::Null, Platform::ChildStream::Pipe,
              Platform::ChildStream::Null})
        , address_(readUntil(daemon_.output().get(), "\n"))
        , environment_("DBUS_SYSTEM_BUS_ADDRESS", address_)
    {
    }

    const std::string& address() const { return address_; }

private:
    Platform::ChildProcess daemon_;
    std::string address_;
    ScopedEnvironment environment_;
};

} // namespace TestSupport
