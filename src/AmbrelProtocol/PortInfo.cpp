/*
 * Chooses a short display label for a listening process and maps PortInfo to its wire fields.
 * labelFor() tries the process name against a table of runtimes first and falls back on the
 * probe's HTTP headers.
 */
#include "AmbrelProtocol/PortInfo.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/UnicodeText.hpp"

#include <array>
#include <vector>

namespace AmbrelProtocol {

namespace {

constexpr std::size_t headerLabelCharacters = 24;

// Several fragments may lead to one label, as "node", "bun" and "deno" do. Fragments must be lower
// case, because only the process name is lowered.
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
    // The first match wins: "node-vite" gives "Vite", though "node" matches as well.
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
    // Presence alone decides, so an X-Powered-By header that is present but empty still comes
    // before Server.
    const auto& header = poweredByHeader ? poweredByHeader : serverHeader;
    if (!header)
        return std::nullopt;
    return Foundation::UnicodeText::abbreviated(*header, headerLabelCharacters);
}

void mapping(Foundation::FieldIO& io, PortInfo& port)
{
    io.required("port", port.port);
    io.required("process", port.process);
    io.required("pid", port.pid);
    io.optional("label", port.label);
    io.required("isHTTP", port.isHTTP);
}

} // namespace AmbrelProtocol
