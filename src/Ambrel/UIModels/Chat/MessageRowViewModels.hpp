#pragma once

#include "Ambrel/UIModels/Settings/QuickStartPrompt.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "Foundation/Date.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// A reference label of a user message: the compact tag of the quick-start template whose "//"
// and title it equals exactly, else the text "@" + the label.
struct ReferenceChip {
    std::optional<QuickStartPrompt> prompt;
    std::string text;
    bool operator==(const ReferenceChip&) const = default;
};

ReferenceChip referenceChip(const std::string& label);

// Whether an item is the local stand-in of a prompt the session has not confirmed yet.
bool isPendingItem(const AmbrelProtocol::TimelineItem& item);

// The actions of a user message's hover row and context menu.
enum class MessageAction { Copy, Rewind, Edit };

// What a user message shows. Pending messages get neither rewind nor edit.
struct UserMessageRowViewModel {
    std::string text;
    // A bubble shows for any text that is not empty, blanks included.
    bool showsBubble = false;
    std::vector<ReferenceChip> chips;
    std::vector<AmbrelProtocol::Attachment> attachments;
    std::string timeText;
    // The action row, in order: copy, then rewind and edit when offered.
    std::vector<MessageAction> buttons;
    // The context menu, in order: edit, rewind, copy.
    std::vector<MessageAction> menu;

    static UserMessageRowViewModel make(const AmbrelProtocol::TimelineItem& item,
        const AmbrelProtocol::TimelineBody::User& message, bool canRewind, bool canEdit, Foundation::Date now);

    bool operator==(const UserMessageRowViewModel&) const = default;
};

// The tooltip of a hover button, which also names it; the menu item's text.
std::string tooltipText(MessageAction action);
std::string menuText(MessageAction action);

} // namespace Ambrel::UI
