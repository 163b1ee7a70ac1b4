/*
 * Turns a user message of the timeline into the chips, texts and action lists that its row shows.
 * The row builder resolves each reference label through the chip lookup and lets the item's id
 * limit the offered actions; separate lookups give an action its wording for the tooltip and for
 * the menu.
 */
#include "Ambrel/UIModels/Chat/MessageRowViewModels.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

namespace Ambrel::UI {

ReferenceChip referenceChip(const std::string& label)
{
    for (auto prompt : allQuickStartPrompts) {
        // The whole label must match, so "//" and a title followed by further words becomes an "@"
        // chip.
        if (label == "//" + title(prompt))
            return {prompt, label};
    }
    return {std::nullopt, "@" + label};
}

// PendingMessagePreviewModel::newItemId writes this prefix, so the two must change together.
bool isPendingItem(const AmbrelProtocol::TimelineItem& item) { return item.id.starts_with("pending-"); }

UserMessageRowViewModel UserMessageRowViewModel::make(const AmbrelProtocol::TimelineItem& item,
    const AmbrelProtocol::TimelineBody::User& message, bool canRewind, bool canEdit, Foundation::Date now)
{
    UserMessageRowViewModel model;
    model.text = message.text;
    model.showsBubble = !message.text.empty();
    for (const auto& label : message.references)
        model.chips.push_back(referenceChip(label));
    model.attachments = message.attachments;
    model.timeText = relativeTimeText(item.createdAt, now);
    const bool pending = isPendingItem(item);
    // A pending id overrides the caller's flags: for "pending-7" with both flags true, Copy is the
    // only button and the only menu entry.
    const bool rewind = canRewind && !pending;
    const bool edit = canEdit && !pending;
    model.buttons.push_back(MessageAction::Copy);
    if (rewind)
        model.buttons.push_back(MessageAction::Rewind);
    if (edit)
        model.buttons.push_back(MessageAction::Edit);
    if (edit)
        model.menu.push_back(MessageAction::Edit);
    if (rewind)
        model.menu.push_back(MessageAction::Rewind);
    model.menu.push_back(MessageAction::Copy);
    return model;
}

std::string tooltipText(MessageAction action)
{
    switch (action) {
    case MessageAction::Copy:
        return "Copy";
    case MessageAction::Rewind:
        return "Rewind to before this message";
    case MessageAction::Edit:
        return "Edit and send again";
    }
    // Reached only by a value outside the enumerators.
    return "Copy";
}

std::string menuText(MessageAction action)
{
    switch (action) {
    case MessageAction::Copy:
        return "Copy";
    case MessageAction::Rewind:
        return "Rewind to before this message";
    case MessageAction::Edit:
        return "Edit message";
    }
    return "Copy";
}

} // namespace Ambrel::UI
