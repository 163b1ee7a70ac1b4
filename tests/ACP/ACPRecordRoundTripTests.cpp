// What each agent protocol record writes it reads back equal. One row per record (see
// RecordRow.hpp); the records have no golden fixtures, so every row lists samples only.
#include "ACP/ConfigOption.hpp"
#include "ACP/ContentBlock.hpp"
#include "ACP/InitializeMessages.hpp"
#include "ACP/JSONRPCMessage.hpp"
#include "ACP/McpServerStdio.hpp"
#include "ACP/PermissionRequest.hpp"
#include "ACP/PromptMessages.hpp"
#include "ACP/SessionSetupMessages.hpp"
#include "ACP/SessionUpdate.hpp"
#include "ACP/ToolCallFields.hpp"
#include "RecordRow.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ACPRecordRoundTripTests {

using namespace ACP;
using Foundation::JSONValue;
using RecordRows::row;

namespace {

// Mixes the shapes that are easily lost in a round trip: an empty object, a fraction, and an array
// holding a number, a null and a text.
const JSONValue someJSON = JSONValue::object({{"list", JSONValue::object({})}, {"n", 2.5}, {"a", JSONValue::array({1, nullptr, "x"})}});

ImplementationInfo implementation()
{
    return {"ambrel", "Ambrel", "1.2.3"};
}

// Has one value with a description and one without, so both forms of the optional member are
// written. Other samples reuse it wherever a record holds a list of options.
ConfigOption configOption()
{
    return {"model", "Model", "Which model answers", "model", "b", {{"a", "Ay", "first"}, {"b", "Bee", std::nullopt}}};
}

// The argument "a b" must come back as one argument and not be split at the space. The variables
// are given B before A, so whatever order make leaves them in has to survive.
McpServerStdio mcpServer()
{
    return McpServerStdio::make("tools", "/bin/tool", {"--stdio", "a b"}, {{"B", "2"}, {"A", "1"}});
}

// Covers each kind of block used here, with the edge forms next to the full ones: a link with an
// empty name and a resource with nothing set. The Other samples carry their whole JSON object.
// Their type has to be unknown or absent, because an object of a known type would be read back as
// that kind and compare unequal.
std::vector<ContentBlock> contentBlocks()
{
    return {
        ContentBlock::text("hi"),
        {ContentBlock::Image{"iVBORw0KGgo=", "image/png"}},
        {ContentBlock::ResourceLink{"file:///a.txt", "a.txt"}},
        {ContentBlock::ResourceLink{"file:///a.txt", ""}},
        {ContentBlock::Resource{"file:///b.txt", "text of b", "text/plain"}},
        {ContentBlock::Resource{}},
        {ContentBlock::Other{JSONValue::object({{"type", "audio"}, {"data", "AA=="}})}},
        {ContentBlock::Other{JSONValue::object({{"text", "no type"}})}},
    };
}

ToolCallFields toolCallFields()
{
    // content and locations must stay set, because acpRows dereferences both to get the samples
    // for their own rows. The lists pair a diff with and without old text, and a location with and
    // without a line.
    return {"call-1", "Edit a.ts", ToolKind::SwitchMode, ToolCallStatus::InProgress,
        std::vector<ToolCallContent>{{ToolCallContent::Content{ContentBlock::text("x")}},
            {ToolCallContent::Diff{"a.ts", "old", "new"}}, {ToolCallContent::Diff{"b.ts", std::nullopt, "new"}},
            {ToolCallContent::Terminal{"term-1"}}, {ToolCallContent::Other{JSONValue::object({{"type", "widget"}})}}},
        std::vector<ToolCallLocation>{{"a.ts", 12}, {"b.ts", std::nullopt}}, someJSON, JSONValue("done")};
}

std::vector<JSONRPCMessage> messages()
{
    JSONRPCMessage request;
    request.id = JSONRPCID(7);
    request.method = "session/prompt";
    request.params = someJSON;
    JSONRPCMessage response;
    // A differing version shows that the member is carried through the round trip and not replaced
    // by a fixed one.
    response.jsonrpc = "1.0";
    response.id = JSONRPCID("r-1");
    // Result and error are set together on purpose. The record has to keep both, since choosing
    // between them is left to the connection.
    response.result = JSONValue::array({1, 2});
    response.error = JSONRPCError(JSONRPCError::authRequired, "Sign in", someJSON);
    return {request, response, JSONRPCMessage{}};
}

// Builds the table that the parameterised test runs over. The samples are filled by position, so
// swapping two members of the same type still compiles and still reads back equal; such a mistake
// does not show up in these tests.
std::vector<RecordRows::RecordRow> acpRows()
{
    // Shared by the rows for the single entries, for the state and for the session responses. The
    // second entry in each list has no description.
    const SessionModeState modes{"code", {{"code", "Code", "Writes code"}, {"ask", "Ask", std::nullopt}}};
    const SessionModelState models{"fast", {{"fast", "Fast", "Quick"}, {"deep", "Deep", std::nullopt}}};
    // Many rows pair a filled sample with an empty one, because a member that is written and a
    // member that is left out take different paths. A list that is present but empty is a case of
    // its own, as in InitializeResponse, and must not come back as absent. Among the ids, "7" has
    // to stay text, and 4294967296, which is 2 to the power of 32, has to survive without being
    // cut to 32 bits.
    return {
        row<ImplementationInfo>("ImplementationInfo", "", {implementation(), {"minimal", std::nullopt, std::nullopt}}),
        row<ClientCapabilities::FS>("ClientCapabilitiesFS", "", {{true, true}, {}}),
        row<ClientCapabilities>("ClientCapabilities", "", {{{true, false}, true}, {}}),
        row<InitializeRequest>("InitializeRequest", "", {{1, {{true, true}, true}, implementation()}, {}}),
        row<PromptCapabilities>("PromptCapabilities", "", {{true, false, true}, {}}),
        row<AgentCapabilities>("AgentCapabilities", "", {{true, PromptCapabilities{true, true, false}, someJSON}, {}}),
        row<AuthMethod>("AuthMethod", "", {{"login", "Log in", "With the browser"}, {"key", "Key", std::nullopt}}),
        row<InitializeResponse>("InitializeResponse", "",
            {{2, AgentCapabilities{false, std::nullopt, std::nullopt}, implementation(),
                 std::vector<AuthMethod>{{"login", "Log in", std::nullopt}}},
                {1, std::nullopt, std::nullopt, std::vector<AuthMethod>{}}, {}}),
        row<ConfigOption::Value>("ConfigOptionValue", "", {{"a", "Ay", "first"}, {"b", "", std::nullopt}}),
        row<ConfigOption>("ConfigOption", "", {configOption(), {"fast", "fast", std::nullopt, std::nullopt, "", {}}}),
        row<ContentBlock>("ContentBlock", "", contentBlocks()),
        row<JSONRPCID>("JSONRPCID", "", {JSONRPCID(-12), JSONRPCID("7"), JSONRPCID(std::int64_t{4294967296})}),
        row<JSONRPCError>("JSONRPCError", "", {JSONRPCError(-32602, "Bad params", someJSON), JSONRPCError()}),
        row<JSONRPCMessage>("JSONRPCMessage", "", messages()),
        row<McpServerStdio::Env>("McpServerStdioEnv", "", {{"PATH", "/bin"}}),
        row<McpServerStdio>("McpServerStdio", "", {mcpServer(), {}}),
        row<PermissionOption>("PermissionOption", "", {{"o-1", "Always", PermissionOptionKind::AllowAlways}, {}}),
        row<RequestPermissionRequest>("RequestPermissionRequest", "",
            {{"s-1", toolCallFields(), {{"o-1", "Once", PermissionOptionKind::RejectOnce}}}, {}}),
        row<PromptRequest>("PromptRequest", "", {{"s-1", contentBlocks()}, {}}),
        row<PromptResponse>("PromptResponse", "", {{StopReason::Refusal}, {}}),
        row<NewSessionRequest>("NewSessionRequest", "",
            {{"/work", {mcpServer()}, std::vector<std::string>{"/a", "/b"}, someJSON}, {"/work", {}, std::vector<std::string>{}, std::nullopt}}),
        row<LoadSessionRequest>("LoadSessionRequest", "", {{"s-1", "/work", {mcpServer()}, std::vector<std::string>{"/a"}, someJSON}, {}}),
        row<ForkSessionRequest>("ForkSessionRequest", "", {{"s-1", "/work", {mcpServer()}, someJSON}, {}}),
        row<SessionMode>("SessionMode", "", modes.availableModes),
        row<SessionModeState>("SessionModeState", "", {modes, {}}),
        row<ModelInfo>("ModelInfo", "", models.availableModels),
        row<SessionModelState>("SessionModelState", "", {models, {}}),
        row<NewSessionResponse>("NewSessionResponse", "",
            {{"s-1", modes, models, std::vector<ConfigOption>{configOption()}}, {"s-2", std::nullopt, std::nullopt, std::nullopt}}),
        row<LoadSessionResponse>("LoadSessionResponse", "",
            {{modes, models, std::vector<ConfigOption>{}}, {}}),
        row<ForkSessionResponse>("ForkSessionResponse", "", {{"s-2"}, {}}),
        row<SetModeRequest>("SetModeRequest", "", {{"s-1", "ask"}, {}}),
        row<SetModelRequest>("SetModelRequest", "", {{"s-1", "deep"}, {}}),
        row<SetConfigOptionRequest>("SetConfigOptionRequest", "", {{"s-1", "model", "b"}, {}}),
        row<SetConfigOptionResponse>("SetConfigOptionResponse", "", {{std::vector<ConfigOption>{configOption()}}, {}}),
        row<CancelNotification>("CancelNotification", "", {{"s-1"}, {}}),
        row<PlanEntry>("PlanEntry", "", {{"Read", "high", "in_progress"}, {"Write", std::nullopt, ""}}),
        row<AvailableCommand>("AvailableCommand", "", {{"review", "Reviews a change", someJSON}, {"plan", std::nullopt, std::nullopt}}),
        row<ToolCallContent>("ToolCallContent", "", *toolCallFields().content),
        row<ToolCallLocation>("ToolCallLocation", "", *toolCallFields().locations),
        row<ToolCallFields>("ToolCallFields", "", {toolCallFields(), {"call-2", {}, {}, {}, {}, {}, {}, {}}}),
    };
}

// Carries one row as its parameter, so that a failure is reported for the record concerned and the
// other rows still run.
class ACPRecordRoundTrip : public testing::TestWithParam<RecordRows::RecordRow> {};

} // namespace

TEST_P(ACPRecordRoundTrip, SamplesReadBack)
{
    RecordRows::expectRoundTrips(GetParam());
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores.
// That is why a nested type is listed as ClientCapabilitiesFS and not with its colons.
INSTANTIATE_TEST_SUITE_P(Records, ACPRecordRoundTrip, testing::ValuesIn(acpRows()), RecordRows::rowName);

} // namespace ACPRecordRoundTripTests
