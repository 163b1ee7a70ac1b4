/*
 * Builds the timeline item that shows a prompt locally, under an id whose prefix isPendingItem
 * recognises.
 */
#include "Ambrel/UIModels/Chat/PendingMessagePreviewModel.hpp"

#include "Foundation/UUIDText.hpp"

#include <cstdint>

namespace Ambrel::UI {

std::string PendingMessagePreviewModel::newItemId()
{
    return "pending-" + Foundation::newUpperCaseUUIDText();
}

AmbrelProtocol::TimelineItem PendingMessagePreviewModel::makeItem(
    const std::string& id, const AmbrelProtocol::PromptInput& input, Foundation::Date createdAt)
{
    AmbrelProtocol::TimelineBody::User message{input.text, {}, {}};
    for (std::size_t position = 0; position < input.images.size(); ++position) {
        const auto& image = input.images[position];
        AmbrelProtocol::Attachment attachment;
        // The position keeps the ids apart when images share a name: the first two end in "-0" and
        // "-1".
        attachment.id = id + "-" + std::to_string(position);
        attachment.name = image.name.value_or("Image");
        attachment.mimeType = image.mimeType;
        // Four base64 characters carry three bytes, so 400 characters give 300. Padding is counted
        // too, so the size can be up to two bytes high.
        attachment.size = static_cast<std::int64_t>(image.data.size() * 3 / 4);
        message.attachments.push_back(std::move(attachment));
    }
    for (const auto& reference : input.references)
        message.references.push_back(reference.title);
    return AmbrelProtocol::TimelineItem{id, 0, std::nullopt, createdAt, {std::move(message)}};
}

} // namespace Ambrel::UI
