#pragma once

#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/PushHint.hpp"
#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>

namespace AmbrelProtocol {

// A notification that a Proxy relays to a Client for display. The keys are "collapseID" and
// "threadID", spelled unlike the push hint's.
struct ProxyNotification {
    PushHint::Category category = PushHint::Category::Info;
    AlertContent alert;
    std::optional<std::string> collapseID;
    std::optional<std::string> threadID;
    bool operator==(const ProxyNotification&) const = default;
};

void mapping(Foundation::FieldIO& io, ProxyNotification& notification);

} // namespace AmbrelProtocol
