#pragma once

#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/PushHint.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Ambrel::Sessions {

// One change of a session on its way to devices. Only in memory: the application model turns
// each value into host events.
struct SessionOutput {
    // Timeline operations of one session, in the order they apply.
    struct Ops {
        std::string sessionId;
        std::string projectId;
        std::vector<AmbrelProtocol::TimelineOp> ops;
        bool operator==(const Ops&) const = default;
    };
    // The session's summary changed.
    struct Changed {
        std::string sessionId;
        bool operator==(const Changed&) const = default;
    };
    // A decision started waiting for the user; the category is approval or question.
    struct Decision {
        std::string sessionId;
        std::string projectId;
        AmbrelProtocol::AlertContent alert;
        AmbrelProtocol::PushHint::Category category = AmbrelProtocol::PushHint::Category::Approval;
        bool operator==(const Decision&) const = default;
    };
    // A turn ended.
    struct Finished {
        std::string sessionId;
        std::string projectId;
        AmbrelProtocol::AlertContent alert;
        bool operator==(const Finished&) const = default;
    };

    // The session's timeline operations after the revision were too many to keep: the items
    // changed since then, as they are now, stand for them.
    struct Resync {
        std::string sessionId;
        std::string projectId;
        std::int64_t afterRev = 0;
        bool operator==(const Resync&) const = default;
    };

    std::variant<Ops, Changed, Decision, Finished, Resync> value;
    bool operator==(const SessionOutput&) const = default;

    const std::string& sessionId() const
    {
        return std::visit([](const auto& case_) -> const std::string& { return case_.sessionId; }, value);
    }
};

} // namespace Ambrel::Sessions
