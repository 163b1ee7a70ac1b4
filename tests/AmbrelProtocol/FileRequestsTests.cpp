/*
 * Checks the parameters of file, preview, tunnel and memory-file requests: how they are read from
 * JSON, how they are bounded, and which refusal a bad value gives. Reading settles whether keys
 * are present and have the right type and width. Limits, ports, paths and sizes are handled by
 * methods called on the value afterwards, so many tests build the parameters directly and call one
 * such method. expectRefusal takes the action together with the expected code and message.
 */
#include "AmbrelProtocol/FileRequests.hpp"

#include "AmbrelProtocol/RequestParams.hpp"
#include "RequestRefusal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace FileRequestsTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using RequestRefusal::expectRefusal;
using RequestRefusal::reading;

TEST(FileRequestCoding, RefusesMissingKeysFractionsAndTunnelIdsOutOfRange)
{
    struct Case {
        const char* why;
        std::function<void()> read;
        const char* message;
    };
    // reading returns an action that runs only when expectRefusal calls it, so building the table
    // throws nothing. The messages name the key before the reason. 4294967296 is one more than the
    // largest unsigned 32-bit value and is refused, not wrapped to 0.
    const Case cases[] = {
        {"no limit", reading<FilesSearchParams>(R"({"projectId":"p","query":"q"})"),
            R"(Invalid parameters: limit: No value associated with key "limit".)"},
        {"fractional maxBytes", reading<FilesReadParams>(R"({"path":"a","maxBytes":0.5})"),
            "Invalid parameters: maxBytes: Number 0.5 is not representable as an integer."},
        {"no path", reading<FilesListParams>(R"({"projectId":"p"})"),
            R"(Invalid parameters: path: No value associated with key "path".)"},
        {"negative tunnel", reading<TunnelRef>(R"({"tunnelId":-1})"),
            "Invalid parameters: tunnelId: Number -1 is out of range."},
        {"tunnel above 32 bits", reading<TunnelOpenParams>(R"({"port":80,"tunnelId":4294967296})"),
            "Invalid parameters: tunnelId: Number 4294967296 is out of range."},
        {"staticOnly as text", reading<PreviewStartParams>(R"({"projectId":"p","staticOnly":"yes"})"),
            "Invalid parameters: staticOnly: Expected a Boolean but found a string."},
        {"text missing", reading<MemoryFileWriteParams>(R"({"projectId":"p","path":"CLAUDE.md"})"),
            R"(Invalid parameters: text: No value associated with key "text".)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.why);
        expectRefusal(test.read, RPCErrorInfo::Code::Invalid, test.message);
    }
}

TEST(FileRequestCoding, OptionalListsAndFlagsKeepAbsentApartFromEmpty)
{
    const auto preview = readParams<PreviewStartParams>(JSONValue::parse(R"({"projectId":"p","staticOnly":null})"));
    // A null flag reads as absent and is not written back; isStaticOnly then turns absent into
    // false for callers that need a plain answer.
    EXPECT_FALSE(preview.staticOnly);
    EXPECT_FALSE(preview.isStaticOnly());
    EXPECT_EQ(wire(preview), JSONValue::parse(R"({"projectId":"p"})"));

    const auto withoutSites = readParams<PortsListResult>(JSONValue::parse(R"({"ports":[]})"));
    const auto noSites = readParams<PortsListResult>(JSONValue::parse(R"({"ports":[],"staticSites":[]})"));
    EXPECT_FALSE(withoutSites.staticSites);
    // A missing list and an empty one are different values, so neither reading nor comparing may
    // fold them together.
    EXPECT_NE(withoutSites, noSites);
}

TEST(FileRequestBounds, CountsAreClampedBeforeTheyBecomeSizes)
{
    // Limits are clamped into 1 to 40, so 0 gives 1 and 500 gives 40. This has to happen while the
    // number is still signed: converted first, -1 would become a huge size and end up as 40
    // instead of 1.
    const std::pair<std::int64_t, std::size_t> limits[] = {
        {std::numeric_limits<std::int64_t>::min(), 1}, {-1, 1}, {0, 1}, {1, 1}, {20, 20}, {40, 40}, {500, 40}, {1000, 40}};
    for (const auto& [limit, expected] : limits)
        EXPECT_EQ((FilesSearchParams{"p", "q", limit}.boundedLimit()), expected) << limit;

    // Byte counts may go down to 0, unlike search limits, and stop at 8,000,000. A larger request
    // is cut to that, not refused.
    const std::pair<std::int64_t, std::size_t> byteCounts[] = {{std::numeric_limits<std::int64_t>::min(), 0},
        {-1, 0}, {0, 0}, {2'000'000, 2'000'000}, {8'000'000, 8'000'000}, {8'000'001, 8'000'000}};
    for (const auto& [maxBytes, expected] : byteCounts)
        EXPECT_EQ((FilesReadParams{std::nullopt, "a", maxBytes}.byteLimit()), expected) << maxBytes;
}

TEST(FileRequestBounds, TunnelPortsOutsideTheRangeAreInvalid)
{
    // The whole 64-bit number has to be checked before it is narrowed: in 16 bits, 70000 would
    // turn into the valid port 4464.
    for (const std::int64_t port : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{65536}, std::int64_t{70000},
             std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(port);
        expectRefusal([port] { TunnelOpenParams{port, 1}.validatedPort(); }, RPCErrorInfo::Code::Invalid, "Invalid port");
    }
    EXPECT_EQ((TunnelOpenParams{1, 1}.validatedPort()), 1);
    EXPECT_EQ((TunnelOpenParams{65535, 1}.validatedPort()), 65535);
}

TEST(FilesRead, AnAttachmentIsNamedByTheLastComponent)
{
    // Empty components are skipped, so a//b.txt// consists of a and b.txt and yields b.txt.
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/me/Library/attachments/photo.png", "photo.png"}, {"photo.png", "photo.png"}, {"a//b.txt//", "b.txt"}};
    for (const auto& [path, name] : cases)
        EXPECT_EQ((FilesReadParams{std::nullopt, path, 10}.attachmentName()), name) << path;
    // A path without any component has no name to give, and the call refuses it instead of
    // returning an empty name.
    for (const char* path : {"", "/", "///"})
        expectRefusal([path] { FilesReadParams{std::nullopt, path, 10}.attachmentName(); }, RPCErrorInfo::Code::Invalid,
            "Invalid path");
}

TEST(Preview, PagesAndPaths)
{
    EXPECT_EQ((PreviewStartParams{"p", std::nullopt, true}.staticPage()), "index.html");
    EXPECT_EQ((PreviewStartParams{"p", std::string("docs/a.htm"), true}.staticPage()), "docs/a.htm");
    // The first ".." cancels a and the second climbs above the starting folder. An absent path,
    // checked next, has nothing to refuse.
    expectRefusal([] { PreviewStartParams{"p", std::string("a/../../b.html"), true}.validatePath(); },
        RPCErrorInfo::Code::Invalid, "Invalid path");
    EXPECT_NO_THROW((PreviewStartParams{"p", std::nullopt, std::nullopt}.validatePath()));
    for (const char* page : {"index.html", "A.HTM", "x/y.Html"})
        EXPECT_TRUE(isHTMLPagePath(page)) << page;
    // The dot and the full ending are both needed, and they must come last: index.html.bak and a
    // bare html do not count as pages.
    for (const char* other : {"notes.txt", "index.html.bak", "html", ".ht"})
        EXPECT_FALSE(isHTMLPagePath(other)) << other;
}

TEST(MemoryFileWrite, OnlyTheFourNamesAndTextsUnder512000Bytes)
{
    for (const auto name : memoryFileNames)
        EXPECT_NO_THROW((MemoryFileWriteParams{"p", std::string(name), "x"}.validate())) << name;
    // Names must match exactly: another case, a folder in front or even a leading slash is
    // refused, and with Forbidden, not Invalid.
    for (const char* path : {"claude.md", "docs/CLAUDE.md", "/CLAUDE.md", "README.md", ""}) {
        SCOPED_TRACE(path);
        expectRefusal([path] { MemoryFileWriteParams{"p", path, ""}.validate(); }, RPCErrorInfo::Code::Forbidden,
            "Only agent memory files can be edited");
    }
    // The limit itself is already too large: 511,999 bytes pass and 512,000 are refused. The name
    // is an accepted one both times, so only the size decides.
    EXPECT_NO_THROW((MemoryFileWriteParams{"p", "AGENTS.md", std::string(511'999, 'a')}.validate()));
    expectRefusal([] { MemoryFileWriteParams{"p", "AGENTS.md", std::string(512'000, 'a')}.validate(); },
        RPCErrorInfo::Code::Invalid, "File is too large");
}

TEST(FileRequestIdentity, SitesAndMemoryFilesAreIdentifiedButComparedWhole)
{
    const StaticSiteInfo first{"p1", "App", "index.html"};
    const StaticSiteInfo renamed{"p1", "Renamed", "index.html"};
    // The id joins the project and the page path but leaves out the name, so a renamed site keeps
    // its id while comparing as different.
    EXPECT_EQ(first.id(), "p1:index.html");
    EXPECT_EQ(first.id(), renamed.id());
    EXPECT_NE(first, renamed);
    EXPECT_EQ((MemoryFile{"CLAUDE.md", false, ""}.id()), "CLAUDE.md");
}

} // namespace FileRequestsTests
