/*
 * Checks how a scheduled task is read and written in two date forms: numbers on the wire and ISO
 * 8601 text in the schedule file. Shared fixtures supply the documents, and the helpers do the
 * round trips and rejections.
 */
#include "AmbrelProtocol/ScheduledTask.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

namespace ScheduledTaskTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(ScheduledTaskCoding, FixturesRoundTrip)
{
    const auto minimal = expectWireRoundTrip<ScheduledTask>("scheduled-task-minimal.json");
    const auto written = writeWire(minimal);
    // Optional members without a value are left out of the output, not written as null.
    EXPECT_FALSE(written.contains("lastRunAt"));
    EXPECT_FALSE(written.contains("nextRunAt"));
    EXPECT_FALSE(written.contains("lastSessionId"));

    const auto full = expectWireRoundTrip<ScheduledTask>("scheduled-task-full.json");
    ASSERT_TRUE(full.nextRunAt);
    EXPECT_EQ(full.nextRunAt->secondsSince1970, 1765844100.5);
}

TEST(ScheduledTaskCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<ScheduledTask>("scheduled-task-invalid.json");
    // On reading, an explicit null counts as an absent date.
    const auto task = readWireText<ScheduledTask>(
        R"({"id":"t","projectId":"p","agentId":"a","prompt":"x","cron":"* * * * *","enabled":true,"lastRunAt":null})");
    EXPECT_FALSE(task.lastRunAt);
}

TEST(ScheduledTaskCoding, ScheduleFileFormWritesISO8601Text)
{
    const auto task = readWire<ScheduledTask>(wireDocument("scheduled-task-full.json"));
    const auto fileForm = encodeDocument(task, DateForm::ISO8601);
    EXPECT_EQ(fileForm.at("lastRunAt"), "2025-12-16T00:00:00Z");
    EXPECT_EQ(fileForm.at("nextRunAt"), "2025-12-16T00:15:00Z");
    // Only lastRunAt is compared after the round trip, because the text form holds whole seconds:
    // nextRunAt is 1765844100.5 and is written as 00:15:00, losing the half second.
    EXPECT_EQ(decodeDocument<ScheduledTask>(fileForm, DateForm::ISO8601).lastRunAt, task.lastRunAt);
    // Each coder accepts only its own date form.
    EXPECT_THROW(decodeDocument<ScheduledTask>(wireDocument("scheduled-task-full.json"), DateForm::ISO8601), DecodeError);
}

} // namespace ScheduledTaskTests
