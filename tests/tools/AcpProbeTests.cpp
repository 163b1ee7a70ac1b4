// Runs the built acp-probe against the scripted agent and reads its JSON lines.
#include "Ambrel/Support/AppVersion.hpp"
#include "JSONLines.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace AcpProbeTests {

namespace {

using TestSupport::findMethod;

// The status stays -1 when the probe did not exit normally, so it cannot be mistaken for one of
// the probe's own statuses. The two lists hold both ends of the talk: what the probe printed and
// what the agent logged.
struct ProbeRun {
    int status = -1;
    std::vector<nlohmann::json> lines;
    std::vector<nlohmann::json> agentReceived;
    std::string standardError;
};

ProbeRun runProbe(std::vector<std::string> options)
{
    // Holds the agent's log and must live until the log has been read below. The results are
    // copied into the returned value, so nothing in it refers to the folder afterwards.
    TestSupport::TemporaryFolder folder;
    const auto log = folder.path() / "received.jsonl";
    Platform::ProcessRunRequest run;
    run.executable = std::string(AMBREL_BINARY_DIR) + "/tools/acp-probe";
    run.arguments = std::move(options);
    // The double dash ends the probe's own options, so the caller's options have to come before
    // it. What follows is the agent command, with the log path as the script's argument.
    run.arguments.insert(run.arguments.end(), {"--", "/usr/bin/python3",
        TestSupport::fixturePath("acp/scripted-agent.py").string(), log.string()});
    run.timeout = std::chrono::milliseconds(60000);
    const Platform::ProcessRunResult result = Platform::runProcessToCompletion(std::move(run));
    EXPECT_TRUE(result.launchError.empty()) << result.launchError;
    ProbeRun probe;
    if (result.exit && result.exit->kind == Platform::ChildExit::Kind::Exited)
        probe.status = result.exit->number;
    probe.lines = TestSupport::jsonLines(result.standardOutput);
    probe.standardError = result.standardError;
    probe.agentReceived = TestSupport::jsonLinesOfFile(log);
    return probe;
}

// Returns the first line that has the key, or null. The pointer leads into the given vector, so
// the ProbeRun has to outlive it.
const nlohmann::json* findLine(const std::vector<nlohmann::json>& lines, const std::string& key)
{
    for (const auto& line : lines) {
        if (line.contains(key))
            return &line;
    }
    return nullptr;
}

} // namespace

TEST(AcpProbe, PrintsUpdatesAnswersPermissionAndEndsWithTheStopReason)
{
    const ProbeRun probe = runProbe({"--permission", "reject_once", "--prompt", "Go"});
    ASSERT_EQ(probe.status, 0) << probe.standardError;
    ASSERT_FALSE(probe.lines.empty());
    // Checked as the last line, not just as present, because the stop reason must follow the
    // updates and permission answers of the turn.
    EXPECT_EQ(probe.lines.back(), nlohmann::json::parse(R"({"stopReason":"end_turn"})"));
    EXPECT_EQ(probe.lines.front()["update"]["kind"], "user_message_chunk");
    EXPECT_EQ(probe.lines.front()["sessionId"], "s-1");
    const nlohmann::json* permission = findLine(probe.lines, "permissionRequest");
    ASSERT_NE(permission, nullptr);
    // The agent offers the option "no" under the kind reject_once, so this shows that the probe
    // turned a kind into the identifier of a matching option.
    EXPECT_EQ((*permission)["answer"], nlohmann::json::parse(R"({"outcome":{"outcome":"selected","optionId":"no"}})"));
    const nlohmann::json* prompt = findMethod(probe.agentReceived, "session/prompt");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ((*prompt)["params"]["prompt"], nlohmann::json::parse(R"([{"type":"text","text":"Go"}])"));
    const nlohmann::json* initialize = findMethod(probe.agentReceived, "initialize");
    ASSERT_NE(initialize, nullptr);
    const nlohmann::json identity{
        {"name", "ambrel"}, {"title", "Ambrel probe"}, {"version", Ambrel::Support::appVersionString()}};
    // The whole object is compared, so an added or missing field in the client's identity fails
    // here too.
    EXPECT_EQ((*initialize)["params"]["clientInfo"], identity);
}

TEST(AcpProbe, CancelsAfterTheGivenNumberOfUpdates)
{
    // Once cancelled, a permission request is answered cancelled whatever option was chosen.
    const ProbeRun probe = runProbe({"--cancel-after", "2", "--permission", "allow_once", "--prompt", "Go"});
    ASSERT_EQ(probe.status, 0) << probe.standardError;
    const nlohmann::json* stop = findLine(probe.lines, "stopReason");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ((*stop)["stopReason"], "cancelled");
    // Seen in the agent's log, which proves that the cancellation was really sent and not just
    // noted inside the probe.
    const nlohmann::json* cancel = findMethod(probe.agentReceived, "session/cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ((*cancel)["params"], nlohmann::json::parse(R"({"sessionId":"s-1"})"));
    const nlohmann::json* permission = findLine(probe.lines, "permissionRequest");
    ASSERT_NE(permission, nullptr);
    // With allow_once given and no cancellation, an offered option of that kind would be selected;
    // here the outcome is cancelled and carries no option identifier.
    EXPECT_EQ((*permission)["answer"], nlohmann::json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
}

TEST(AcpProbe, LoadsOrResumesTheGivenSession)
{
    for (const std::string option : {"--load", "--resume"}) {
        SCOPED_TRACE(option);
        const ProbeRun probe = runProbe({option, "old-7", "--prompt", "Go"});
        ASSERT_EQ(probe.status, 0) << probe.standardError;
        const nlohmann::json* request = findMethod(probe.agentReceived, option == "--load" ? "session/load" : "session/resume");
        ASSERT_NE(request, nullptr);
        EXPECT_EQ((*request)["params"]["sessionId"], "old-7");
        // An existing session must replace the new one, not come in addition to it, and the prompt
        // below has to go to that same identifier.
        EXPECT_EQ(findMethod(probe.agentReceived, "session/new"), nullptr);
        EXPECT_EQ((*findMethod(probe.agentReceived, "session/prompt"))["params"]["sessionId"], "old-7");
    }
}

TEST(AcpProbe, RefusesBadUsage)
{
    // In order: a permission kind that does not exist, two options that exclude each other, a
    // count that is not a number, and a missing prompt. The agent command is appended by runProbe,
    // so it is not what is wrong.
    const std::vector<std::vector<std::string>> cases{
        {"--permission", "allow_sometimes", "--prompt", "Go"},
        {"--load", "a", "--resume", "b", "--prompt", "Go"},
        {"--cancel-after", "two", "--prompt", "Go"},
        {"--cwd", "/tmp"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options.front());
        // Status 2 marks a usage error, while a failing agent gives 1, so the check would notice a
        // bad option that got as far as the agent.
        EXPECT_EQ(runProbe(options).status, 2);
    }
}

} // namespace AcpProbeTests
