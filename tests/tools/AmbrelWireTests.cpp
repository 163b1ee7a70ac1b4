// Runs the built ambrel-wire tool as another implementation would: JSON in, JSON out.
#include "Platform/ProcessRun.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace AmbrelWireTests {

namespace {

struct ToolAnswer {
    int status = -1;
    nlohmann::json json;
};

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

nlohmann::json ask(const nlohmann::json& request)
{
    const ToolAnswer answer = runTool(request.dump());
    EXPECT_EQ(answer.status, 0) << answer.json.dump();
    return answer.json;
}

struct Pairing {
    nlohmann::json a = ask({{"command", "identity.make"}});
    nlohmann::json b = ask({{"command", "identity.make"}});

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

    const nlohmann::json header = {{"id", "env-1"}, {"to", "device-b"}, {"kind", "rpc"}};
    const std::string frame = ask({{"command", "frame.encode"}, {"header", header}, {"body", box}}).at("frame");
    const nlohmann::json decodedFrame = ask({{"command", "frame.decode"}, {"frame", frame}});
    EXPECT_EQ(decodedFrame.at("header"), header);

    nlohmann::json open = pairing.side(false);
    open.update({{"command", "pair.open"}, {"envelopeId", "env-1"}, {"kind", "rpc"}, {"box", decodedFrame.at("body")}});
    const std::string opened = ask(open).at("plaintext");
    EXPECT_EQ(opened, body);
    EXPECT_EQ(ask({{"command", "payload.decode"}, {"body", opened}}).at("message"), encode.at("message"));

    open["kind"] = "event";
    const ToolAnswer refused = runTool(open.dump());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.json.at("error"), "Message authentication failed");
}

TEST(AmbrelWire, GivesTheSameComparisonCodeOnBothSides)
{
    const Pairing pairing;
    const nlohmann::json request = {{"command", "sas"}, {"macKey", pairing.a["agreementPublic"]},
        {"iosKey", pairing.b["agreementPublic"]}, {"pairingId", "pairing-1"}};
    const std::string code = ask(request).at("code");
    EXPECT_EQ(code.size(), 4u);
    EXPECT_EQ(ask(request).at("code"), code);
}

TEST(AmbrelWire, SealsAndOpensConfirmedLanRecords)
{
    const Pairing pairing;
    const std::string nonceA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const std::string nonceB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA";
    nlohmann::json seal = pairing.side(true);
    seal.update({{"command", "lan.seal"}, {"role", "listener"}, {"localNonce", nonceA}, {"peerNonce", nonceB},
        {"confirm", true}, {"plaintexts", {"aGVsbG8", ""}}});
    const nlohmann::json records = ask(seal).at("records");
    ASSERT_EQ(records.size(), 3u);

    nlohmann::json open = pairing.side(false);
    open.update({{"command", "lan.open"}, {"role", "dialer"}, {"localNonce", nonceB}, {"peerNonce", nonceA},
        {"confirm", true}, {"records", records}});
    EXPECT_EQ(ask(open).at("plaintexts"), nlohmann::json({"aGVsbG8", ""}));

    open["records"] = {records[0], records[1], records[1]};
    const ToolAnswer replayed = runTool(open.dump());
    EXPECT_EQ(replayed.status, 1);
    EXPECT_EQ(replayed.json.at("error"), "Message authentication failed");
}

TEST(AmbrelWire, ReportsBadInputAndDocumentsItsConstants)
{
    for (const std::string input : {"not json", R"({"command":"nope"})", R"({"command":"pair.seal"})"}) {
        SCOPED_TRACE(input);
        const ToolAnswer answer = runTool(input);
        EXPECT_EQ(answer.status, 2);
        EXPECT_TRUE(answer.json.contains("error"));
    }
    Platform::ProcessRunRequest run;
    run.executable = std::string(AMBREL_BINARY_DIR) + "/tools/ambrel-wire";
    run.arguments = {"--help"};
    const Platform::ProcessRunResult help = Platform::runProcessToCompletion(std::move(run));
    ASSERT_TRUE(help.exit && help.exit->succeeded());
    for (const char* constant : {"ambrel-salt-1", "ambrel-keys-1", "ambenv|", "ambrel-sas-1", "ambrel-lankey",
             "ambrel-lan-1|", "\"lan-ok\""})
        EXPECT_NE(help.standardOutput.find(constant), std::string::npos) << constant;
}

TEST(AmbrelWire, ReadsRequestParametersAsTheirMethodsRecord)
{
    const auto decode = [](const char* method, nlohmann::json params) {
        return nlohmann::json{{"command", "request.decode"},
            {"request", {{"id", "r-1"}, {"method", method}, {"params", std::move(params)}}}};
    };
    const nlohmann::json task = {{"id", "t1"}, {"projectId", "workspace"}, {"agentId", "claude"}, {"prompt", "Hi"},
        {"cron", "0 9 * * 1-5"}, {"enabled", true}, {"lastRunAt", 1700000000500}};
    EXPECT_EQ(ask(decode("cron.save", task)).at("params"), task);
    EXPECT_EQ(ask(decode("session.sync", {{"sessionId", "s1"}, {"afterRev", 4}, {"extra", 1}})).at("params"),
        (nlohmann::json{{"sessionId", "s1"}, {"afterRev", 4}}));

    const ToolAnswer invalid = runTool(decode("session.cancel", nlohmann::json::object()).dump());
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.json.at("code"), "invalid");
    EXPECT_EQ(invalid.json.at("error"), R"(Invalid parameters: sessionId: No value associated with key "sessionId".)");

    const ToolAnswer unknown = runTool(decode("session.fly", nlohmann::json::object()).dump());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_FALSE(unknown.json.contains("code"));
}

} // namespace AmbrelWireTests
