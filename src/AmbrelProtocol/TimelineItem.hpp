#pragma once

#include "AmbrelProtocol/DecisionState.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace AmbrelProtocol {

// How one turn ended.
struct TurnSummary {
    enum class Outcome { Completed, Cancelled, Failed, Refused, Limit };

    std::string turnId;
    Outcome outcome = Outcome::Completed;
    std::int64_t durationMs = 0;
    std::vector<DiffStat> files;
    // The error text of a failed turn.
    std::optional<std::string> error;
    bool operator==(const TurnSummary&) const = default;
};

std::string toWire(TurnSummary::Outcome outcome);
std::optional<TurnSummary::Outcome> turnOutcomeFromWire(std::string_view text);

Foundation::WireTableView<TurnSummary::Outcome> wireTable(TurnSummary::Outcome);
void mapping(Foundation::FieldIO& io, TurnSummary& summary);

// The content of a timeline item, one of ten kinds. It travels as one flat object whose
// "type" names the kind.
struct TimelineBody {
    struct User {
        std::string text;
        std::vector<Attachment> attachments;
        std::vector<std::string> references;
        bool operator==(const User&) const = default;
    };
    // An agent's reply; grows while the agent streams.
    struct Agent {
        std::string text;
        bool operator==(const Agent&) const = default;
    };
    // An agent's visible reasoning; grows while the agent streams.
    struct Thought {
        std::string text;
        bool operator==(const Thought&) const = default;
    };
    struct Tool {
        ToolCallItem item;
        bool operator==(const Tool&) const = default;
    };
    struct Plan {
        std::vector<PlanStep> steps;
        bool operator==(const Plan&) const = default;
    };
    struct Approval {
        ApprovalItem item;
        bool operator==(const Approval&) const = default;
    };
    struct Question {
        QuestionItem item;
        bool operator==(const Question&) const = default;
    };
    // Files the agent sent to the user, with its optional caption.
    struct Files {
        std::optional<std::string> text;
        std::vector<Attachment> attachments;
        bool operator==(const Files&) const = default;
    };
    struct TurnEnd {
        TurnSummary item;
        bool operator==(const TurnEnd&) const = default;
    };
    // A line from the host about the session; level "info", "warning" or "error".
    struct Notice {
        std::string level = "info";
        std::string text;
        bool operator==(const Notice&) const = default;
    };

    std::variant<User, Agent, Thought, Tool, Plan, Approval, Question, Files, TurnEnd, Notice> value;

    bool operator==(const TimelineBody&) const = default;
};

// A "type" this build does not know, or a wrong letter case, reads as a notice with level
// "info" and the object's "text", so items a newer host invents still show.
void mapping(Foundation::FieldIO& io, TimelineBody& body);

// One entry of a session's timeline, identified by `id` within its session.
struct TimelineItem {
    std::string id;
    // The session revision at which the item last changed.
    std::int64_t rev = 0;
    std::optional<std::string> turnId;
    Foundation::Date createdAt;
    TimelineBody body;
    bool operator==(const TimelineItem&) const = default;
};

void mapping(Foundation::FieldIO& io, TimelineItem& item);

// One change of a timeline: a whole item, or a piece of text streamed onto an agent reply or
// thought. Travels as one flat object whose "op" is "upsert" or "append".
struct TimelineOp {
    struct Upsert {
        TimelineItem item;
        bool operator==(const Upsert&) const = default;
    };
    struct AppendText {
        std::string itemId;
        std::int64_t rev = 0;
        // Only the added piece.
        std::string text;
        bool operator==(const AppendText&) const = default;
    };

    std::variant<Upsert, AppendText> value;

    // The operation's revision: the upserted item's, or the append's own.
    std::int64_t rev() const;

    bool operator==(const TimelineOp&) const = default;
};

// Any "op" other than exactly "append" reads as an upsert and then needs "item".
void mapping(Foundation::FieldIO& io, TimelineOp& operation);

} // namespace AmbrelProtocol
