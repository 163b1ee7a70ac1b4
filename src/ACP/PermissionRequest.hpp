#pragma once

#include "ACP/ToolCallFields.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/WireTable.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ACP {

enum class PermissionOptionKind { AllowOnce, AllowAlways, RejectOnce, RejectAlways };

std::string rawValue(PermissionOptionKind kind);
// Absent unless the text is one of the raw values exactly.
std::optional<PermissionOptionKind> permissionOptionKindFromRaw(std::string_view text);
// True for the two allow kinds.
bool isAllow(PermissionOptionKind kind);

struct PermissionOption {
    std::string optionId;
    std::string name;
    PermissionOptionKind kind = PermissionOptionKind::AllowOnce;
    bool operator==(const PermissionOption&) const = default;
};

// The params of "session/request_permission".
struct RequestPermissionRequest {
    std::string sessionId;
    ToolCallFields toolCall;
    std::vector<PermissionOption> options;
    bool operator==(const RequestPermissionRequest&) const = default;
};

// The client's answer: the chosen option's id, or cancelled when none was chosen.
struct RequestPermissionOutcome {
    std::optional<std::string> selectedOptionId;
    bool operator==(const RequestPermissionOutcome&) const = default;

    static RequestPermissionOutcome selected(std::string optionId) { return {std::move(optionId)}; }
    static RequestPermissionOutcome cancelled() { return {}; }

    // The whole result of the request: {"outcome": {"outcome": "selected", "optionId": id}}
    // or {"outcome": {"outcome": "cancelled"}}. The id is not checked against the offer.
    Foundation::JSONValue json() const;
};

// Reading throws DecodeError for a missing, null or mistyped member, an option kind outside
// the four raw values included.
Foundation::WireTableView<PermissionOptionKind> wireTable(PermissionOptionKind);
void mapping(Foundation::FieldIO& io, PermissionOption& option);
void mapping(Foundation::FieldIO& io, RequestPermissionRequest& request);

} // namespace ACP
