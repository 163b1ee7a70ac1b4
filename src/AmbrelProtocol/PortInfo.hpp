#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// One TCP port on which a process of the host listens.
struct PortInfo {
    std::int64_t port = 0;
    // The listening process's command name as the open-files lister reports it.
    std::string process;
    std::int64_t pid = 0;
    // A short name of the framework or runtime that serves the port.
    std::optional<std::string> label;
    // True when any HTTP response came back from the host's probe.
    bool isHTTP = false;

    std::int64_t id() const { return port; }
    bool operator==(const PortInfo&) const = default;

    // The label for a process: a known runtime named by the process, else the probe's
    // "X-Powered-By" header, else its "Server" header, cut to 24 characters and "…".
    // Absent when none of them gives one.
    static std::optional<std::string> labelFor(std::string_view process,
        const std::optional<std::string>& poweredByHeader, const std::optional<std::string>& serverHeader);
};

void mapping(Foundation::FieldIO& io, PortInfo& port);

} // namespace AmbrelProtocol
