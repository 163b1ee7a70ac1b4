// Reads arbitrary JSON as each top-level protocol record; whatever reads must write, and what
// it writes must read again, as an equal record where records compare with ==.
#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/DecisionState.hpp"
#include "AmbrelProtocol/DisplayInfo.hpp"
#include "AmbrelProtocol/FileEntry.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/InputEvent.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/ScheduledTask.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RecordRoundTrip.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using namespace AmbrelProtocol;
using namespace Foundation;
using FuzzSupport::readAndRewrite;

} // namespace

// Parses the text once and offers the same document to one record type after another, so a single
// corpus serves them all. The round-trip checks happen inside readAndRewrite. Its results are
// dropped because a type that refuses the document is an ordinary outcome, and the next type still
// gets its turn. A new top-level record needs its own line here to be covered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nlohmann::json document;
    try {
        // Only DecodeError counts as a refusal; another exception type would leave this function
        // and stop the fuzzer.
        document = parseJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const DecodeError&) {
        // Returning 0 instead of -1 lets libFuzzer keep refused inputs in its corpus when they
        // reach new code.
        return 0;
    }
    readAndRewrite<HostInfo>(document);
    readAndRewrite<SessionSummary>(document);
    readAndRewrite<ToolCallItem>(document);
    readAndRewrite<Attachment>(document);
    readAndRewrite<PlanStep>(document);
    readAndRewrite<ApprovalItem>(document);
    readAndRewrite<QuestionItem>(document);
    // Read as a list because the template argument decides the top-level shape that is tried; a
    // lone operation is not tried here.
    readAndRewrite<std::vector<TimelineOp>>(document);
    readAndRewrite<TimelineItem>(document);
    readAndRewrite<FileEntry>(document);
    readAndRewrite<FileContent>(document);
    readAndRewrite<PortInfo>(document);
    readAndRewrite<DisplayInfo>(document);
    readAndRewrite<WindowInfo>(document);
    readAndRewrite<ScreenTarget>(document);
    readAndRewrite<InputEvent>(document);
    // The same record as the line above, now as a list, so that both a single event and a batch
    // are covered.
    readAndRewrite<std::vector<InputEvent>>(document);
    readAndRewrite<ScheduledTask>(document);
    readAndRewrite<AlertContent>(document);
    readAndRewrite<UsageReport>(document);
    readAndRewrite<HostEvent>(document);
    readAndRewrite<RPCRequest>(document);
    readAndRewrite<AppMessage>(document);
    readAndRewrite<RPCResponse>(document);
    return 0;
}
