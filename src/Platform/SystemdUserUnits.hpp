#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

// The user's own service manager, driven through `systemctl --user` (the first one on
// $PATH). Each call answers systemctl's exit status, or -1 when it could not run; its
// output is dropped. Never throws.
class SystemdUserUnits {
public:
    // Makes the unit file at `path` (outside the search path) known under its file name.
    static asio::awaitable<int> link(std::filesystem::path path);
    static asio::awaitable<int> start(std::string unit);
    static asio::awaitable<int> restart(std::string unit);
    static asio::awaitable<int> stop(std::string unit);
    // Also drops the link that link() made.
    static asio::awaitable<int> disable(std::string unit);

private:
    static asio::awaitable<int> run(std::vector<std::string> arguments);
};

} // namespace Platform
