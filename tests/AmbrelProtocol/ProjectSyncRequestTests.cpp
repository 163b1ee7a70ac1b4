/*
 * Sync requests and results are written to JSON and read back, with the wire text spelled out in
 * the tests. Their optional members follow one rule: an absent one is left out, while zero, false
 * and empty values are written and stay distinct from absent. The tests also fix the operation
 * names, the input that reading refuses, and the range of stream ids. wireOf and decodeWire use
 * the same date form, so that values with dates survive the round trip.
 */
#include "AmbrelProtocol/ProjectSyncRequest.hpp"

#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

namespace ProjectSyncRequestTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

nlohmann::json wireOf(const auto& value)
{
    return encodeDocument(value, DateForm::MillisecondsSince1970);
}

template <typename T>
T decodeWire(const std::string& text)
{
    return decodeJSON<T>(text, DateForm::MillisecondsSince1970);
}

} // namespace

TEST(ProjectSyncRequest, WritesOnlyPresentMembers)
{
    ProjectSyncRequest manifest;
    manifest.operation = ProjectSyncRequest::Operation::Manifest;
    manifest.projectId = "p1";
    // Comparing whole objects also proves that no unset member slipped in, not even as null.
    EXPECT_EQ(wireOf(manifest), nlohmann::json::parse(R"({"operation":"manifest","projectId":"p1"})"));

    ProjectSyncRequest append;
    append.operation = ProjectSyncRequest::Operation::AppendWrite;
    append.projectId = "p1";
    append.transferId = "t";
    // Offset 0 and empty data are real values: a writer that tested for zero or emptiness would
    // lose them.
    append.offset = 0;
    append.data = Bytes{};
    append.manual = true;
    EXPECT_EQ(wireOf(append),
        nlohmann::json::parse(
            R"({"operation":"appendWrite","projectId":"p1","transferId":"t","offset":0,"data":"","manual":true})"));
    // Goes through text and not just the JSON value, so that parsing is covered too.
    const auto read = decodeWire<ProjectSyncRequest>(wireOf(append).dump());
    EXPECT_EQ(read, append);
    EXPECT_EQ(read.offset, 0);
    // Stops the test before the next line reads through an empty optional.
    ASSERT_TRUE(read.data);
    EXPECT_TRUE(read.data->empty());
}

TEST(ProjectSyncRequest, ReadsEveryOperationAndRefusesOthers)
{
    // Each name must lead to an operation that writes the same name again. A new operation has to
    // be added here, as nothing ties this list to the enum.
    const char* operations[] = {"list", "inspect", "scopedManifest", "register", "manifest", "read", "beginWrite",
        "appendWrite", "commitWrite", "abortWrite", "remove", "gitPublish", "gitPull"};
    for (const char* operation : operations) {
        SCOPED_TRACE(operation);
        const auto parsed = projectSyncOperationFromWire(operation);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(toWire(*parsed), operation);
    }
    // Names are case-sensitive, and an unknown one gives an empty result at this level; inside a
    // request it becomes a DecodeError.
    EXPECT_EQ(projectSyncOperationFromWire("Manifest"), std::nullopt);

    // An explicit null reads as absent, and the member called unknown is ignored. The data uses
    // standard base64 with padding: "AAE=" is the two bytes 0 and 1.
    const auto full = decodeWire<ProjectSyncRequest>(R"({"operation":"beginWrite","projectId":"p","name":null,
        "path":"a/b","expected":{"sha256":"x","size":1,"executable":false},
        "desired":{"sha256":"y","size":2,"executable":true},"offset":null,"data":"AAE=",
        "workspaceRevision":"r","unknown":[1]})");
    EXPECT_EQ(full.operation, ProjectSyncRequest::Operation::BeginWrite);
    EXPECT_EQ(full.name, std::nullopt);
    EXPECT_EQ(full.offset, std::nullopt);
    EXPECT_EQ(full.desired, (SyncFileState{"y", 2, true}));
    EXPECT_EQ(full.data, (Bytes{0, 1}));
    EXPECT_EQ(full.workspaceRevision, "r");

    // One fault in each: an operation in capitals, no projectId, a fractional offset, data that is
    // no base64, and a file state without its executable flag.
    const char* refused[] = {
        R"({"operation":"MANIFEST","projectId":"p"})",
        R"({"operation":"manifest"})",
        R"({"operation":"read","projectId":"p","offset":1.5})",
        R"({"operation":"read","projectId":"p","data":"not base64!"})",
        R"({"operation":"read","projectId":"p","expected":{"sha256":"x","size":1}})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeWire<ProjectSyncRequest>(text), DecodeError);
    }
}

TEST(ProjectSyncResult, EmptyResultIsAnEmptyObjectAndManifestsKeepTheirPaths)
{
    EXPECT_EQ(wireOf(ProjectSyncResult{}), nlohmann::json::object());
    EXPECT_EQ(decodeWire<ProjectSyncResult>("{}"), ProjectSyncResult{});

    ProjectSyncResult empty;
    // A manifest with no files is not the same as no manifest, so its empty object must appear and
    // be read back as present.
    empty.manifest = SyncManifest{};
    EXPECT_EQ(wireOf(empty), nlohmann::json::parse(R"({"manifest":{}})"));
    EXPECT_EQ(decodeWire<ProjectSyncResult>(R"({"manifest":{}})").manifest, SyncManifest{});

    ProjectSyncResult listing;
    // Paths are the keys of the manifest object, so slashes and dots must stay part of one key and
    // not be taken as nesting.
    listing.manifest = SyncManifest{{"src/a/b.txt", {"h", 3, false}}};
    listing.entries = std::vector<FileEntry>{{"b.txt", "src/a/b.txt", false, 3, Date{1.5}, "M", std::nullopt}};
    listing.ignoredPaths = std::vector<std::string>{"node_modules"};
    listing.truncated = false;
    listing.data = Bytes{9};
    const auto written = wireOf(listing);
    EXPECT_TRUE(written["manifest"].contains("src/a/b.txt"));
    // The entry's date is 1.5 seconds, written as 1500 milliseconds.
    EXPECT_EQ(written["entries"][0]["modifiedAt"], 1500);
    EXPECT_EQ(decodeWire<ProjectSyncResult>(written.dump()), listing);
}

TEST(ProjectSyncRequest, AStreamedBeginOrReadAndItsStreamTravelAsPlainMembers)
{
    // Streaming is asked for by a plain flag on the request; the stream's number for a write comes
    // back in the result below.
    const auto begin = decodeWire<ProjectSyncRequest>(R"({"operation":"beginWrite","projectId":"p","streamed":true})");
    EXPECT_EQ(begin.streamed, true);
    EXPECT_EQ(wireOf(begin), nlohmann::json::parse(R"({"operation":"beginWrite","projectId":"p","streamed":true})"));

    // A streamed read names the stream its frames are to carry.
    const auto read
        = decodeWire<ProjectSyncRequest>(R"({"operation":"read","projectId":"p","streamed":true,"streamId":7})");
    EXPECT_EQ(read.streamId, 7u);
    EXPECT_EQ(wireOf(read),
        nlohmann::json::parse(R"({"operation":"read","projectId":"p","streamed":true,"streamId":7})"));

    // 4294967295 is the largest unsigned 32-bit number, so the whole range must survive without
    // turning negative or losing digits.
    const auto opened = decodeWire<ProjectSyncResult>(R"({"transferId":"T","streamId":4294967295})");
    EXPECT_EQ(opened.streamId, 4294967295u);
    EXPECT_EQ(wireOf(opened), nlohmann::json::parse(R"({"transferId":"T","streamId":4294967295})"));
    // What an older Proxy answers: no stream, so the bytes go as pieces.
    EXPECT_EQ(decodeWire<ProjectSyncResult>(R"({"transferId":"T"})").streamId, std::nullopt);
    // One above the range and one below it. Both must be refused, since wrapping would turn them
    // into the valid ids 0 and 4294967295.
    for (const char* refused : {R"({"streamId":4294967296})", R"({"streamId":-1})"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(decodeWire<ProjectSyncResult>(refused), DecodeError);
    }
}

} // namespace ProjectSyncRequestTests
