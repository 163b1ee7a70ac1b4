// Every method's parameter and result records, each with one sample that must survive the
// trip through wire and wireDecode unchanged.
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/RequestParams.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace RequestRecordsTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

using RoundTrip = std::function<JSONValue(const JSONValue&)>;

// T cannot be deduced, so each use names its record, as in through<SessionRef>(). The returned
// function decodes JSON into a T and encodes that T again. Its std::function type hides T, which
// lets the trips of different records sit in one table.
template <typename T>
RoundTrip through()
{
    return [](const JSONValue& value) { return wire(wireDecode<T>(value)); };
}

// "host.info" reads its parameters key by key rather than as a record.
JSONValue untyped(const JSONValue& value)
{
    return value;
}

// Returns the raw text and not parsed JSON. methodRecords() splices it into larger JSON strings,
// so each fixture used this way has to be one complete JSON value.
std::string fixture(const std::string& name)
{
    return TestSupport::readFile(TestSupport::fixturePath("protocol/" + name));
}

// A sample must hold just what its record writes. A key the record does not know is lost on
// decoding, and a value it writes without being given one is added, and either makes the JSON
// unequal.
struct MethodRecords {
    RPCMethod method;
    RoundTrip params;
    std::string paramsSample;
    RoundTrip result;
    std::string resultSample;
};

// Rows must stand in the order of allRPCMethods, because the first test compares the two by
// position. PreviewStop and PreviewLogs reuse PreviewStartParams with projectId alone, so path and
// staticOnly must stay absent from the output when they were not given.
std::vector<MethodRecords> methodRecords()
{
    // Spliced into the results of SessionsList, SessionCreate and SessionSync, so a change to this
    // one fixture reaches all three rows.
    const std::string session = fixture("session-summary-minimal.json");
    const std::string item = fixture("timeline-item-minimal.json");
    const std::string task = fixture("scheduled-task-minimal.json");
    // Adjacent raw literals join into one string, so the comma between two keys sits at the end of
    // the piece before. SessionCreate and SessionPrompt embed this under prompt, SessionRewind
    // under replacement.
    const std::string prompt = R"({"text":"hi","images":[{"mimeType":"image/png","data":"iVBORw0K"}],)"
                               R"("references":[{"title":"Notes","text":"x"}],)"
                               R"("files":[{"path":"/p/a.swift","name":"a.swift","isDirectory":false}]})";
    // The lease belongs to the result of ScreenStart and the proof below to the parameters of
    // ScreenInput; they are different records with different keys.
    const std::string lease = R"({"epoch":"e","uptime":12.5,"duration":1})";
    const std::string proof = R"({"epoch":"e","sequence":3,"expiresUptime":13.25})";
    // Some numbers sit at edges. The tunnelId 4294967295 is the largest unsigned 32-bit value and
    // would not survive a signed 32-bit member, afterRev is negative at -3, and expiresAt ends in
    // .5, so a date rounded to whole milliseconds would come back unequal.
    return {
        {RPCMethod::ProxyRequest, through<ProxyRequestParams>(),
            R"({"origin":"mac-ui","name":"Mac","request":{"id":"r1","method":"usage.get","params":{}},"expiresAt":1700000000500.5})",
            through<RPCResponse>(), R"({"id":"r1","result":{}})"},
        {RPCMethod::ProxyDetach, through<ProxyDetachParams>(), R"({"origin":"mac-ui"})", through<Empty>(), "{}"},
        {RPCMethod::HostInfo, untyped, R"({"refreshAgentCatalog":"claude"})", through<HostInfo>(),
            fixture("host-info-minimal.json")},
        {RPCMethod::SessionsList, through<SessionsListParams>(), R"({"projectId":"p1"})",
            through<SessionsListResult>(), R"({"sessions":[)" + session + "]}"},
        {RPCMethod::SessionCreate, through<SessionCreateParams>(),
            R"({"projectId":"p1","agentId":"claude","prompt":)" + prompt
                + R"(,"modeId":"plan","modelId":"opus","groupId":"g1"})",
            through<SessionSummary>(), session},
        {RPCMethod::SessionSync, through<SessionSyncParams>(), R"({"sessionId":"s1","afterRev":-3})",
            through<SessionSyncResult>(), R"({"session":)" + session + R"(,"items":[)" + item + R"(],"order":["n1"]})"},
        {RPCMethod::SessionPrompt, through<SessionPromptParams>(),
            R"({"sessionId":"s1","prompt":)" + prompt + R"(,"operationId":"op"})", through<Empty>(), "{}"},
        {RPCMethod::SessionCancel, through<SessionRef>(), R"({"sessionId":"s1"})", through<Empty>(), "{}"},
        {RPCMethod::SessionSetMode, through<SessionOptionParams>(), R"({"sessionId":"s1","value":"plan"})",
            through<Empty>(), "{}"},
        {RPCMethod::SessionSetModel, through<SessionOptionParams>(), R"({"sessionId":"s1","value":"opus"})",
            through<Empty>(), "{}"},
        {RPCMethod::SessionSetConfig, through<SessionConfigParams>(),
            R"({"sessionId":"s1","configId":"effort","value":"high"})", through<Empty>(), "{}"},
        {RPCMethod::SessionRewind, through<SessionRewindParams>(),
            R"({"sessionId":"s1","itemId":"u1","restoreCode":true,"replacement":)" + prompt
                + R"(,"operationId":"op"})",
            through<SessionRewindResult>(), R"({"text":"old","backup":"refs/ambrel/backups/x"})"},
        {RPCMethod::SessionSetGroup, through<SessionGroupParams>(), R"({"sessionId":"s1","groupId":"g1"})",
            through<Empty>(), "{}"},
        {RPCMethod::GroupCreate, through<GroupCreateParams>(), R"({"name":"Work","sessionId":"s1"})",
            through<GroupInfo>(), R"({"id":"g1","name":"Work"})"},
        {RPCMethod::SessionArchive, through<SessionRef>(), R"({"sessionId":"s1"})", through<Empty>(), "{}"},
        {RPCMethod::DecisionRespond, through<DecisionRespondParams>(),
            R"({"sessionId":"s1","decisionId":"d1","optionIds":["a","b"],"text":"why"})", through<Empty>(), "{}"},
        {RPCMethod::TurnDiff, through<TurnDiffParams>(), R"({"sessionId":"s1","turnId":"t1"})",
            through<TurnDiffResult>(),
            R"({"files":[{"path":"a.txt","change":"modified","additions":1,"deletions":2,"patch":"@@","truncated":false}]})"},
        {RPCMethod::FilesList, through<FilesListParams>(), R"({"projectId":"p1","path":"src"})",
            through<FilesListResult>(), R"({"entries":[)" + fixture("file-entry-minimal.json") + "]}"},
        {RPCMethod::FilesRead, through<FilesReadParams>(), R"({"projectId":"p1","path":"a.txt","maxBytes":2000000})",
            through<FileContent>(), fixture("file-content-text.json")},
        {RPCMethod::FilesSearch, through<FilesSearchParams>(), R"({"projectId":"p1","query":"main","limit":20})",
            through<FilesListResult>(), R"({"entries":[]})"},
        {RPCMethod::ProjectSync, through<ProjectSyncRequest>(),
            R"({"operation":"read","projectId":"p1","path":"a.txt","offset":0,"data":"AAE="})",
            through<ProjectSyncResult>(), R"({"entries":[)" + fixture("file-entry-minimal.json") + R"(],"data":"AAE="})"},
        {RPCMethod::PreviewStart, through<PreviewStartParams>(),
            R"({"projectId":"p1","path":"site/index.html","staticOnly":true})", through<PreviewInfo>(),
            R"({"port":5173,"path":"/","kind":"web","command":"npm run dev","otherPorts":[8000],)"
            R"("services":["web: 5173","worker"],"warning":"The database is not reachable."})"},
        {RPCMethod::PreviewStop, through<PreviewStartParams>(), R"({"projectId":"p1"})", through<Empty>(), "{}"},
        {RPCMethod::PreviewLogs, through<PreviewStartParams>(), R"({"projectId":"p1"})",
            through<PreviewLogsResult>(), R"({"text":""})"},
        {RPCMethod::SessionCommands, through<SessionRef>(), R"({"sessionId":"s1"})",
            through<SessionCommandsResult>(),
            R"({"commands":[{"name":"review","description":"Review the branch"},{"name":"init"}]})"},
        {RPCMethod::PortsList, through<Empty>(), "{}", through<PortsListResult>(),
            R"({"ports":[)" + fixture("port-info-minimal.json")
                + R"(],"staticSites":[{"projectId":"p1","projectName":"App","path":"index.html"}]})"},
        {RPCMethod::TunnelOpen, through<TunnelOpenParams>(), R"({"port":5173,"tunnelId":4294967295})",
            through<Empty>(), "{}"},
        {RPCMethod::TunnelClose, through<TunnelRef>(), R"({"tunnelId":7})", through<Empty>(), "{}"},
        {RPCMethod::ScreenList, through<ScreenListParams>(), R"({"thumbnailWidth":360})",
            through<ScreenListResult>(),
            R"({"desktopID":"vm-1","displays":[)" + fixture("display-info-minimal.json") + R"(],"windows":[)"
                + fixture("window-info-minimal.json") + "]}"},
        {RPCMethod::ScreenStart, through<ScreenStartParams>(),
            R"({"desktopID":"vm-1","target":{"display":1},"maxFps":20,"maxSize":1920,"quality":0.6,"bitrateKbps":2000})",
            through<ScreenStartResult>(),
            R"({"streamId":1,"width":1920,"height":1246,"codec":"h264","inputLease":)" + lease
                + R"(,"streamEpoch":"ep"})"},
        {RPCMethod::ScreenStop, through<ScreenStreamRef>(), R"({"streamEpoch":"ep","desktopID":"vm-1","streamId":1})",
            through<Empty>(), "{}"},
        {RPCMethod::ScreenFocus, through<ScreenFocusParams>(), R"({"windowId":77})", through<Empty>(), "{}"},
        {RPCMethod::ScreenInput, through<ScreenInputParams>(),
            R"({"streamId":1,"events":[{"e":"move","x":0.5,"y":0.25}],"lease":)" + proof + "}", through<Empty>(),
            "{}"},
        {RPCMethod::ScreenSnapshot, through<ScreenSnapshotParams>(), R"({"target":{"window":77},"maxSize":756})",
            through<ScreenSnapshotResult>(), R"({"image":"/9j/4AAQ","width":1512,"height":982})"},
        {RPCMethod::CronList, through<Empty>(), "{}", through<CronListResult>(), R"({"tasks":[)" + task + "]}"},
        {RPCMethod::CronSave, through<ScheduledTask>(), task, through<ScheduledTask>(), task},
        {RPCMethod::CronDelete, through<CronDeleteParams>(), R"({"id":"t1"})", through<Empty>(), "{}"},
        {RPCMethod::MemoryFilesList, through<MemoryFilesListParams>(), R"({"projectId":"p1"})",
            through<MemoryFilesListResult>(),
            R"({"files":[{"path":"CLAUDE.md","exists":true,"text":"# Rules"},{"path":"AGENTS.md","exists":false,"text":""}]})"},
        {RPCMethod::MemoryFileWrite, through<MemoryFileWriteParams>(),
            R"({"projectId":"p1","path":"AGENTS.md","text":"Be brief."})", through<Empty>(), "{}"},
        {RPCMethod::UsageGet, through<Empty>(), "{}", through<UsageReport>(), fixture("usage-report-minimal.json")},
        {RPCMethod::ClientCompanions, through<CompanionsParams>(), R"({"watch":"Apple Watch"})", through<Empty>(),
            "{}"},
    };
}

void expectSurvives(const RoundTrip& roundTrip, const std::string& sample)
{
    // Both sides of the comparison are parsed values, so spacing and line breaks in a sample or
    // fixture do not matter. The sample text is printed only when the check fails.
    const JSONValue value = JSONValue::parse(sample);
    EXPECT_EQ(roundTrip(value), value) << sample;
}

} // namespace

// Equal sizes and a match at each position together prove that the table has a row for each listed
// method and no extra ones. A method inserted in the middle of allRPCMethods needs its row at the
// same place, or the later rows fail too.
TEST(RequestRecords, EveryMethodHasItsRecordsAndTheirSamplesSurviveTheWire)
{
    const auto table = methodRecords();
    // This has to end the test on failure: the loop indexes allRPCMethods with positions taken
    // from the table, and a longer table would read past its end.
    ASSERT_EQ(table.size(), allRPCMethods.size());
    for (std::size_t index = 0; index < table.size(); ++index) {
        const auto& row = table[index];
        // Adds the method's wire name to failures in this pass of the loop, including those raised
        // inside expectSurvives().
        SCOPED_TRACE(toWire(row.method));
        EXPECT_EQ(row.method, allRPCMethods[index]);
        expectSurvives(row.params, row.paramsSample);
        expectSurvives(row.result, row.resultSample);
    }
}

// In the first test the table chooses the record type; here decodedParams() has to choose it from
// the method in the request. A record with other keys would drop or reject some of them and not
// give back equal parameters. For HostInfo this is the test that says something about its
// parameters, since untyped() returns its input as it is.
TEST(RequestRecords, EachMethodReadsItsOwnParameterRecord)
{
    for (const auto& row : methodRecords()) {
        SCOPED_TRACE(toWire(row.method));
        const JSONValue params = JSONValue::parse(row.paramsSample);
        EXPECT_EQ(decodedParams(RPCRequest{"r1", row.method, params}), params);
    }
}

TEST(RequestRecords, EmptyReadsAnythingAndWritesAnEmptyObject)
{
    // Only the first text is already an empty object. The others, among them an array, null and a
    // number, must neither throw on decoding nor leave a trace in the output.
    for (const char* text : {"{}", R"({"x":1})", "[]", "null", "3", "\"text\""})
        EXPECT_EQ(wire(wireDecode<Empty>(JSONValue::parse(text))), JSONValue::parse("{}")) << text;
}

TEST(RequestRecords, ParametersThatDoNotReadAreInvalidWithTheReadingError)
{
    // FAIL() returns from the test and does not throw, so the handler below never sees it; it is
    // reached only when reading succeeds without afterRev. An exception of another type passes the
    // handler by, and googletest reports it as a failure.
    try {
        readParams<SessionSyncParams>(JSONValue::parse(R"({"sessionId":"s1"})"));
        FAIL() << "read without afterRev";
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
        // The message has three parts: a fixed opening, the key at which reading stopped, and the
        // text of the reading error. The comparison is exact, so new wording in any part breaks
        // it.
        EXPECT_EQ(error.message, R"(Invalid parameters: afterRev: No value associated with key "afterRev".)");
    }
    // An afterRev of 0 is a present value and must read as 0, not count as missing. The
    // parentheses around the record keep the comma inside its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(readParams<SessionSyncParams>(JSONValue::parse(R"({"sessionId":"s1","afterRev":0})")),
        (SessionSyncParams{"s1", 0}));
}

} // namespace RequestRecordsTests
