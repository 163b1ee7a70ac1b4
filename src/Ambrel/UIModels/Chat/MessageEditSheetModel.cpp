/*
 * Holds the state of one message edit from typing to the answer of its submission. `submit` hands
 * the text and operation id to the given callback and locks the sheet until the answer comes.
 * `look` derives all that is shown from the fields, and `submit` asks it too, so the button and
 * the action follow one rule.
 */
#include "Ambrel/UIModels/Chat/MessageEditSheetModel.hpp"

#include "AmbrelProtocol/PromptInput.hpp"
#include "Foundation/UUIDText.hpp"

#include <variant>

namespace Ambrel::UI {

using AmbrelProtocol::TimelineBody;

MessageEditSheetModel::MessageEditSheetModel(const AmbrelProtocol::TimelineItem& item, bool running, Submit submit)
    : item_(item)
    , running_(running)
    , submit_(std::move(submit))
    , operationId_(Foundation::newUpperCaseUUIDText())
{
    // An item that is not a user message leaves the text empty.
    if (const auto* message = std::get_if<TimelineBody::User>(&item_.body.value))
        text_ = message->text;
}

void MessageEditSheetModel::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    changed();
}

void MessageEditSheetModel::submit()
{
    if (!look().submitEnabled)
        return;
    // Set before the callback runs, so an answer given within that call is not overwritten.
    submitting_ = true;
    changed();
    // Weak, because a shared pointer held by the callback would keep the flag from ever expiring.
    std::weak_ptr<bool> alive = alive_;
    submit_(text_, operationId_, [this, alive](std::optional<std::string> failure) {
        if (alive.expired())
            return;
        if (!failure) {
            // Still submitting until the sheet is gone.
            if (onFinished_)
                onFinished_();
            return;
        }
        error_ = std::move(failure);
        submitting_ = false;
        changed();
    });
}

MessageEditSheetLook MessageEditSheetModel::look() const
{
    MessageEditSheetLook look;
    look.explanation = running_ ? runningExplanation : idleExplanation;
    if (const auto* message = std::get_if<TimelineBody::User>(&item_.body.value);
        message && (!message->attachments.empty() || !message->references.empty()))
        look.attachmentsNote = attachmentsNote;
    look.editorEnabled = !submitting_;
    look.error = error_;
    look.progress = submitting_;
    look.dismissTitle = error_ ? "Close" : "Cancel";
    look.dismissEnabled = !submitting_;
    // Whitespace alone cannot be sent, but other text is submitted untrimmed.
    look.submitEnabled = !submitting_ && !error_ && !AmbrelProtocol::trimmedWhitespace(text_).empty();
    return look;
}

void MessageEditSheetModel::changed()
{
    if (onChange_)
        onChange_();
}

} // namespace Ambrel::UI
