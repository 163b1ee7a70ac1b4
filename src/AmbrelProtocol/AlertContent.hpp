#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace AmbrelProtocol {

// What a push alert shows, and for an open decision what answering it from the alert sends.
struct AlertContent {
    std::string title;
    std::string body;
    std::optional<std::string> sessionId;
    // The permission request or question that the alert asks about.
    std::optional<std::string> approvalId;
    // The first allow-once and reject-once options of a permission request.
    std::optional<std::string> allowOptionId;
    std::optional<std::string> rejectOptionId;

    bool operator==(const AlertContent&) const = default;

    // How many user-perceived characters of a decision's text, and of the error of a failed
    // turn, an alert shows before "…" (see UnicodeText::abbreviated).
    static constexpr std::size_t decisionTextCharacters = 160;
    static constexpr std::size_t failureTextCharacters = 140;
};

void mapping(Foundation::FieldIO& io, AlertContent& alert);

} // namespace AmbrelProtocol
