/*
 * Checks the JSON text that is written and read back for shared files, and the function that puts
 * such text on disk. Note is a small sample type that goes through the encoder and the decoder by
 * way of its mapping.
 */
#include "Ambrel/Support/SharedJSON.hpp"

#include "Foundation/Date.hpp"
#include "Foundation/FieldIO.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace SharedJSONTests {

using namespace Ambrel::Support;
using Foundation::Date;
using Foundation::DecodeError;
using TestSupport::TemporaryFolder;

namespace {

struct Note {
    std::string path;
    Date savedAt;
    std::optional<std::string> tag;
    bool operator==(const Note&) const = default;
};

// One mapping serves both directions. A missing required field makes decoding fail, while a
// missing tag is accepted.
void mapping(Foundation::FieldIO& io, Note& note)
{
    io.required("path", note.path);
    io.required("savedAt", note.savedAt);
    io.optional("tag", note.tag);
}

} // namespace

TEST(SharedJSON, WritesSortedPrettyTextWithISO8601Dates)
{
    // The time has 0.75 seconds that the expected text drops, and the slashes stay unescaped.
    const Note note{"src/main.cpp", Date{1700000000.75}, "a/b"};
    EXPECT_EQ(sharedJSONEncode(note),
        "{\n"
        "  \"path\": \"src/main.cpp\",\n"
        "  \"savedAt\": \"2023-11-14T22:13:20Z\",\n"
        "  \"tag\": \"a/b\"\n"
        "}");
    EXPECT_EQ(sharedJSONEncode(std::vector<Note>{}), "[]");
}

TEST(SharedJSON, ReadsItsOwnFormBackAndNoOther)
{
    const Note note{"x", Date{1700000000}, std::nullopt};
    EXPECT_EQ(sharedJSONDecode<Note>(sharedJSONEncode(note)), note);
    // In order: a date with a fraction of a second, a date as a number, a missing date and text
    // that breaks off.
    for (const char* text : {R"({"path":"x","savedAt":"2023-11-14T22:13:20.5Z"})", R"({"path":"x","savedAt":721692800})",
             R"({"path":"x"})", "{"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(sharedJSONDecode<Note>(text), DecodeError);
    }
}

TEST(SharedJSON, ReplacesAPrivateFileWhole)
{
    TemporaryFolder folder;
    const auto path = folder.path() / "host.json";
    // The old content is longer than the new, so writing over it without shortening the file would
    // leave a rest behind.
    std::ofstream(path) << "old content that is longer";
    std::filesystem::permissions(path, std::filesystem::perms(0644));

    writePrivateFileAtomically(path, "{}");
    EXPECT_EQ(TestSupport::readFile(path), "{}");
    EXPECT_EQ(TestSupport::permissionsOf(path), 0600u);
    // One entry in the folder means that no temporary file remained.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    EXPECT_THROW(writePrivateFileAtomically(folder.path() / "missing" / "host.json", "{}"), std::system_error);
}

} // namespace SharedJSONTests
