#pragma once

#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "Foundation/Date.hpp"

#include <string>

namespace Ambrel::UI {

// The stand-in item of a prompt that its session has not confirmed yet.
struct PendingMessagePreviewModel {
    // A fresh identifier: "pending-" and an upper-case UUID, which marks a local placeholder.
    static std::string newItemId();

    // A user item of revision 0 and no turn: the input's text, each image as an attachment
    // "<id>-<position>" (named "Image" when it has no name, its size read from the base64
    // length), and the titles of its references. File mentions are not shown.
    static AmbrelProtocol::TimelineItem makeItem(
        const std::string& id, const AmbrelProtocol::PromptInput& input, Foundation::Date createdAt);
};

} // namespace Ambrel::UI
