/*
 * Reads the model cache file, decodes it, keeps the listed models in priority order and uses them
 * to reorder and rename the choices an agent offers. Both forms of mergeModels go through
 * loadModels and merge; the form for configuration options also converts its values to choices and
 * back. Failures on the reading side become an absent value, which merge takes as leave the
 * agent's choices alone, so callers need no error handling for a missing or odd cache.
 */
#include "Ambrel/Agents/CodexModelCatalog.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/AppDirectories.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace Ambrel::Agents::CodexModelCatalog {

namespace {

using AmbrelProtocol::OptionChoice;

std::optional<std::string> readWholeFile(const std::filesystem::path& path)
{
    // Binary mode hands the bytes to the JSON decoder without newline translation.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream content;
    content << stream.rdbuf();
    if (stream.bad())
        return std::nullopt;
    return std::move(content).str();
}

std::optional<Catalog> decodeCatalog(std::string_view text)
{
    try {
        return Foundation::decodeJSON<Catalog>(text);
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // A cache of another shape is simply not used.
    }
}

// Sorts small records that point into `catalog`, then copies out the choices, so the catalog must
// outlive only this call. With priorities 2, none, 1, 2 in file order, the result takes the models
// at positions 2, 0, 3, 1.
std::vector<OptionChoice> listedChoices(const Catalog& catalog)
{
    struct Listed {
        std::int64_t priority;
        std::size_t position;
        const Model* model;
    };
    std::vector<Listed> listed;
    for (std::size_t position = 0; position < catalog.models.size(); ++position) {
        const Model& model = catalog.models[position];
        // A model without a visibility compares unequal to "list" and is left out, just like one
        // with another visibility.
        if (model.visibility == "list")
            listed.push_back({model.priority.value_or(std::numeric_limits<std::int64_t>::max()), position, &model});
    }
    // std::sort does not keep the order of equal elements, so the position is part of the key;
    // without it, models of equal priority could change places.
    std::sort(listed.begin(), listed.end(), [](const Listed& first, const Listed& second) {
        return std::tie(first.priority, first.position) < std::tie(second.priority, second.position);
    });
    std::vector<OptionChoice> choices;
    for (const Listed& entry : listed)
        choices.push_back({entry.model->slug, entry.model->displayName, entry.model->description});
    return choices;
}

std::vector<OptionChoice> choicesOf(const ACP::ConfigOption& option)
{
    std::vector<OptionChoice> choices;
    for (const auto& value : option.options)
        choices.push_back({value.value, value.name, value.description});
    return choices;
}

// Builds the values by decoding a JSON object for each choice. It is all or nothing: one choice
// that fails to decode discards the whole list, so an option never ends up with part of its
// values.
std::optional<std::vector<ACP::ConfigOption::Value>> valuesOf(const std::vector<OptionChoice>& choices)
{
    std::vector<ACP::ConfigOption::Value> values;
    try {
        for (const auto& choice : choices) {
            nlohmann::json object{{"value", choice.id}, {"name", choice.name}};
            // An absent detail leaves the key out instead of writing a null.
            if (choice.detail)
                object["description"] = *choice.detail;
            values.push_back(Foundation::decodeDocument<ACP::ConfigOption::Value>(
                object, Foundation::DateForm::SecondsSince2001));
        }
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // The option keeps the values it had.
    }
    return values;
}

} // namespace

void mapping(Foundation::FieldIO& io, Model& model)
{
    io.required("slug", model.slug);
    io.required("display_name", model.displayName);
    io.optional("description", model.description);
    io.optional("visibility", model.visibility);
    io.optional("priority", model.priority);
}

void mapping(Foundation::FieldIO& io, Catalog& catalog)
{
    io.required("models", catalog.models);
}

std::filesystem::path defaultCacheFile()
{
    const char* codexHome = std::getenv("CODEX_HOME");
    // A relative CODEX_HOME is resolved against the current directory of the process at the time
    // of the call.
    const std::filesystem::path home =
        codexHome ? std::filesystem::absolute(codexHome) : Platform::AppDirectories::home() / ".codex";
    return home / "models_cache.json";
}

std::optional<std::vector<OptionChoice>> loadModels(std::optional<std::filesystem::path> file)
{
    const std::optional<std::string> text = readWholeFile(file ? *file : defaultCacheFile());
    if (!text)
        return std::nullopt;
    return modelsFromCacheText(*text);
}

std::optional<std::vector<OptionChoice>> modelsFromCacheText(std::string_view text)
{
    const std::optional<Catalog> catalog = decodeCatalog(text);
    if (!catalog)
        return std::nullopt;
    std::vector<OptionChoice> choices = listedChoices(*catalog);
    // A cache that lists nothing is reported like an unreadable one, so a list returned from here
    // has at least one choice.
    if (choices.empty())
        return std::nullopt;
    return choices;
}

// The cache decides order and names, the agent decides what exists. For agent choices a, b, c and
// cache entries c, x, a, c the result is c, a, b: x is dropped because the agent does not offer
// it, the second c because c is already placed, and b follows under the agent's own name.
std::vector<OptionChoice> merge(const std::vector<OptionChoice>& agentChoices,
                                const std::optional<std::vector<OptionChoice>>& codexChoices)
{
    if (!codexChoices)
        return agentChoices;
    // Points into `agentChoices`, which is not changed here. emplace keeps the first choice when
    // the agent repeats an id, so that one supplies the detail.
    std::map<std::string, const OptionChoice*> byId;
    for (const auto& choice : agentChoices)
        byId.emplace(choice.id, &choice);
    std::vector<OptionChoice> merged;
    std::set<std::string> placed;
    for (const auto& codexChoice : *codexChoices) {
        const auto found = byId.find(codexChoice.id);
        // The order of the tests matters: an id enters `placed` only when the agent offers it, so
        // the set holds exactly the ids already in `merged`.
        if (found == byId.end() || !placed.insert(codexChoice.id).second)
            continue;
        merged.push_back({found->second->id, codexChoice.name, found->second->detail});
    }
    for (const auto& choice : agentChoices) {
        if (!placed.contains(choice.id))
            merged.push_back(choice);
    }
    return merged;
}

std::vector<AmbrelProtocol::SessionSetting> mergeModels(std::vector<AmbrelProtocol::SessionSetting> settings)
{
    // Read once before the loop, so that every model setting in this call is merged with the same
    // cache content.
    const std::optional<std::vector<OptionChoice>> codexChoices = loadModels();
    for (auto& setting : settings) {
        if (setting.category == "model")
            setting.options = merge(setting.options, codexChoices);
    }
    return settings;
}

std::vector<ACP::ConfigOption> mergeModels(std::vector<ACP::ConfigOption> options)
{
    const std::optional<std::vector<OptionChoice>> codexChoices = loadModels();
    for (auto& option : options) {
        if (option.category != "model")
            continue;
        // The values make this round trip even when there is no cache; only value, name and
        // description are carried over.
        if (auto values = valuesOf(merge(choicesOf(option), codexChoices)))
            option.options = std::move(*values);
    }
    return options;
}

} // namespace Ambrel::Agents::CodexModelCatalog
