// What each record reads from its fixtures it writes back equal as JSON, and what it writes it
// reads back equal. One row per record: its fixtures are the files of tests/fixtures/protocol
// named "<prefix>-*.json" (all but "-invalid"), its samples values written from scratch.
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/ProtocolFixtures.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/ScheduledTask.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValueCoding.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

namespace {

struct RecordRow {
    std::string record;
    // Fixtures are "<prefix>-*.json"; empty when the record has none.
    std::string fixturePrefix;
    std::function<void(const std::string& fixture)> expectFixtureRoundTrip;
    std::function<void()> expectSampleRoundTrips;
};

template <typename Record>
void expectSampleRoundTrip(const Record& sample)
{
    const auto written = writeWire(sample);
    SCOPED_TRACE(written.dump());
    EXPECT_EQ(readWire<Record>(written), sample);
    const std::string text = encodeJSONText(sample, DateForm::MillisecondsSince1970);
    EXPECT_EQ(decodeJSON<Record>(text, DateForm::MillisecondsSince1970), sample) << "through text";
    EXPECT_EQ(JSONValue::from(sample).template decode<Record>(), sample) << "with the default coders";
}

template <typename Record>
RecordRow row(std::string record, std::string fixturePrefix, std::vector<Record> samples)
{
    return {std::move(record), std::move(fixturePrefix),
        [](const std::string& fixture) { expectWireRoundTrip<Record>(fixture); },
        [samples = std::move(samples)] {
            for (const auto& sample : samples)
                expectSampleRoundTrip(sample);
        }};
}

std::vector<std::string> fixturesOf(const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TestSupport::fixturePath("protocol"))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix + "-") && !name.ends_with("-invalid.json"))
            names.push_back(name);
    }
    return names;
}

const Foundation::Date someDate = Foundation::Date::fromMillisecondsSince1970(1765843200123);

ToolCallItem toolCall()
{
    FileDiff diff{"src/a.ts", DiffStat::Change::Renamed, 3, 1, "--- a\n+++ b\n", true};
    return {"call-1", "Edit", ToolCategory::Edit, ToolState::Running, "src/a.ts", {diff}, "done", "Allow once", "Fix"};
}

std::vector<HostEvent> hostEvents()
{
    const auto timeline = readWire<std::vector<TimelineOp>>(wireDocument("timeline-ops-every-body.json"));
    return {
        {HostEvent::ProxyEvent{"origin", JSONValue::object({{"e", "sessionRemoved"}}), std::nullopt}},
        {HostEvent::ProxyEvent{"origin", nullptr, std::nullopt}},
        {HostEvent::HostChanged{readWire<HostInfo>(wireDocument("host-info-full.json"))}},
        {HostEvent::SessionChanged{readWire<SessionSummary>(wireDocument("session-summary-full.json"))}},
        {HostEvent::SessionRemoved{"s-1"}},
        {HostEvent::Timeline{"s-1", timeline}},
        {HostEvent::ScreenStopped{7, ""}},
        {HostEvent::TunnelClosed{3, "Closed by the peer."}},
        {HostEvent::TunnelClosed{3, std::nullopt}},
        {HostEvent::Usage{readWire<UsageReport>(wireDocument("usage-report-full.json"))}},
    };
}

std::vector<RecordRow> recordRows()
{
    return {
        row<PortInfo>("PortInfo", "port-info", {{5173, "node", 4242, "Vite", true}, {22, "sshd", 1, std::nullopt, false}}),
        row<ScheduledTask>("ScheduledTask", "scheduled-task",
            {{"t-1", "p", "codex", "Test", "0 9 * * 1", true, someDate, someDate, "s-1"},
                {"", "p", "codex", "Test", "* * * * *", false, std::nullopt, std::nullopt, std::nullopt}}),
        row<Attachment>("Attachment", "", {{"a-1", "shot.png", "image/png", 3072, "/9j/", "s-1/a-1.png"}}),
        row<DiffStat>("DiffStat", "", {{"src/a.ts", DiffStat::Change::Deleted, 0, 12}}),
        row<FileDiff>("FileDiff", "", {toolCall().diffs.front()}),
        row<ToolCallItem>("ToolCallItem", "tool-call", {toolCall(), ToolCallItem{}}),
        row<PlanStep>("PlanStep", "", {{"Read", PlanStep::State::InProgress}}),
        row<RPCRequest>("RPCRequest", "",
            {{"7", RPCMethod::SessionSync, JSONValue::object({{"sessionId", "s-1"}, {"rev", 4}})},
                {"8", RPCMethod::HostInfo, nullptr}}),
        row<HostEvent>("HostEvent", "", hostEvents()),
    };
}

class RecordRoundTrip : public testing::TestWithParam<RecordRow> {};

} // namespace

TEST_P(RecordRoundTrip, FixturesWriteBackAndSamplesReadBack)
{
    const RecordRow& recordRow = GetParam();
    if (!recordRow.fixturePrefix.empty()) {
        const auto fixtures = fixturesOf(recordRow.fixturePrefix);
        EXPECT_FALSE(fixtures.empty()) << "no fixture named " << recordRow.fixturePrefix << "-*.json";
        for (const auto& fixture : fixtures)
            recordRow.expectFixtureRoundTrip(fixture);
    }
    recordRow.expectSampleRoundTrips();
}

INSTANTIATE_TEST_SUITE_P(Records, RecordRoundTrip, testing::ValuesIn(recordRows()),
    [](const testing::TestParamInfo<RecordRow>& info) { return info.param.record; });
