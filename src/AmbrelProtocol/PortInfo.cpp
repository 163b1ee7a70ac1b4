#include "AmbrelProtocol/PortInfo.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {

constexpr std::size_t headerLabelCharacters = 24;

struct RuntimeLabel {
    std::vector<std::string_view> fragments;
    std::string_view label;
};

// Checked in order, each fragment anywhere in the lower-cased name; "go" comes last because
// it hides inside many names ("mongod").
const std::array<RuntimeLabel, 8> runtimeLabels{{
    {{"vite"}, "Vite"},
    {{"next"}, "Next.js"},
    {{"storybook"}, "Storybook"},
    {{"python"}, "Python"},
    {{"ruby", "rails"}, "Ruby"},
    {{"node", "bun", "deno"}, "Node"},
    {{"java"}, "Java"},
    {{"go"}, "Go"},
}};

std::optional<std::string> runtimeLabel(std::string_view process)
{
    const std::string lowered = Foundation::UnicodeText::lowercased(process);
    for (const auto& candidate : runtimeLabels) {
        for (const std::string_view fragment : candidate.fragments) {
            if (lowered.find(fragment) != std::string::npos)
                return std::string(candidate.label);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> PortInfo::labelFor(std::string_view process,
    const std::optional<std::string>& poweredByHeader, const std::optional<std::string>& serverHeader)
{
    if (auto label = runtimeLabel(process))
        return label;
    const auto& header = poweredByHeader ? poweredByHeader : serverHeader;
    if (!header)
        return std::nullopt;
    return Foundation::UnicodeText::abbreviated(*header, headerLabelCharacters);
}

void to_json(nlohmann::json& json, const PortInfo& port)
{
    json = nlohmann::json::object();
    writeRequired(json, "port", port.port);
    writeRequired(json, "process", port.process);
    writeRequired(json, "pid", port.pid);
    writeOptional(json, "label", port.label);
    writeRequired(json, "isHTTP", port.isHTTP);
}

void from_json(const nlohmann::json& json, PortInfo& port)
{
    readRequired(json, "port", port.port);
    readRequired(json, "process", port.process);
    readRequired(json, "pid", port.pid);
    readOptional(json, "label", port.label);
    readRequired(json, "isHTTP", port.isHTTP);
}

} // namespace AmbrelProtocol
