/*
 * Checks that file entries and file contents survive a trip through their JSON form and that
 * malformed documents are rejected. Fixtures are read by name through shared helpers, and the
 * tests then look at single decoded fields. An entry's identity is kept apart from its equality.
 */
#include "AmbrelProtocol/FileEntry.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

namespace FileEntryTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(FileEntryCoding, FixturesRoundTrip)
{
    const auto minimal = expectWireRoundTrip<FileEntry>("file-entry-minimal.json");
    // The three keys are the required name, path and isDirectory; unset optionals are left out,
    // not written as null.
    EXPECT_EQ(writeWire(minimal).size(), 3U);

    const auto full = expectWireRoundTrip<FileEntry>("file-entry-full.json");
    EXPECT_EQ(full.size, 5120);
    ASSERT_TRUE(full.modifiedAt);
    // The half second must survive decoding. The value is exact in binary floating point, so plain
    // equality is enough.
    EXPECT_EQ(full.modifiedAt->secondsSince1970, 1765843200.5);
    EXPECT_TRUE(writeWire(full).at("modifiedAt").is_number());
}

TEST(FileEntryCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<FileEntry>("file-entry-invalid.json");
}

TEST(FileEntryCoding, NullOptionalsReadAbsentAndUnknownKeysAreIgnored)
{
    const auto entry = readWireText<FileEntry>(
        R"({"name":"a","path":"a","isDirectory":false,"size":null,"gitStatus":null,"owner":"me"})");
    // The null size and gitStatus become absent and the unknown owner is dropped, so writing the
    // entry again gives a shorter document than the one read.
    EXPECT_EQ(entry, (FileEntry{"a", "a", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(writeWire(entry), nlohmann::json::parse(R"({"name":"a","path":"a","isDirectory":false})"));
}

TEST(FileEntryIdentity, IsThePathWhileEqualityTakesEveryField)
{
    const FileEntry clean{"main.cpp", "src/main.cpp", false, 12, std::nullopt, std::nullopt, std::nullopt};
    FileEntry modified = clean;
    // A new git status makes the entries unequal, but the id stays src/main.cpp, so code that
    // matches entries by id will not notice the change.
    modified.gitStatus = "M";
    EXPECT_NE(modified, clean);
    EXPECT_EQ(modified.id(), clean.id());
}

TEST(FileContentCoding, FixturesRoundTrip)
{
    const auto minimal = expectWireRoundTrip<FileContent>("file-content-minimal.json");
    EXPECT_FALSE(minimal.text);
    EXPECT_FALSE(minimal.data);

    const auto text = expectWireRoundTrip<FileContent>("file-content-text.json");
    EXPECT_EQ(text.text, "# Title\nnaïve café ☕\n");
    EXPECT_TRUE(text.truncated);

    const auto data = expectWireRoundTrip<FileContent>("file-content-data.json");
    EXPECT_EQ(data.data, (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
}

TEST(FileContentCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<FileContent>("file-content-invalid.json");
}

} // namespace FileEntryTests
