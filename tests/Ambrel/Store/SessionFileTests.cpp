/*
 * Checks how a session is kept as JSON: its text form, its storage as a file in a directory, and
 * the short last reply drawn from its items. The coding tests start from fixture texts, decode
 * them with sharedJSONDecode and compare either single fields or the text that sharedJSONEncode
 * gives back. Damaged and null inputs are made by editing the parsed fixture that has all fields,
 * so it has to stay decodable for those tests to mean anything. The storage tests write into
 * temporary folders and read names, contents and permissions back from disk.
 */
#include "Ambrel/Store/SessionFile.hpp"

#include "Ambrel/Support/SharedJSON.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace SessionFileTests {

using namespace Ambrel::Store;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using Ambrel::Support::sharedJSONDecode;
using Ambrel::Support::sharedJSONEncode;
using Foundation::Date;
using Foundation::DecodeError;
using TestSupport::TemporaryFolder;

namespace {

// Drops one trailing newline, because the encoder's text ends without one and the tests compare
// whole strings. The check for emptiness comes first, since back() on an empty string is
// undefined.
std::string fixtureText(const std::string& name)
{
    std::string text = TestSupport::readFile(TestSupport::fixturePath("sessions/" + name));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Goes through fixtureText and the real decoder, so a fixture that cannot be decoded throws here
// and fails the calling test.
SessionFile fixture(const std::string& name)
{
    return sharedJSONDecode<SessionFile>(fixtureText(name));
}

// The number and the date are the same for all items, so cases differ only in identifier, body and
// position in the list.
TimelineItem item(std::string id, TimelineBody body)
{
    return TimelineItem{std::move(id), 1, std::nullopt, Date{1714555800}, std::move(body)};
}

} // namespace

TEST(SessionFileCoding, GoldenFilesReadAndWriteBackUnchanged)
{
    // The three inputs cover optional fields that are filled, left out, and present but empty.
    // Byte equality after a round trip shows that the encoder keeps these states apart.
    for (const char* name : {"session-every-field.json", "session-no-optional.json", "session-empty-maps.json"}) {
        SCOPED_TRACE(name);
        const std::string text = fixtureText(name);
        const auto file = sharedJSONDecode<SessionFile>(text);
        const std::string written = sharedJSONEncode(file);
        EXPECT_EQ(written, text);
        // rfind with position 0 matches only at the very start. This pins the indentation of two
        // spaces and "items" as the first key, even if a fixture were saved anew in another
        // layout.
        EXPECT_EQ(written.rfind("{\n  \"items\": ", 0), 0u);
        EXPECT_EQ(sharedJSONDecode<SessionFile>(written), file);
    }
}

TEST(SessionFileCoding, ReadsEveryFieldAndKeepsEmptyCollectionsApartFromAbsentOnes)
{
    const auto full = fixture("session-every-field.json");
    const SessionRecord& record = full.record;
    EXPECT_EQ(record.status, AmbrelProtocol::SessionStatus::Waiting);
    EXPECT_EQ(record.updatedAt, Date{1714558542});
    // The field is an optional bool, so this holds only when the key was present with the value
    // false. An absent key would compare unequal.
    EXPECT_EQ(record.executionExpired, false);
    // ASSERT stops the test here, because the next lines index both turns and would read out of
    // bounds on a shorter vector.
    ASSERT_EQ(record.turns.size(), 2u);
    EXPECT_EQ(record.turns[0].endedAt, Date{1714556110});
    EXPECT_EQ(record.turns[1].endTree, std::nullopt);
    ASSERT_TRUE(record.mutations);
    std::string fingerprint;
    // Thirty-two rounds of "cd" give the 64 characters that the fixture holds as the fingerprint.
    for (int index = 0; index < 32; ++index)
        fingerprint += "cd";
    EXPECT_EQ(record.mutations->at("0b1c2d3e-0000-4000-8000-00000000000b"),
        (SessionMutationRecord{fingerprint, std::nullopt, std::nullopt, false}));
    ASSERT_TRUE(record.turnInputs);
    // The key is not looked up, so this relies on the fixture holding at least one turn input
    // whose first file is a directory.
    EXPECT_EQ(record.turnInputs->begin()->second.files->at(0).isDirectory, true);
    EXPECT_EQ(full.items.size(), 5u);
    EXPECT_EQ(
        record.creation, (SessionCreation{"gateway-mac-2/mac-ui", "pending-7E1C9A52-3B4D-4F6E-8A0B-1C2D3E4F5A6B"}));

    // Both files lack the plain optional values checked in the loop. They differ in the
    // collections: the first leaves them out, the second writes them empty.
    const auto minimal = fixture("session-no-optional.json");
    const auto empty = fixture("session-empty-maps.json");
    for (const SessionRecord* read : {&minimal.record, &empty.record}) {
        EXPECT_EQ(read->acpSessionId, std::nullopt);
        EXPECT_EQ(read->context, std::nullopt);
        EXPECT_EQ(read->executionExpired, std::nullopt);
        // Files of earlier versions carry no creation key.
        EXPECT_EQ(read->creation, std::nullopt);
    }
    EXPECT_EQ(minimal.record.settings, std::nullopt);
    EXPECT_EQ(minimal.record.agentMessageIds, std::nullopt);
    EXPECT_EQ(minimal.record.turnInputs, std::nullopt);
    // An optional without a value never equals an empty vector or map, so these lines check that
    // the collection is present as well as empty. Reading an empty collection as absent would make
    // it vanish at the next write.
    EXPECT_EQ(empty.record.settings, std::vector<AmbrelProtocol::SessionSetting>{});
    EXPECT_EQ(empty.record.additionalDirectories, std::vector<std::string>{});
    EXPECT_EQ(empty.record.agentMessageIds, (std::map<std::string, std::string>{}));
    EXPECT_EQ(empty.record.mutations, (std::map<std::string, SessionMutationRecord>{}));
    EXPECT_EQ(empty.record.promptReceipts, (std::map<std::string, std::string>{}));
    EXPECT_EQ(empty.record.turnInputs, (std::map<std::string, AmbrelProtocol::PromptInput>{}));
}

TEST(SessionFileCoding, IgnoresUnknownKeysAtEveryLevelAndDropsThemOnWriting)
{
    // Equality with the clean fixture shows that unknown keys disturb no known field. The encoded
    // text then shows that they are not carried along, so a read followed by a write removes them.
    const auto withUnknown = fixture("session-unknown-keys.json");
    EXPECT_EQ(withUnknown, fixture("session-every-field.json"));
    EXPECT_EQ(sharedJSONEncode(withUnknown), fixtureText("session-every-field.json"));
}

TEST(SessionFileCoding, NullOptionalKeysReadAsAbsent)
{
    // Editing the parsed fixture keeps the other fields valid, so a decoding failure could only
    // come from the nulls.
    auto document = nlohmann::json::parse(fixtureText("session-every-field.json"));
    for (const char* key : {"acpSessionId", "context", "executionVM", "executionExpired", "settings", "mutations", "turnInputs"})
        document["record"][key] = nullptr;
    // The same rule is checked one level down, inside a turn.
    document["record"]["turns"][0]["endedAt"] = nullptr;
    const auto file = sharedJSONDecode<SessionFile>(document.dump());
    EXPECT_EQ(file.record.acpSessionId, std::nullopt);
    EXPECT_EQ(file.record.context, std::nullopt);
    EXPECT_EQ(file.record.executionVM, std::nullopt);
    EXPECT_EQ(file.record.executionExpired, std::nullopt);
    EXPECT_EQ(file.record.settings, std::nullopt);
    EXPECT_EQ(file.record.mutations, std::nullopt);
    EXPECT_EQ(file.record.turnInputs, std::nullopt);
    EXPECT_EQ(file.record.turns[0].endedAt, std::nullopt);
    // This optional was not set to null and must still be there: a null clears its own key, not
    // its neighbours.
    EXPECT_TRUE(file.record.executionWorkspace);
}

TEST(SessionFileCoding, ABrokenFileFailsWhole)
{
    // One way to make the file undecodable. The function changes the parsed document in place.
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> damage;
    };
    const Case cases[] = {
        {"no turns", [](nlohmann::json& file) { file["record"].erase("turns"); }},
        {"no items", [](nlohmann::json& file) { file.erase("items"); }},
        {"no modes", [](nlohmann::json& file) { file["record"].erase("modes"); }},
        {"no archived", [](nlohmann::json& file) { file["record"].erase("archived"); }},
        {"null rev", [](nlohmann::json& file) { file["record"]["rev"] = nullptr; }},
        {"status later", [](nlohmann::json& file) { file["record"]["status"] = "later"; }},
        {"status in capitals", [](nlohmann::json& file) { file["record"]["status"] = "Idle"; }},
        {"bad record date", [](nlohmann::json& file) { file["record"]["createdAt"] = "yesterday"; }},
        {"date as a number", [](nlohmann::json& file) { file["record"]["updatedAt"] = 736000000; }},
        {"bad turn date", [](nlohmann::json& file) { file["record"]["turns"][0]["startedAt"] = "2024-05-01 09:31"; }},
        {"bad item date", [](nlohmann::json& file) { file["items"][1]["createdAt"] = "2024-13-01T00:00:00Z"; }},
        {"receipt without completed", [](nlohmann::json& file) {
             // Only one member of one receipt is removed. The whole file must still fail, rather
             // than load without that receipt.
             file["record"]["mutations"]["0b1c2d3e-0000-4000-8000-00000000000b"].erase("completed");
         }},
        {"expired flag as text", [](nlohmann::json& file) { file["record"]["executionExpired"] = "yes"; }},
        {"record not an object", [](nlohmann::json& file) { file["record"] = nlohmann::json::array(); }},
    };
    // The undamaged document goes through the same parse and dump as the damaged ones. If it
    // decodes, each throw below comes from the damage and not from the changed layout of the text.
    const auto intact = nlohmann::json::parse(fixtureText("session-every-field.json"));
    ASSERT_NO_THROW(sharedJSONDecode<SessionFile>(intact.dump()));
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh copy for each case, so that damage does not add up from one case to the next.
        auto document = intact;
        testCase.damage(document);
        // The exact type matters: an exception of the JSON library that escaped the decoder would
        // fail this check.
        EXPECT_THROW(sharedJSONDecode<SessionFile>(document.dump()), DecodeError);
    }
}

TEST(SessionFileCoding, WritesDatesInWholeSecondsAndLeavesAbsentFieldsOut)
{
    SessionFile file;
    file.record.id = "s1";
    // The fraction .75 tells cutting from rounding: the text below must end in 09:30:00, where
    // rounding to the nearest second would give 09:30:01.
    file.record.createdAt = Date{1714555800.75};
    file.record.updatedAt = Date{1714555801.25};
    file.record.turns.push_back(TurnRecord{"t1", std::nullopt, std::nullopt, Date{1714555802.5}, std::nullopt});

    const auto written = nlohmann::json::parse(sharedJSONEncode(file));
    const auto& record = written.at("record");
    EXPECT_EQ(record.at("createdAt"), "2024-05-01T09:30:00Z");
    for (const char* key : {"acpSessionId", "lastMessage", "context", "executionExpired", "additionalDirectories",
             "settings", "agentMessageIds", "mutations", "promptReceipts", "turnInputs"})
        EXPECT_FALSE(record.contains(key)) << key;
    EXPECT_EQ(record.at("turns")[0].size(), 2u); // id and startedAt only

    // Reading back gives the dates without their fractions, for example 1714555802.5 as
    // 1714555802. The file therefore does not equal the one written until its dates are cut too.
    auto expected = file;
    expected.record.createdAt = Date{1714555800};
    expected.record.updatedAt = Date{1714555801};
    expected.record.turns[0].startedAt = Date{1714555802};
    EXPECT_EQ(sharedJSONDecode<SessionFile>(sharedJSONEncode(file)), expected);
}

TEST(SessionFileStorage, WritesAPrivateFileNamedAfterTheSession)
{
    TemporaryFolder folder;
    // Neither "data" nor "sessions" is made by the test, so writeSessionFile has to create both
    // levels.
    const auto directory = folder.path() / "data" / "sessions";
    auto file = fixture("session-every-field.json");
    writeSessionFile(file, directory);

    const auto path = directory / "3f2b8c1e-7d4a-4e5b-9c6d-1a2b3c4d5e6f.json";
    EXPECT_EQ(sessionFilePath(directory, file.record.id), path);
    EXPECT_EQ(TestSupport::readFile(path), fixtureText("session-every-field.json"));
    // Only the owner may read or write the file, and only the owner may enter the directory.
    EXPECT_EQ(TestSupport::permissionsOf(path), 0600u);
    EXPECT_EQ(TestSupport::permissionsOf(directory), 0700u);

    // The identifier stays the same, so the second write must replace the first file although the
    // title changed.
    file.record.title = "Renamed";
    writeSessionFile(file, directory);
    EXPECT_EQ(sharedJSONDecode<SessionFile>(TestSupport::readFile(path)).record.title, "Renamed");
    // Counts the directory's entries. More than one would mean that a temporary file stayed behind
    // or that the new title led to a second file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 1);
}

TEST(SessionFileStorage, RefusesAnIdentifierThatIsNoFileName)
{
    TemporaryFolder folder;
    // The last identifier is built with its length of 3. Without it the string would end at the
    // zero byte and become "a", which is a usable name.
    for (const std::string& id : std::vector<std::string>{"", "../escape", "a/b", std::string("a\0b", 3)}) {
        SCOPED_TRACE(id);
        SessionFile file;
        file.record.id = id;
        EXPECT_THROW(writeSessionFile(file, folder.path()), std::invalid_argument);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(LastAgentMessage, TakesTheLastReplyCutWithoutMark)
{
    // One character over the limit of 120, with a different last letter, so that a wrong cut shows
    // in the result.
    const std::string long121 = std::string(120, 'x') + "y";
    const TimelineBody user{TimelineBody::User{"hello", {}, {}}};
    const TimelineBody first{TimelineBody::Agent{"first reply"}};
    const TimelineBody longReply{TimelineBody::Agent{long121}};
    const TimelineBody thought{TimelineBody::Thought{"later thought"}};
    // Cut by user-perceived characters: 119 letters and one flag of two code points.
    const std::string flags = std::string(119, 'a') + "\U0001F1EB\U0001F1F7" + "\U0001F1E9\U0001F1EA";

    struct Case {
        const char* name;
        std::vector<TimelineItem> items;
        // No value means that there was no agent reply, which is different from an empty reply.
        std::optional<std::string> expected;
    };
    // The flags case has 121 perceived characters: 119 letters and two flags. Keeping 120 leaves
    // the first flag whole. Counting code points would keep 119 letters and half a flag, and
    // counting bytes would cut inside a character.
    const Case cases[] = {
        {"no items", {}, std::nullopt},
        {"no agent reply", {item("u", user), item("t", thought)}, std::nullopt},
        {"121 characters", {item("u", user), item("a", longReply)}, std::string(120, 'x')},
        {"last reply wins, later thought ignored", {item("a1", longReply), item("a2", first), item("t", thought)},
            "first reply"},
        {"grapheme clusters", {item("a", TimelineBody{TimelineBody::Agent{flags}})},
            std::string(119, 'a') + "\U0001F1EB\U0001F1F7"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(lastAgentMessage(testCase.items), testCase.expected);
    }
}

} // namespace SessionFileTests
