#include "AmbrelProtocol/SessionSummary.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {
constexpr WireTable<SessionStatus, 6> statusWire{{
    {SessionStatus::Idle, "idle"},
    {SessionStatus::Running, "running"},
    {SessionStatus::Waiting, "waiting"},
    {SessionStatus::Done, "done"},
    {SessionStatus::Error, "error"},
    {SessionStatus::Paused, "paused"},
}};

constexpr WireTable<SessionSetting::Category, 4> categoryWire{{
    {SessionSetting::Category::Mode, "mode"},
    {SessionSetting::Category::Model, "model"},
    {SessionSetting::Category::Effort, "thought_level"},
    {SessionSetting::Category::ModelConfig, "model_config"},
}};
} // namespace

std::string toWire(SessionStatus status)
{
    return toWire(statusWire, status);
}

std::optional<SessionStatus> sessionStatusFromWire(std::string_view text)
{
    return fromWireIfKnown(statusWire, text);
}

void to_json(nlohmann::json& json, SessionStatus status)
{
    json = toWire(status);
}

void from_json(const nlohmann::json& json, SessionStatus& status)
{
    status = fromWire(statusWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const OptionChoice& choice)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", choice.id);
    writeRequired(json, "name", choice.name);
    writeOptional(json, "detail", choice.detail);
}

void from_json(const nlohmann::json& json, OptionChoice& choice)
{
    readRequired(json, "id", choice.id);
    readRequired(json, "name", choice.name);
    readOptional(json, "detail", choice.detail);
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
    return toWire(categoryWire, category);
}

std::optional<SessionSetting::Category> sessionSettingCategoryFromWire(std::string_view text)
{
    return fromWireIfKnown(categoryWire, text);
}

void to_json(nlohmann::json& json, const SessionSetting& setting)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", setting.id);
    writeRequired(json, "name", setting.name);
    writeOptional(json, "category", setting.category);
    writeRequired(json, "value", setting.value);
    writeRequired(json, "options", setting.options);
}

void from_json(const nlohmann::json& json, SessionSetting& setting)
{
    readRequired(json, "id", setting.id);
    readRequired(json, "name", setting.name);
    readOptional(json, "category", setting.category);
    readRequired(json, "value", setting.value);
    readRequired(json, "options", setting.options);
}

double ContextUsage::fraction() const
{
    if (size <= 0)
        return 0.0;
    return std::min(static_cast<double>(used) / static_cast<double>(size), 1.0);
}

void to_json(nlohmann::json& json, const ContextUsage& usage)
{
    json = nlohmann::json::object();
    writeRequired(json, "used", usage.used);
    writeRequired(json, "size", usage.size);
    writeRequired(json, "updatedAt", usage.updatedAt);
}

void from_json(const nlohmann::json& json, ContextUsage& usage)
{
    readRequired(json, "used", usage.used);
    readRequired(json, "size", usage.size);
    readRequired(json, "updatedAt", usage.updatedAt);
}

std::optional<SessionSetting> SessionSummary::setting(SessionSetting::Category category) const
{
    if (!settings)
        return std::nullopt;
    const std::string text = toWire(category);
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

void to_json(nlohmann::json& json, const SessionSummary& summary)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", summary.id);
    writeRequired(json, "projectId", summary.projectId);
    writeRequired(json, "projectName", summary.projectName);
    writeRequired(json, "agentId", summary.agentId);
    writeRequired(json, "agentName", summary.agentName);
    writeRequired(json, "title", summary.title);
    writeRequired(json, "status", summary.status);
    writeOptional(json, "lastMessage", summary.lastMessage);
    writeRequired(json, "createdAt", summary.createdAt);
    writeRequired(json, "updatedAt", summary.updatedAt);
    writeRequired(json, "rev", summary.rev);
    writeRequired(json, "pendingDecisions", summary.pendingDecisions);
    writeOptional(json, "modeId", summary.modeId);
    writeRequired(json, "modes", summary.modes);
    writeOptional(json, "modelId", summary.modelId);
    writeRequired(json, "models", summary.models);
    writeRequired(json, "access", summary.access);
    writeOptional(json, "context", summary.context);
    writeOptional(json, "settings", summary.settings);
    writeOptional(json, "groupId", summary.groupId);
}

void from_json(const nlohmann::json& json, SessionSummary& summary)
{
    readRequired(json, "id", summary.id);
    readRequired(json, "projectId", summary.projectId);
    readRequired(json, "projectName", summary.projectName);
    readRequired(json, "agentId", summary.agentId);
    readRequired(json, "agentName", summary.agentName);
    readRequired(json, "title", summary.title);
    readRequired(json, "status", summary.status);
    readOptional(json, "lastMessage", summary.lastMessage);
    readRequired(json, "createdAt", summary.createdAt);
    readRequired(json, "updatedAt", summary.updatedAt);
    readRequired(json, "rev", summary.rev);
    readRequired(json, "pendingDecisions", summary.pendingDecisions);
    readOptional(json, "modeId", summary.modeId);
    readRequired(json, "modes", summary.modes);
    readOptional(json, "modelId", summary.modelId);
    readRequired(json, "models", summary.models);
    readRequired(json, "access", summary.access);
    readOptional(json, "context", summary.context);
    readOptional(json, "settings", summary.settings);
    readOptional(json, "groupId", summary.groupId);
}

} // namespace AmbrelProtocol
