#include "Platform/UserDefaults.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>
#include <vector>

namespace UserDefaultsTests {

using Platform::UserDefaults;
using TestSupport::TemporaryFolder;

TEST(UserDefaults, ValuesPersistAcrossInstances)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    const nlohmann::json memory = {{"claude", {{"mode", "plan"}}}};
    {
        UserDefaults defaults(file);
        defaults.set("serverURL", "https://example.test");
        defaults.set("AmbrelShowMainAfterUpdate", true);
        defaults.set("SettingsSelectedPage", 3);
        defaults.set("AgentSettingsMemory", memory);
        defaults.set("Removed", "soon");
        defaults.remove("Removed");
    }
    EXPECT_EQ(TestSupport::permissionsOf(file), 0600u);

    UserDefaults reopened(file);
    EXPECT_EQ(reopened.string("serverURL"), "https://example.test");
    EXPECT_TRUE(reopened.boolean("AmbrelShowMainAfterUpdate"));
    EXPECT_EQ(reopened.value("SettingsSelectedPage"), nlohmann::json(3));
    EXPECT_EQ(reopened.value("AgentSettingsMemory"), memory);
    EXPECT_FALSE(reopened.value("Removed"));
}

TEST(UserDefaults, TypedReadsRefuseOtherKinds)
{
    TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    defaults.set("number", 1);
    defaults.set("text", "true");
    EXPECT_FALSE(defaults.string("number"));
    EXPECT_FALSE(defaults.boolean("number"));
    EXPECT_FALSE(defaults.boolean("text"));
    EXPECT_FALSE(defaults.boolean("missing"));
    defaults.set("text", nullptr);
    EXPECT_FALSE(defaults.value("text"));
}

TEST(UserDefaults, ArgumentDomainWinsAndIsNeverWritten)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    {
        UserDefaults defaults(file);
        defaults.set("AppleLocale", "de_DE");
        defaults.setArgumentValue("AppleLocale", "en_US");
        defaults.setArgumentValue("AppleLanguages", nlohmann::json::array({"en"}));
        EXPECT_EQ(defaults.string("AppleLocale"), "en_US");
        EXPECT_EQ(defaults.value("AppleLanguages"), nlohmann::json::array({"en"}));

        defaults.remove("AppleLocale");
        EXPECT_EQ(defaults.string("AppleLocale"), "en_US");
        defaults.set("Other", 1); // Writes the file again while the argument domain is set.
    }
    const auto saved = nlohmann::json::parse(TestSupport::readFile(file));
    EXPECT_EQ(saved, nlohmann::json({{"Other", 1}}));
}

TEST(UserDefaults, UnreadableFileReadsAsEmptyAndIsReplacedOnWrite)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    std::ofstream(file) << "[1, 2";
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.value("anything"));
    defaults.set("key", "value");
    EXPECT_EQ(UserDefaults(file).string("key"), "value");
}

TEST(UserDefaults, FailedWriteKeepsTheValueForTheRun)
{
    TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "missing-folder" / "defaults.json");
    defaults.set("key", "value");
    EXPECT_EQ(defaults.string("key"), "value");
}

TEST(UserDefaults, ConcurrentWritersLoseNoKey)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    UserDefaults defaults(file);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([&defaults, writer] {
            for (int index = 0; index < 10; ++index)
                defaults.set("key-" + std::to_string(writer) + "-" + std::to_string(index), index);
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(file)).size(), 40u);
}

} // namespace UserDefaultsTests
