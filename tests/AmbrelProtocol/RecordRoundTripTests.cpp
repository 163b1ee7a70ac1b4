// What each record reads from its fixtures it writes back equal as JSON, and what it writes it
// reads back equal. One row per record (see RecordRow.hpp).
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/ProtocolFixtures.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/ScheduledTask.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValueCoding.hpp"
#include "RecordRow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;
using namespace RecordRows;

namespace {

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
    expectRoundTrips(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Records, RecordRoundTrip, testing::ValuesIn(recordRows()), rowName);
