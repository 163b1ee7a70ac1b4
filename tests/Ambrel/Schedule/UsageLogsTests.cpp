#include "Ambrel/Schedule/UsageLogs.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace UsageLogsTests {

using namespace Ambrel::Schedule::UsageLogs;
namespace fs = std::filesystem;

namespace {

// A first line that ends exactly `firstLineBytes` into the file, then 1023-byte lines of "x"
// (1 KiB with their line feeds) up to `totalBytes`.
void writeLog(const fs::path& file, std::size_t firstLineBytes, std::size_t totalBytes)
{
    std::ofstream out(file, std::ios::binary);
    out << std::string(firstLineBytes - 1, 'f') << "\n";
    for (std::size_t written = firstLineBytes; written < totalBytes; written += 1024)
        out << std::string(1023, 'x') << "\n";
}

} // namespace

TEST(UsageLogs, ReadsTheTailInWholeLines)
{
    TestSupport::TemporaryFolder folder;
    const fs::path file = folder.path() / "log.jsonl";

    // 512 KiB exactly: read whole, first line included.
    writeLog(file, 1024, tailBytes);
    auto lines = tailLines(file, tailBytes);
    ASSERT_EQ(lines.size(), 512u);
    EXPECT_EQ(lines.front(), std::string(1023, 'f'));

    // 600 KiB: the tail starts on a line boundary here, and its first line is dropped anyway.
    writeLog(file, 1024, 600 * 1024);
    lines = tailLines(file, tailBytes);
    EXPECT_EQ(lines.size(), 511u);
    EXPECT_EQ(lines.front(), std::string(1023, 'x'));

    // Empty lines are dropped; bad UTF-8 becomes U+FFFD.
    std::ofstream(file, std::ios::binary) << "\n\na\xff\n\nb";
    EXPECT_EQ(tailLines(file, tailBytes), (std::vector<std::string>{"a\xEF\xBF\xBD", "b"}));

    EXPECT_TRUE(tailLines(folder.path() / "missing", tailBytes).empty());
    EXPECT_TRUE(tailLines(folder.path(), tailBytes).empty());
    // A pipe in place of a log: nobody writes to it, so a reader that waited would never end.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.jsonl").c_str(), 0600), 0);
    EXPECT_TRUE(tailLines(folder.path() / "pipe.jsonl", tailBytes).empty());
}

TEST(UsageLogs, ParsesTimestampsWithoutTheirFraction)
{
    const auto date = [](const char* text) { return Foundation::Date::fromISO8601(text); };
    const struct {
        const char* text;
        std::optional<Foundation::Date> expected;
    } cases[] = {
        {"2025-09-14T10:11:12.345Z", date("2025-09-14T10:11:12Z")},
        {"2025-09-14T10:11:12Z", date("2025-09-14T10:11:12Z")},
        {"2025-09-14T12:11:12.5+02:00", date("2025-09-14T10:11:12Z")},
        {"2025-09-14T10:11:12.Z", std::nullopt},
        {"2025-09-14 10:11:12Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(parseLogTimestamp(testCase.text), testCase.expected) << testCase.text;
}

} // namespace UsageLogsTests
