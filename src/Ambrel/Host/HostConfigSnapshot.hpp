#pragma once

#include "Ambrel/Host/HostConfig.hpp"

#include <atomic>
#include <memory>

namespace Ambrel::Host {

// The host configuration as every thread reads it: one immutable value that the store replaces
// whole after each change, before anything is told of the change. A reader keeps the value it
// got for as long as it needs one consistent view.
class HostConfigSnapshot {
public:
    explicit HostConfigSnapshot(std::shared_ptr<const HostConfig> config)
        : config_(std::move(config))
    {
    }
    explicit HostConfigSnapshot(HostConfig config)
        : HostConfigSnapshot(std::make_shared<const HostConfig>(std::move(config)))
    {
    }
    HostConfigSnapshot(const HostConfigSnapshot&) = delete;
    HostConfigSnapshot& operator=(const HostConfigSnapshot&) = delete;

    std::shared_ptr<const HostConfig> get() const { return config_.load(); }
    void set(std::shared_ptr<const HostConfig> config) { config_.store(std::move(config)); }

private:
    std::atomic<std::shared_ptr<const HostConfig>> config_;
};

} // namespace Ambrel::Host
