#pragma once

#include "ACP/ConfigOption.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Codex's own model cache, used to show the Codex agent's model choices in Codex's order and
// under its display names. Stateless: every call reads the cache file again.
namespace Ambrel::Agents::CodexModelCatalog {

// One element of the cache's "models".
struct Model {
    std::string slug;
    std::string displayName;
    std::optional<std::string> description;
    std::optional<std::string> visibility;
    std::optional<std::int64_t> priority;
    bool operator==(const Model&) const = default;
};

// The cache file's top-level object; other keys are ignored.
struct Catalog {
    std::vector<Model> models;
    bool operator==(const Catalog&) const = default;
};

// Only ever read.
void mapping(Foundation::FieldIO& io, Model& model);
void mapping(Foundation::FieldIO& io, Catalog& catalog);

// "models_cache.json" in $CODEX_HOME (of this process, not the login shell), else in
// "~/.codex".
std::filesystem::path defaultCacheFile();

// The listed models of the cache, lowest priority first (none counting as the largest, ties
// in file order), as choices. Absent when the file cannot be read or decoded, or lists no
// model. Never throws.
std::optional<std::vector<AmbrelProtocol::OptionChoice>> loadModels(std::optional<std::filesystem::path> file = std::nullopt);

// The same for the cache file's text.
std::optional<std::vector<AmbrelProtocol::OptionChoice>> modelsFromCacheText(std::string_view text);

// Exactly the agent's choices, with those the cache lists first, in its order and under its
// names, then the others in the agent's order. Details are always the agent's. Absent
// `codexChoices` give the agent's choices unchanged.
std::vector<AmbrelProtocol::OptionChoice> merge(const std::vector<AmbrelProtocol::OptionChoice>& agentChoices,
                                                const std::optional<std::vector<AmbrelProtocol::OptionChoice>>& codexChoices);

// Merges the default cache into the options of every setting of category "model".
std::vector<AmbrelProtocol::SessionSetting> mergeModels(std::vector<AmbrelProtocol::SessionSetting> settings);
// Merges the default cache into the values of every configuration option of category
// "model"; an option whose values cannot be rebuilt stays as it was.
std::vector<ACP::ConfigOption> mergeModels(std::vector<ACP::ConfigOption> options);

} // namespace Ambrel::Agents::CodexModelCatalog
