/*
 * Maps session summaries and their parts to wire fields, and answers small lookups on them. The
 * mapping functions pass a record's members to a FieldIO under their wire keys, with std::optional
 * members given as optional and the rest as required. The two tables pair enumerators with wire
 * texts, and conversion in both directions reads the same table. SessionSummary::setting() also
 * uses the category table, to find a setting by its text.
 */
#include "AmbrelProtocol/SessionSummary.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
// A new SessionStatus needs a row here and a larger count, because toWire, sessionStatusFromWire
// and wireTable have no other source.
constexpr WireTable<SessionStatus, 6> statusWire{{
    {SessionStatus::Idle, "idle"},
    {SessionStatus::Running, "running"},
    {SessionStatus::Waiting, "waiting"},
    {SessionStatus::Done, "done"},
    {SessionStatus::Error, "error"},
    {SessionStatus::Paused, "paused"},
}};

// Effort travels as "thought_level", so the texts cannot be derived from the enumerator names.
constexpr WireTable<SessionSetting::Category, 4> settingCategoryWire{{
    {SessionSetting::Category::Mode, "mode"},
    {SessionSetting::Category::Model, "model"},
    {SessionSetting::Category::Effort, "thought_level"},
    {SessionSetting::Category::ModelConfig, "model_config"},
}};
} // namespace

std::string toWire(SessionStatus status)
{
    // The two-argument overload comes from Foundation through the using declaration, so this is
    // not recursion.
    return toWire(statusWire, status);
}

std::optional<SessionStatus> sessionStatusFromWire(std::string_view text)
{
    return fromWireIfKnown(statusWire, text);
}

// The unnamed argument only selects the overload by type; its value is ignored. The table has
// static storage, so it outlasts the call.
Foundation::WireTableView<SessionStatus> wireTable(SessionStatus)
{
    return statusWire;
}

void mapping(Foundation::FieldIO& io, OptionChoice& choice)
{
    io.required("id", choice.id);
    io.required("name", choice.name);
    io.optional("detail", choice.detail);
}

std::optional<OptionChoice> SessionSetting::current() const
{
    const auto found = std::find_if(options.begin(), options.end(),
        [this](const OptionChoice& option) { return option.id == value; });
    if (found == options.end())
        return std::nullopt;
    return *found;
}

std::string toWire(SessionSetting::Category category)
{
    return toWire(settingCategoryWire, category);
}

std::optional<SessionSetting::Category> sessionSettingCategoryFromWire(std::string_view text)
{
    return fromWireIfKnown(settingCategoryWire, text);
}

void mapping(Foundation::FieldIO& io, SessionSetting& setting)
{
    io.required("id", setting.id);
    io.required("name", setting.name);
    // Passed as plain text and not through settingCategoryWire, so a category without an
    // enumerator is kept as it is.
    io.optional("category", setting.category);
    io.required("value", setting.value);
    io.required("options", setting.options);
}

double ContextUsage::fraction() const
{
    if (size <= 0)
        return 0.0;
    // The casts come before the division, which in integers would drop the fraction: 150 of 200
    // gives 0.75. 250 of 200 gives 1.25 and is cut to 1.0, while a negative `used` stays negative.
    return std::min(static_cast<double>(used) / static_cast<double>(size), 1.0);
}

void mapping(Foundation::FieldIO& io, ContextUsage& usage)
{
    io.required("used", usage.used);
    io.required("size", usage.size);
    io.required("updatedAt", usage.updatedAt);
}

std::optional<SessionSetting> SessionSummary::setting(SessionSetting::Category category) const
{
    if (!settings)
        return std::nullopt;
    const std::string text = toWire(category);
    // An empty optional never equals a string, which is how settings without a category drop out.
    // Looking for Effort compares with "thought_level".
    const auto found = std::find_if(settings->begin(), settings->end(),
        [&text](const SessionSetting& candidate) { return candidate.category == text; });
    if (found == settings->end())
        return std::nullopt;
    return *found;
}

std::string lastMessagePreview(std::string_view message)
{
    return Foundation::UnicodeText::abbreviated(message, lastMessagePreviewCharacters);
}

// In key order: summaries are written often and many at a time, and a writer takes members
// that come sorted as they are instead of reordering each object.
void mapping(Foundation::FieldIO& io, SessionSummary& summary)
{
    io.required("access", summary.access);
    io.required("agentId", summary.agentId);
    io.required("agentName", summary.agentName);
    io.optional("context", summary.context);
    io.required("createdAt", summary.createdAt);
    io.optional("groupId", summary.groupId);
    io.required("id", summary.id);
    io.optional("lastMessage", summary.lastMessage);
    // Key order here is byte order, with capitals before small letters: modeId, modelId, models,
    // modes. A new field belongs at its place in that order.
    io.optional("modeId", summary.modeId);
    io.optional("modelId", summary.modelId);
    io.required("models", summary.models);
    io.required("modes", summary.modes);
    io.required("pendingDecisions", summary.pendingDecisions);
    io.required("projectId", summary.projectId);
    io.required("projectName", summary.projectName);
    io.required("rev", summary.rev);
    io.optional("settings", summary.settings);
    io.required("status", summary.status);
    io.required("title", summary.title);
    io.required("updatedAt", summary.updatedAt);
}

} // namespace AmbrelProtocol
