// Runs the built ambrel-wire tool as another implementation would: JSON in, JSON out.
#include "Foundation/Base64URL.hpp"
#include "Platform/ProcessRun.hpp"
#include "Platform/SHA256.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace AmbrelWireTests {

namespace {

// The status stays -1 unless the tool exits normally, and json stays null when the tool prints
// nothing.
struct ToolAnswer {
    int status = -1;
    nlohmann::json json;
};

// Starts a new process for each request, so nothing is remembered between calls: keys, nonces and
// records must travel in the JSON. Output that is not JSON makes the parse throw and fails the
// test.
ToolAnswer runTool(const std::string& input)
{
    Platform::ProcessRunRequest run;
    run.executable = std::string(AMBREL_BINARY_DIR) + "/tools/ambrel-wire";
    run.standardInput = input;
    const Platform::ProcessRunResult result = Platform::runProcessToCompletion(std::move(run));
    EXPECT_TRUE(result.launchError.empty()) << result.launchError;
    ToolAnswer answer;
    if (result.exit && result.exit->kind == Platform::ChildExit::Kind::Exited)
        answer.status = result.exit->number;
    if (!result.standardOutput.empty())
        answer.json = nlohmann::json::parse(result.standardOutput);
    return answer;
}

// For requests that must succeed. A wrong status is recorded with the tool's reply but does not
// stop the test; a caller that then reads a missing key with at gets an exception.
nlohmann::json ask(const nlohmann::json& request)
{
    const ToolAnswer answer = runTool(request.dump());
    EXPECT_EQ(answer.status, 0) << answer.json.dump();
    return answer.json;
}

// Two devices with separately made identities. The initialisers run the tool once per device, so
// each Pairing costs two processes and has fresh keys.
struct Pairing {
    nlohmann::json a = ask({{"command", "identity.make"}});
    nlohmann::json b = ask({{"command", "identity.make"}});

    // Builds the fields that describe one device's view: its own private key, the other's public
    // key, and the two identifiers swapped to match. Callers add the command and its own fields,
    // sealing with one side and opening with the other.
    nlohmann::json side(bool fromA) const
    {
        const nlohmann::json& own = fromA ? a : b;
        const nlohmann::json& peer = fromA ? b : a;
        return {{"localPrivate", own["agreementPrivate"]}, {"peerPublic", peer["agreementPublic"]},
            {"localId", fromA ? "device-a" : "device-b"}, {"peerId", fromA ? "device-b" : "device-a"}};
    }
};

} // namespace

TEST(AmbrelWire, MakesAndRestoresIdentities)
{
    const nlohmann::json made = ask({{"command", "identity.make"}});
    for (const char* key : {"agreementPrivate", "signingPrivate", "agreementPublic", "signingPublic"})
        EXPECT_EQ(made.at(key).get<std::string>().size(), 43u) << key;
    // Only the private halves are sent back. The answer must equal the first one in full, so the
    // public keys have to be derived from the private keys and not made afresh.
    nlohmann::json restore = made;
    restore["command"] = "identity.make";
    restore.erase("agreementPublic");
    restore.erase("signingPublic");
    EXPECT_EQ(ask(restore), made);
}

TEST(AmbrelWire, SealsFramesAndOpensARequestAcrossDevices)
{
    const Pairing pairing;
    nlohmann::json encode = {{"command", "payload.encode"},
        {"message", {{"t", "req"}, {"req", {{"id", "r-1"}, {"method", "host.info"}, {"params", nlohmann::json::object()}}}}}};
    const std::string body = ask(encode).at("body");

    nlohmann::json seal = pairing.side(true);
    seal.update({{"command", "pair.seal"}, {"envelopeId", "env-1"}, {"kind", "rpc"}, {"plaintext", body}});
    const std::string box = ask(seal).at("box");

    // The header travels beside the sealed box in the frame, and decoding has to give back both
    // without change.
    const nlohmann::json header = {{"id", "env-1"}, {"to", "device-b"}, {"kind", "rpc"}};
    const std::string frame = ask({{"command", "frame.encode"}, {"header", header}, {"body", box}}).at("frame");
    const nlohmann::json decodedFrame = ask({{"command", "frame.decode"}, {"frame", frame}});
    EXPECT_EQ(decodedFrame.at("header"), header);

    // Device B opens with its own private key and A's public key, taking the box from the decoded
    // frame so that the whole path from message to message is covered.
    nlohmann::json open = pairing.side(false);
    open.update({{"command", "pair.open"}, {"envelopeId", "env-1"}, {"kind", "rpc"}, {"box", decodedFrame.at("body")}});
    const std::string opened = ask(open).at("plaintext");
    EXPECT_EQ(opened, body);
    EXPECT_EQ(ask({{"command", "payload.decode"}, {"body", opened}}).at("message"), encode.at("message"));

    // Only the kind changes while keys, envelope identifier and box stay the same. The refusal
    // shows that the kind is part of what is authenticated, so a box cannot be passed off as
    // another kind.
    open["kind"] = "event";
    const ToolAnswer refused = runTool(open.dump());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.json.at("error"), "Message authentication failed");
}

TEST(AmbrelWire, GivesTheSameComparisonCodeOnBothSides)
{
    const Pairing pairing;
    // The keys are given by role, not as local and peer, so the request reads the same whichever
    // device makes it. Asking twice checks that the code depends on the request alone and not on
    // chance.
    const nlohmann::json request = {{"command", "sas"}, {"macKey", pairing.a["agreementPublic"]},
        {"iosKey", pairing.b["agreementPublic"]}, {"pairingId", "pairing-1"}};
    const std::string code = ask(request).at("code");
    EXPECT_EQ(code.size(), 4u);
    EXPECT_EQ(ask(request).at("code"), code);
}

TEST(AmbrelWire, SealsAndOpensConfirmedLanRecords)
{
    const Pairing pairing;
    // Each side names its own nonce as local and the other's as peer, so the two values change
    // places between the seal and open requests.
    const std::string nonceA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const std::string nonceB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA";
    nlohmann::json seal = pairing.side(true);
    seal.update({{"command", "lan.seal"}, {"role", "listener"}, {"localNonce", nonceA}, {"peerNonce", nonceB},
        {"confirm", true}, {"plaintexts", {"aGVsbG8", ""}}});
    const nlohmann::json records = ask(seal).at("records");
    // Two plaintexts give three records because confirm adds one of its own. The empty plaintext
    // still gets a record.
    ASSERT_EQ(records.size(), 3u);

    nlohmann::json open = pairing.side(false);
    open.update({{"command", "lan.open"}, {"role", "dialer"}, {"localNonce", nonceB}, {"peerNonce", nonceA},
        {"confirm", true}, {"records", records}});
    // The confirming record is checked but not returned, so just the two plaintexts come back, in
    // their order.
    EXPECT_EQ(ask(open).at("plaintexts"), nlohmann::json({"aGVsbG8", ""}));

    // Puts the second record again in the third place. It was valid in its own place, so the
    // refusal shows that a record is bound to its position in the sequence.
    open["records"] = {records[0], records[1], records[1]};
    const ToolAnswer replayed = runTool(open.dump());
    EXPECT_EQ(replayed.status, 1);
    EXPECT_EQ(replayed.json.at("error"), "Message authentication failed");
}

TEST(AmbrelWire, ReportsBadInputAndDocumentsItsConstants)
{
    // Text that is not JSON, an unknown command, and a known command without its fields. They
    // share status 2, apart from status 1, which other tests expect when a well-formed request is
    // refused.
    for (const std::string input : {"not json", R"({"command":"nope"})", R"({"command":"pair.seal"})"}) {
        SCOPED_TRACE(input);
        const ToolAnswer answer = runTool(input);
        EXPECT_EQ(answer.status, 2);
        EXPECT_TRUE(answer.json.contains("error"));
    }
    // Does not go through runTool, which passes no arguments and parses the output as JSON; the
    // help is plain text.
    Platform::ProcessRunRequest run;
    run.executable = std::string(AMBREL_BINARY_DIR) + "/tools/ambrel-wire";
    run.arguments = {"--help"};
    const Platform::ProcessRunResult help = Platform::runProcessToCompletion(std::move(run));
    ASSERT_TRUE(help.exit && help.exit->succeeded());
    // Another implementation needs these exact strings to arrive at the same keys and messages, so
    // the help must go on naming them.
    for (const char* constant : {"ambrel-salt-1", "ambrel-keys-1", "ambenv|", "ambrel-sas-1", "ambrel-lankey",
             "ambrel-lan-1|", "\"lan-ok\""})
        EXPECT_NE(help.standardOutput.find(constant), std::string::npos) << constant;
}

TEST(AmbrelWire, ReadsRequestParametersAsTheirMethodsRecord)
{
    // Wraps the parameters in a complete request, so that the cases below differ just in method
    // and parameters.
    const auto decode = [](const char* method, nlohmann::json params) {
        return nlohmann::json{{"command", "request.decode"},
            {"request", {{"id", "r-1"}, {"method", method}, {"params", std::move(params)}}}};
    };
    const nlohmann::json task = {{"id", "t1"}, {"projectId", "workspace"}, {"agentId", "claude"}, {"prompt", "Hi"},
        {"cron", "0 9 * * 1-5"}, {"enabled", true}, {"lastRunAt", 1700000000500}};
    // The fields given here are known to the method, so they come back unchanged, including the
    // time in milliseconds as a whole number.
    EXPECT_EQ(ask(decode("cron.save", task)).at("params"), task);
    // The unknown field "extra" is dropped rather than refused. The expected value stands in
    // parentheses because the macro would otherwise split it at its commas.
    EXPECT_EQ(ask(decode("session.sync", {{"sessionId", "s1"}, {"afterRev", 4}, {"extra", 1}})).at("params"),
        (nlohmann::json{{"sessionId", "s1"}, {"afterRev", 4}}));

    // The method is known but its required field is missing: the answer has the code "invalid" and
    // a text that names the field.
    const ToolAnswer invalid = runTool(decode("session.cancel", nlohmann::json::object()).dump());
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.json.at("code"), "invalid");
    EXPECT_EQ(invalid.json.at("error"), R"(Invalid parameters: sessionId: No value associated with key "sessionId".)");

    // An unknown method also ends with status 1 but without a code, which is how a caller tells it
    // from bad parameters.
    const ToolAnswer unknown = runTool(decode("session.fly", nlohmann::json::object()).dump());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_FALSE(unknown.json.contains("code"));
}

TEST(AmbrelWire, ShowsTheChannelAndLanKeysOfBothSides)
{
    const Pairing pairing;
    nlohmann::json request = pairing.side(true);
    request["command"] = "channel";
    const nlohmann::json a = ask(request);
    request = pairing.side(false);
    request["command"] = "channel";
    const nlohmann::json b = ask(request);
    // What one side sends with, the other receives with, and the two directions use different
    // keys.
    EXPECT_EQ(a.at("sendKey"), b.at("receiveKey"));
    EXPECT_EQ(a.at("receiveKey"), b.at("sendKey"));
    EXPECT_NE(a.at("sendKey"), a.at("receiveKey"));
    EXPECT_EQ(a.at("salt"), b.at("salt"));
    // Recomputes the salt independently: SHA-256 over the label followed directly by both
    // identifiers with a bar between them. Both sides get the same salt, so the order of the
    // identifiers cannot depend on which device is local.
    const std::string material = "ambrel-salt-1device-a|device-b";
    const auto digest = Platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(material.data()), material.size()));
    EXPECT_EQ(a.at("salt"), Foundation::Base64URL::encode(digest));

    const std::string nonceA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const std::string nonceB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA";
    nlohmann::json listener = pairing.side(true);
    listener.update({{"command", "lan.keys"}, {"role", "listener"}, {"localNonce", nonceA}, {"peerNonce", nonceB}});
    nlohmann::json dialer = pairing.side(false);
    dialer.update({{"command", "lan.keys"}, {"role", "dialer"}, {"localNonce", nonceB}, {"peerNonce", nonceA}});
    const nlohmann::json listenerKeys = ask(listener);
    const nlohmann::json dialerKeys = ask(dialer);
    EXPECT_EQ(listenerKeys.at("sendKey"), dialerKeys.at("receiveKey"));
    EXPECT_EQ(listenerKeys.at("receiveKey"), dialerKeys.at("sendKey"));
    // The same two devices get a different sending key here than for the channel, so the keys of
    // the two uses are kept apart.
    EXPECT_NE(listenerKeys.at("sendKey"), a.at("sendKey"));
}

TEST(AmbrelWire, SealsAnAlertForThePeer)
{
    const Pairing pairing;
    const nlohmann::json alert = {{"title", "Approve?"}, {"body", "Run the tests"}, {"sessionId", "s-1"},
        {"approvalId", "p-1"}, {"allowOptionId", "allow"}, {"rejectOptionId", "reject"}};
    nlohmann::json seal = pairing.side(true);
    seal.update({{"command", "alert.seal"}, {"envelopeId", "env-9"}, {"alert", alert}});
    const std::string sealed = ask(seal).at("sealed");
    // The sealed text must use the URL form of Base64 without padding, which has none of these
    // three characters.
    EXPECT_EQ(sealed.find_first_of("+/="), std::string::npos);

    nlohmann::json open = pairing.side(false);
    open.update({{"command", "alert.open"}, {"envelopeId", "env-9"}, {"sealed", sealed}});
    EXPECT_EQ(ask(open).at("alert"), alert);
    // Keys and sealed text stay the same, so the failure shows that the alert is bound to the
    // envelope identifier it was sealed for.
    open["envelopeId"] = "env-10";
    EXPECT_EQ(runTool(open.dump()).status, 1);
}

TEST(AmbrelWire, EncodesStreamFrames)
{
    struct Case {
        const char* name;
        nlohmann::json frame;
        std::vector<std::uint8_t> bytes; // Empty: refused as bad input.
    };
    // The encoded frame is a type byte, the identifier in four bytes with the highest first, and
    // then any data. Identifier 258 is 1 * 256 + 2 and gives 0, 0, 1, 2; "AQID" is Base64 for the
    // bytes 1, 2, 3. The last case is 2 to the power of 32, one more than four bytes can hold.
    const Case cases[] = {
        {"tunnel data", {{"type", "tunnelData"}, {"tunnelId", 5}, {"data", "AQID"}}, {0x10, 0, 0, 0, 5, 1, 2, 3}},
        {"tunnel end", {{"type", "tunnelEnd"}, {"tunnelId", 258}}, {0x11, 0, 0, 1, 2}},
        {"keyframe request", {{"type", "keyframeRequest"}, {"streamId", 7}}, {0x03, 0, 0, 0, 7}},
        {"unknown type", {{"type", "sound"}}, {}},
        {"identifier out of range", {{"type", "tunnelEnd"}, {"tunnelId", 4294967296}}, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ToolAnswer answer = runTool(nlohmann::json{{"command", "stream.encode"}, {"streamFrame", testCase.frame}}.dump());
        if (testCase.bytes.empty()) {
            EXPECT_EQ(answer.status, 2);
            continue;
        }
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.json.at("frame"), Foundation::Base64URL::encode(testCase.bytes));
        // The body repeats the frame with one byte, 2, in front. Both forms are checked against
        // the same table, so they cannot drift apart.
        std::vector<std::uint8_t> body{2};
        body.insert(body.end(), testCase.bytes.begin(), testCase.bytes.end());
        EXPECT_EQ(answer.json.at("body"), Foundation::Base64URL::encode(body));
    }
}

} // namespace AmbrelWireTests
