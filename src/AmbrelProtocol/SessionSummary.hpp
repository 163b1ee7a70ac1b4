#pragma once

#include "AmbrelProtocol/AccessLevel.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AmbrelProtocol {

enum class SessionStatus { Idle, Running, Waiting, Done, Error, Paused };

std::string toWire(SessionStatus status);
std::optional<SessionStatus> sessionStatusFromWire(std::string_view text);

Foundation::WireTableView<SessionStatus> wireTable(SessionStatus);

// One choice of a list: a mode, a model, an option of a setting or an answer to a question.
struct OptionChoice {
    std::string id;
    std::string name;
    std::optional<std::string> detail;
    bool operator==(const OptionChoice&) const = default;
};

void mapping(Foundation::FieldIO& io, OptionChoice& choice);

// One setting an agent offers for a session, with its current value and its options.
struct SessionSetting {
    // The kinds of setting the system interprets. They only serve to look settings up;
    // the record keeps its category as free text.
    enum class Category { Mode, Model, Effort, ModelConfig };

    std::string id;
    std::string name;
    std::optional<std::string> category;
    std::string value;
    std::vector<OptionChoice> options;

    // The first option whose id equals `value`; absent when none does.
    std::optional<OptionChoice> current() const;

    bool operator==(const SessionSetting&) const = default;
};

std::string toWire(SessionSetting::Category category);
std::optional<SessionSetting::Category> sessionSettingCategoryFromWire(std::string_view text);

void mapping(Foundation::FieldIO& io, SessionSetting& setting);

// The use of the agent's context window, in tokens.
struct ContextUsage {
    std::int64_t used = 0;
    std::int64_t size = 0;
    Foundation::Date updatedAt;

    // The filled share, at most 1; 0 for a size that is zero or negative. No lower bound.
    double fraction() const;

    bool operator==(const ContextUsage&) const = default;
};

void mapping(Foundation::FieldIO& io, ContextUsage& usage);

// One entry of a host's session list: a snapshot of the session without its timeline.
struct SessionSummary {
    std::string id;
    std::string projectId;
    std::string projectName;
    std::string agentId;
    std::string agentName;
    std::string title;
    SessionStatus status = SessionStatus::Idle;
    std::optional<std::string> lastMessage;
    Foundation::Date createdAt;
    Foundation::Date updatedAt;
    std::int64_t rev = 0;
    std::int64_t pendingDecisions = 0;
    std::optional<std::string> modeId;
    std::vector<OptionChoice> modes;
    std::optional<std::string> modelId;
    std::vector<OptionChoice> models;
    AccessLevel access = AccessLevel::Hidden;
    std::optional<ContextUsage> context;
    std::optional<std::vector<SessionSetting>> settings;
    std::optional<std::string> groupId;

    // The first setting whose category text is exactly the category's text; absent when
    // there are no settings or none matches. Settings without a category never match.
    std::optional<SessionSetting> setting(SessionSetting::Category category) const;

    bool operator==(const SessionSummary&) const = default;
};

// How many user-perceived characters a lastMessage preview keeps before its ellipsis.
inline constexpr std::size_t lastMessagePreviewCharacters = 120;

// The preview of a message as lastMessage carries it: the text cut to its first 120
// user-perceived characters and "…" appended when it is longer, else the whole text.
std::string lastMessagePreview(std::string_view message);

void mapping(Foundation::FieldIO& io, SessionSummary& summary);

} // namespace AmbrelProtocol
