/*
 * Checks a key-value store kept in a JSON file, from plain reads and writes to damaged files and
 * failing disks. Values set are visible to reads at once, while the file is certain to have them
 * only after a flush or once the instance is gone; save instead returns when the file is written
 * or throws. Values from the argument domain cover stored ones without reaching the file. Most
 * tests therefore look at both sides, the running instance and the JSON read back from disk.
 */
#include "Platform/UserDefaults.hpp"

#include "Platform/AtomicFile.hpp"
#include "StateFileDamage.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <ctime>
#include <system_error>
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
        // No flush is called, so whatever is still pending has to be written by the time this
        // scope destroys the instance and a second one opens the file.
        UserDefaults defaults(file);
        defaults.set("serverURL", "https://example.test");
        defaults.set("AmbrelShowMainAfterUpdate", true);
        defaults.set("SettingsSelectedPage", 3);
        defaults.set("AgentSettingsMemory", memory);
        defaults.set("Removed", "soon");
        defaults.remove("Removed");
    }
    // Readable and writable by the owner only.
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
    // Neither the number 1 nor the text "true" is converted to a boolean; a value of another kind
    // reads like a missing one.
    defaults.set("number", 1);
    defaults.set("text", "true");
    EXPECT_FALSE(defaults.string("number"));
    EXPECT_FALSE(defaults.boolean("number"));
    EXPECT_FALSE(defaults.boolean("text"));
    EXPECT_FALSE(defaults.boolean("missing"));
    // Setting null leaves the key without a value, the same as if it were absent.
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

        // Only the stored "de_DE" goes away. The argument value is untouched and still answers the
        // read.
        defaults.remove("AppleLocale");
        EXPECT_EQ(defaults.string("AppleLocale"), "en_US");
        defaults.set("Other", 1); // Writes the file again while the argument domain is set.
    }
    const auto saved = nlohmann::json::parse(TestSupport::readFile(file));
    // The whole document is compared, so a leaked argument value or a leftover of the removed key
    // would both fail.
    EXPECT_EQ(saved, nlohmann::json({{"Other", 1}}));
}

TEST(UserDefaults, SetsAsideAFileDamagedInAnyWayAndStartsEmpty)
{
    const std::string text = R"({"AmbrelToken":"hunter2-hunter2","serverURL":"https://service.example"})";
    // The offset of the quote that opens the token's value, 15 in this text; each kind of damage
    // is given it together with the text.
    const std::size_t at = text.find("\"hunter2");
    for (const auto& damage : StateFileDamage::damages()) {
        SCOPED_TRACE(damage.name);
        TemporaryFolder folder;
        StateFileDamage::LogCapture log(folder.path() / "log");
        const auto file = folder.path() / "config" / "defaults.json";
        std::filesystem::create_directories(file.parent_path());
        // The instance is created before the damaged file is in place, so the test depends on the
        // file being read at the first use and not in the constructor.
        UserDefaults defaults(file);
        {
            const StateFileDamage::AsDamaged damaged(damage, file, text, at);
            EXPECT_FALSE(defaults.value("serverURL"));
        }
        // Written after the damage scope has closed. The new file must hold this key alone, with
        // nothing salvaged from the damaged text.
        defaults.set("SecretStorage", "files");
        defaults.flush();
        EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(file)), nlohmann::json({{"SecretStorage", "files"}}));
        StateFileDamage::expectKeptAside(file, damage.text(text, at), log.text(), {"hunter2"});
    }
}

TEST(UserDefaults, NeverReplacesADamagedFileThatCannotBeSetAside)
{
    TemporaryFolder folder;
    StateFileDamage::LogCapture log(folder.path() / "log");
    const auto file = folder.path() / "defaults.json";
    // JSON cut off after the colon, so parsing it fails.
    std::ofstream(file) << "{\"serverURL\":";
    // Files in the way of the names the next seconds would give make the rename fail.
    const std::time_t now = std::time(nullptr);
    // The stamp counts in whole UTC seconds, so five names cover the time from now to now + 4. The
    // format has to match the store's own naming, or the rename would find its way free.
    for (std::time_t second = now; second < now + 5; ++second) {
        std::tm parts{};
        ::gmtime_r(&second, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        TestSupport::writeFile(folder.path() / ("defaults.json.corrupt-" + std::string(stamp)));
    }
    {
        // The scope ends before the file is compared, so a write made by the destructor would be
        // noticed as well.
        UserDefaults defaults(file);
        defaults.set("key", "value");
        defaults.flush();
        EXPECT_EQ(defaults.string("key"), "value") << "kept for the run";
    }
    // The damaged text is still there byte for byte: the new value was given up for the file
    // rather than written over it.
    EXPECT_EQ(TestSupport::readFile(file), "{\"serverURL\":");
    EXPECT_NE(log.text().find("so it is left in place"), std::string::npos) << log.text();
}

TEST(UserDefaults, ReadsSeeAChangeAtOnceAndTheFileTakesABurstByFlush)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    UserDefaults defaults(file);
    // Every read follows its set with no flush between them, so it cannot depend on the file
    // having been written.
    for (int index = 0; index < 100; ++index) {
        defaults.set("template", "keystroke " + std::to_string(index));
        EXPECT_EQ(defaults.string("template"), "keystroke " + std::to_string(index));
    }
    defaults.flush();
    EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(file)), nlohmann::json({{"template", "keystroke 99"}}));
    defaults.flush(); // Nothing pending: returns at once.
}

TEST(UserDefaults, FailedWriteKeepsTheValueForTheRun)
{
    TemporaryFolder folder;
    // The parent folder does not exist, so the file cannot be created; set still returns normally
    // and the value stays readable.
    UserDefaults defaults(folder.path() / "missing-folder" / "defaults.json");
    defaults.set("key", "value");
    EXPECT_EQ(defaults.string("key"), "value");
}

TEST(UserDefaults, ASaveReturnsOnceWrittenAndAFailedOneThrowsAndPutsTheOldValueBack)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    UserDefaults defaults(file);
    defaults.save("serverURL", "https://one.example");
    // Read with no flush in between, since save promises that the file is written when it returns.
    EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(file)), nlohmann::json({{"serverURL", "https://one.example"}}));
    // The two keys cover both ways back: "serverURL" has an older value to restore, while "fresh"
    // had none and must vanish again.
    for (const char* key : {"serverURL", "fresh"}) {
        SCOPED_TRACE(key);
        // Stays in force to the end of the pass, so the reads below cannot be helped by a write
        // that succeeds later.
        const Platform::InjectedWriteFailure failing(EROFS);
        try {
            defaults.save(key, "https://two.example");
            ADD_FAILURE() << "the save was acknowledged";
        } catch (const std::system_error& error) {
            // Two error codes are equal only when number and category both match, so EROFS has to
            // be thrown in the generic category.
            EXPECT_EQ(error.code(), std::make_error_code(std::errc::read_only_file_system));
        }
        EXPECT_EQ(defaults.value("serverURL"), "https://one.example");
        EXPECT_EQ(defaults.value("fresh"), std::nullopt);
    }
    // With writes working again, a refused value that was still pending would reach the file here.
    defaults.flush();
    EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(file)), nlohmann::json({{"serverURL", "https://one.example"}}));
}

TEST(UserDefaults, ConcurrentWritersLoseNoKey)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    UserDefaults defaults(file);
    std::vector<std::thread> writers;
    // Each of the four threads writes ten keys of its own, such as "key-2-7" with the value 7, so
    // 40 keys are expected. Fewer would mean that one thread's change overwrote another's.
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([&defaults, writer] {
            for (int index = 0; index < 10; ++index)
                defaults.set("key-" + std::to_string(writer) + "-" + std::to_string(index), index);
        });
    }
    for (auto& writer : writers)
        writer.join();
    defaults.flush();
    EXPECT_EQ(nlohmann::json::parse(TestSupport::readFile(file)).size(), 40u);
}

} // namespace UserDefaultsTests
