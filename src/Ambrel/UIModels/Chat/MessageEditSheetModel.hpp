#pragma once

#include "AmbrelProtocol/TimelineItem.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ambrel::UI {

// What the edit sheet shows.
struct MessageEditSheetLook {
    std::string explanation;
    // Said when the edited message had attachments or references, which are not sent again.
    std::optional<std::string> attachmentsNote;
    bool editorEnabled = true;
    std::optional<std::string> error;
    // "Stopping and submitting…" with a spinner.
    bool progress = false;
    // "Cancel", or "Close" after a failure.
    std::string dismissTitle;
    bool dismissEnabled = true;
    bool submitEnabled = false;
    bool operator==(const MessageEditSheetLook&) const = default;
};

// One presentation of the sheet that replaces a sent message by an edited one: the text, the
// submission in flight, the last failure and the operation id that every submission of this
// presentation carries, so that the session sends the edit once. GUI thread.
class MessageEditSheetModel {
public:
    static constexpr const char* title = "Edit message";
    static constexpr const char* runningExplanation
        = "Save & Send stops the current task first, then sends this edited message once. Later conversation "
          "history is replaced; existing files are kept.";
    static constexpr const char* idleExplanation
        = "This message and later conversation history will be replaced. Existing project files are kept.";
    static constexpr const char* attachmentsNote
        = "Attachments and references of the original message are not sent again.";
    static constexpr const char* progressText = "Stopping and submitting\u2026";
    static constexpr const char* submitTitle = "Save & Send";

    // Performs the edit; `done` gets the sentence of a failure, none on success.
    using Submit = std::function<void(
        std::string text, std::string operationId, std::function<void(std::optional<std::string>)> done)>;

    // `running`: the session ran or waited when the sheet was made.
    MessageEditSheetModel(const AmbrelProtocol::TimelineItem& item, bool running, Submit submit);
    MessageEditSheetModel(const MessageEditSheetModel&) = delete;
    MessageEditSheetModel& operator=(const MessageEditSheetModel&) = delete;

    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    // Told once a submission succeeded: the sheet closes.
    void setOnFinished(std::function<void()> onFinished) { onFinished_ = std::move(onFinished); }

    void setText(std::string text);
    // "Save & Send"; does nothing while it is disabled.
    void submit();
    // Whether the sheet may close now: never while a submission is in flight.
    bool canDismiss() const { return !submitting_; }

    const AmbrelProtocol::TimelineItem& item() const { return item_; }
    const std::string& text() const { return text_; }
    const std::string& operationId() const { return operationId_; }
    bool submitting() const { return submitting_; }
    MessageEditSheetLook look() const;

private:
    void changed();

    AmbrelProtocol::TimelineItem item_;
    bool running_;
    Submit submit_;
    std::function<void()> onChange_;
    std::function<void()> onFinished_;
    std::string text_;
    bool submitting_ = false;
    std::optional<std::string> error_;
    std::string operationId_;
    // Answers that come after the sheet is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace Ambrel::UI
