/*
 * Checks which version of an npm adapter is asked for: the built-in pin, or a user default that
 * replaces it only when it is an exact version. Ranges, tags and addresses fall back to the
 * built-in pin, so the outcome does not shift with what the registry currently offers.
 */
#include "Ambrel/Agents/AdapterVersions.hpp"

#include "Ambrel/Agents/AgentDefinition.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace AdapterVersionsTests {

using namespace Ambrel::Agents;

TEST(AdapterVersions, EveryBuiltInAdapterIsPinnedToAnExactVersion)
{
    for (const auto& definition : AgentDefinition::builtIn()) {
        // Yields null for agents that are launched in another way, and those have no adapter to
        // pin.
        const auto* adapter = std::get_if<AgentDefinition::NpmAdapter>(&definition.launch);
        if (!adapter)
            continue;
        SCOPED_TRACE(adapter->package);
        // The null defaults leave only the built-in pin to answer.
        const auto version = AdapterVersions::version(adapter->package, nullptr);
        ASSERT_TRUE(version);
        EXPECT_TRUE(AdapterVersions::isExactVersion(*version));
    }
}

TEST(AdapterVersions, UserDefaultOverridesOnlyWithAnExactVersion)
{
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    const std::string package = "@zed-industries/codex-acp";
    const std::string builtIn = AdapterVersions::builtIn().at(package);
    // Pre-release and build suffixes still count as exact, while "1.2" with its two numbers does
    // not. The 7 checks that a value that is not a string is ignored.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {"1.2.3", "1.2.3"},
        {"1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5"},
        {"latest", builtIn},
        {"^1.2.3", builtIn},
        {"1.2", builtIn},
        {"git+https://example.com/x.git", builtIn},
        {"1.2.3 || 2.0.0", builtIn},
        {7, builtIn},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        // The setting is one object from package name to version, and each round replaces it
        // whole.
        defaults.set(AdapterVersions::settingKey, {{package, value}});
        EXPECT_EQ(AdapterVersions::pinnedPackage(package, &defaults), package + "@" + expected);
    }
    EXPECT_EQ(AdapterVersions::pinnedPackage("unknown-adapter", &defaults), std::nullopt);
}

} // namespace AdapterVersionsTests
