/*
 * Checks how the model list that Codex caches on disk is found, read and merged into an agent's
 * choices. The tests point CODEX_HOME or HOME at a temporary folder, write models_cache.json there
 * and compare what the catalog returns. The last test follows the whole path from file to merged
 * settings. Environment variables belong to the whole process, so they must be set before the
 * catalog is called.
 */
#include "Ambrel/Agents/CodexModelCatalog.hpp"

#include "RecordRow.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace CodexModelCatalogTests {

using namespace Ambrel::Agents;
using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;

namespace {

// The folder comes first because the environment's initializer reads its path; reverse destruction
// then keeps the folder until the variable object is gone.
struct CodexHome {
    TestSupport::TemporaryFolder folder;
    TestSupport::ScopedEnvironment environment{"CODEX_HOME", folder.path().string()};

    // The temporary stream truncates the file and closes at the end of the statement, so a load
    // right after it sees only the new text.
    void writeCache(const std::string& json) const { std::ofstream(folder.path() / "models_cache.json") << json; }
};

const char* const listedCache = R"({"etag":"x","models":[
    {"slug":"b","display_name":"Bee","visibility":"list","priority":2,"description":"cache text"},
    {"slug":"hidden","display_name":"Hidden","visibility":"hide","priority":0},
    {"slug":"c","display_name":"Sea","visibility":"list"},
    {"slug":"a","display_name":"Ay","visibility":"list","priority":1},
    {"slug":"a2","display_name":"Ay Two","visibility":"list","priority":1},
    {"slug":"none","display_name":"No Visibility","priority":0}]})";

} // namespace

TEST(CodexModelCatalog, LoadsListedModelsByPriorityThenFileOrder)
{
    CodexHome home;
    EXPECT_EQ(CodexModelCatalog::defaultCacheFile(), home.folder.path() / "models_cache.json");
    home.writeCache(listedCache);
    // The tie at priority 1 keeps file order (a, a2), b follows with 2, and c comes last for want
    // of a priority. The model without visibility is dropped although its 0 would sort it first.
    EXPECT_EQ(CodexModelCatalog::loadModels(), (std::vector<OptionChoice>{{"a", "Ay", std::nullopt},
                                                                          {"a2", "Ay Two", std::nullopt},
                                                                          {"b", "Bee", "cache text"},
                                                                          {"c", "Sea", std::nullopt}}));
}

TEST(CodexModelCatalog, UnusableCachesGiveNoChoices)
{
    CodexHome home;
    EXPECT_EQ(CodexModelCatalog::loadModels(), std::nullopt); // No file.
    // The third entry lacks display_name and the fourth has a text priority. The fifth is well
    // formed but lists nothing, and that too must give nullopt, not an empty vector.
    const char* const caches[] = {
        "not json",
        R"({"data":[]})",
        R"({"models":[{"slug":"a","visibility":"list"}]})",
        R"({"models":[{"slug":"a","display_name":"A","visibility":"list","priority":"high"}]})",
        R"({"models":[{"slug":"a","display_name":"A","visibility":"hide"},{"slug":"b","display_name":"B"}]})",
        R"({"models":[]})",
    };
    for (const char* cache : caches) {
        SCOPED_TRACE(cache);
        home.writeCache(cache);
        EXPECT_EQ(CodexModelCatalog::loadModels(), std::nullopt);
    }
}

TEST(CodexModelCatalog, CacheRecordsReadBackWhatTheyWrite)
{
    using CodexModelCatalog::Catalog;
    using CodexModelCatalog::Model;
    const Model full{"gpt-x", "GPT X", "Fast and small", "list", -3};
    const Model minimal{"b", "", std::nullopt, std::nullopt, std::nullopt};
    const RecordRows::RecordRow rows[] = {
        RecordRows::row<Model>("Model", "", {full, minimal}),
        RecordRows::row<Catalog>("Catalog", "", {{{full, minimal}}, {}}),
    };
    for (const auto& recordRow : rows) {
        SCOPED_TRACE(recordRow.record);
        RecordRows::expectRoundTrips(recordRow);
    }
}

TEST(CodexModelCatalog, WithoutCodexHomeReadsTheDotCodexFolderOfHome)
{
    TestSupport::TemporaryFolder home;
    TestSupport::ScopedEnvironment homeVariable("HOME", home.path().string());
    // A CODEX_HOME inherited from the shell would otherwise decide the path.
    unsetenv("CODEX_HOME");
    EXPECT_EQ(CodexModelCatalog::defaultCacheFile(), home.path() / ".codex" / "models_cache.json");
}

TEST(CodexModelCatalog, MergeReordersAndRenamesOnlyTheAgentsChoices)
{
    const std::vector<OptionChoice> agent{{"x", "x-agent", "agent x"}, {"z", "z-agent", std::nullopt},
                                          {"y", "y-agent", "agent y"}, {"x", "x-duplicate", std::nullopt}};
    const std::vector<OptionChoice> codex{{"y", "Why", "cache y"}, {"w", "Double-u", std::nullopt}, {"x", "Ex", std::nullopt}};

    // The cache sets order and names, so y precedes x. Its w is left out because the agent does
    // not offer it, the second x is dropped, the unmatched z goes last, and y keeps the agent's
    // description over the cache's.
    EXPECT_EQ(CodexModelCatalog::merge(agent, codex),
              (std::vector<OptionChoice>{{"y", "Why", "agent y"}, {"x", "Ex", "agent x"}, {"z", "z-agent", std::nullopt}}));
    EXPECT_EQ(CodexModelCatalog::merge(agent, std::nullopt), agent);
}

TEST(CodexModelCatalog, MergesOnlyModelSettingsAndOptions)
{
    CodexHome home;
    home.writeCache(listedCache);
    const std::vector<OptionChoice> choices{{"c", "c", std::nullopt}, {"a", "a", "agent a"}};
    const std::vector<SessionSetting> settings{
        {"model", "Model", "model", "c", choices},
        {"mode", "Mode", "mode", "a", choices},
        {"other", "Other", std::nullopt, "a", choices},
    };
    std::vector<SessionSetting> expected = settings;
    // The cache's b and a2 are not added, and the current value stays c although a now leads.
    expected[0].options = {{"a", "Ay", "agent a"}, {"c", "Sea", std::nullopt}};
    EXPECT_EQ(CodexModelCatalog::mergeModels(settings), expected);

    const std::vector<ACP::ConfigOption> options{
        {"model", "Model", "Pick one", "model", "c", {{"c", "c", std::nullopt}, {"a", "a", "agent a"}}},
        {"mode", "Mode", std::nullopt, "mode", "a", {{"c", "c", std::nullopt}, {"a", "a", std::nullopt}}},
    };
    std::vector<ACP::ConfigOption> expectedOptions = options;
    expectedOptions[0].options = {{"a", "Ay", "agent a"}, {"c", "Sea", std::nullopt}};
    EXPECT_EQ(CodexModelCatalog::mergeModels(options), expectedOptions);

    // Both overloads now return their input, so the file is read on each call and not remembered.
    std::filesystem::remove(home.folder.path() / "models_cache.json");
    EXPECT_EQ(CodexModelCatalog::mergeModels(settings), settings);
    EXPECT_EQ(CodexModelCatalog::mergeModels(options), options);
}

} // namespace CodexModelCatalogTests
