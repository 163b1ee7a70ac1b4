/*
 * Checks how an agent definition becomes an executable, arguments and environment, and when a
 * launch is refused instead. The tests fill a temporary machine with shell scripts posing as agent
 * programs, then run launchSpec over it through launch or refusal. For a restricted Copilot
 * session the fake program also answers the MCP listing query from two files, which the test must
 * write before it launches.
 */
#include "Ambrel/Agents/LaunchSpecification.hpp"

#include "AgentTestHarness.hpp"
#include "Ambrel/Agents/AdapterVersions.hpp"
#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <gtest/gtest.h>

namespace LaunchSpecificationTests {

using namespace Ambrel::Agents;
using Foundation::JSONValue;
using AmbrelProtocol::RPCErrorInfo;

namespace {

// Looks a definition up by id and throws for an unknown one, so a mistyped id stops the test. The
// reference points into the list that AgentDefinition::builtIn() gives, so that list has to
// outlive the call.
const AgentDefinition& builtIn(const std::string& id)
{
    for (const auto& definition : AgentDefinition::builtIn()) {
        if (definition.id == id)
            return definition;
    }
    throw std::out_of_range(id);
}

// Copilot whose MCP listing prints the file "listing.json" and exits with "listing-status".
std::string copilotScript(const AgentTestHarness& harness)
{
    // "$*" joins the arguments with spaces, so just this exact command line gets the listing and
    // other calls exit with 9. Both files are read when the script runs, which lets setListing
    // change the answer after the program is installed.
    return "if [ \"$*\" = '--no-auto-update mcp list --json' ]; then /bin/cat '" + harness.path("listing.json").string()
           + "'; exit $(/bin/cat '" + harness.path("listing-status").string() + "'); fi\nexit 9";
}

struct LaunchFixture : AgentTestHarness {
    LaunchSpecification launch(const AgentDefinition& definition, bool isolatedTools = false,
                               std::optional<JSONValue> configuration = std::nullopt)
    {
        // Services are built anew for each launch, so they pick up the fixture's current state. A
        // failure inside launchSpec is rethrown here, which is how it reaches refusal.
        return await(launchSpec(definition, isolatedTools, std::move(configuration), services()));
    }

    // The refusal's message; fails the test when the launch succeeds or fails otherwise.
    std::string refusal(const AgentDefinition& definition, bool isolatedTools = false,
                        std::optional<JSONValue> configuration = std::nullopt)
    {
        try {
            launch(definition, isolatedTools, std::move(configuration));
        } catch (const RPCErrorInfo& error) {
            // A wrong code is recorded without stopping, so the caller still gets the message to
            // compare.
            EXPECT_EQ(error.code, RPCErrorInfo::Code::Unavailable);
            return error.message;
        }
        ADD_FAILURE() << "the launch was not refused";
        return {};
    }

    std::map<std::string, std::string> expectedEnvironment() const
    {
        // The login environment supplies AMBREL_HOST as "0", so the "1" here shows that the launch
        // overrides it. The whole map is compared, so an extra variable would fail too.
        return {{"PATH", bin().string()}, {"HOME", root().string()}, {"AMBREL_HOST", "1"}};
    }

    void setListing(const std::string& output, int status = 0)
    {
        writeFile("listing.json", output);
        writeFile("listing-status", std::to_string(status));
    }
};

} // namespace

TEST(LaunchSpecification, LaunchesEveryKindOfAgent)
{
    LaunchFixture fixture;
    for (const char* name : {"copilot", "gemini", "opencode", "cursor-agent", "my-agent", "npx"})
        fixture.addProgram(name, "exit 0");
    // Only this adapter is installed, so claude starts from the adapters folder while codex has to
    // fall back to npx.
    fixture.installAdapter("claude-agent-acp");
    const std::filesystem::path tool = fixture.path("tools/agent");
    std::filesystem::create_directories(tool.parent_path());
    // The copy keeps the execute permission and lies outside the search path, so it can be found
    // only by its full path.
    std::filesystem::copy_file(fixture.bin() / "my-agent", tool);

    struct Case {
        AgentDefinition definition;
        std::filesystem::path executable;
        std::vector<std::string> arguments;
    };
    // The codex version is taken from AdapterVersions, so a new pin needs no change here. The
    // gemini script prints no help, which leads to the older flag. The argument "a b" must stay
    // one argument and not be split at the space.
    const Case cases[] = {
        {builtIn("claude"), fixture.adapters() / "node_modules/.bin/claude-agent-acp", {}},
        {builtIn("codex"), fixture.bin() / "npx", {"-y", "@zed-industries/codex-acp@" + AdapterVersions::builtIn().at("@zed-industries/codex-acp")}},
        {builtIn("copilot"), fixture.bin() / "copilot", {"--acp"}},
        {builtIn("gemini"), fixture.bin() / "gemini", {"--experimental-acp"}},
        {builtIn("opencode"), fixture.bin() / "opencode", {"acp"}},
        {builtIn("cursor"), fixture.bin() / "cursor-agent", {"acp"}},
        {AgentDefinition::custom({"mine", "Mine", "my-agent", {"--stdio", "a b"}}), fixture.bin() / "my-agent",
         {"--stdio", "a b"}},
        {AgentDefinition::custom({"path", "By Path", tool.string(), {}}), tool, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.definition.id);
        const LaunchSpecification expected{testCase.executable, testCase.arguments, fixture.expectedEnvironment()};
        EXPECT_EQ(fixture.launch(testCase.definition), expected);
    }
    // A restricted Claude Code session starts the same way; its tools come with its session.
    EXPECT_EQ(fixture.launch(builtIn("claude"), true), fixture.launch(builtIn("claude")));
}

TEST(LaunchSpecification, StartsGeminiWithTheACPFlagItsHelpOffers)
{
    struct Case {
        const char* name;
        const char* help;
        const char* flag;
    };
    const Case cases[] = {
        {"0.72 and later", "  --acp  Starts the agent in ACP mode\n  --experimental-acp  Deprecated: use --acp", "--acp"},
        {"before", "  --experimental-acp  Starts the agent in ACP mode", "--experimental-acp"},
        {"no help", nullptr, "--experimental-acp"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new fixture gives each case its own program path, so an answer remembered for one
        // gemini cannot serve the next.
        LaunchFixture fixture;
        // The script logs its arguments beside itself before it answers. Without a help text it
        // exits with 2, which stands for a program that cannot be asked.
        fixture.addProgram("gemini", std::string("echo \"$@\" >> \"$0.log\"\n")
                + (testCase.help ? "printf '%s\\n' '" + std::string(testCase.help) + "'" : "exit 2"));
        const LaunchSpecification expected{fixture.bin() / "gemini", {testCase.flag}, fixture.expectedEnvironment()};
        EXPECT_EQ(fixture.launch(builtIn("gemini")), expected);
        EXPECT_EQ(fixture.launch(builtIn("gemini")), expected);
        // Two launches leave one "--help" line, although each had its own services object, so the
        // answer is remembered outside the services.
        EXPECT_EQ(TestSupport::readFile(fixture.bin() / "gemini.log"), "--help\n") << "asked once per program";
    }
}

TEST(LaunchSpecification, RefusalTexts)
{
    LaunchFixture fixture;
    fixture.addProgram("copilot", copilotScript(fixture));
    fixture.addProgram("gemini", "exit 0");
    // A valid listing keeps the last case from being refused over its listing rather than over the
    // missing configuration.
    fixture.setListing("{\"mcpServers\":{}}");
    const JSONValue configuration = JSONValue::object({{"mcpServers", JSONValue::object({})}});
    struct Case {
        const char* name;
        AgentDefinition definition;
        bool isolatedTools;
        std::optional<JSONValue> configuration;
        std::string expected;
    };
    // Several cases could fail for two reasons and so fix which one is reported. Restricted codex
    // has neither adapter nor npx, yet the restriction is named; the restricted custom agent is
    // reported as not installed, not as unsupported.
    const Case cases[] = {
        {"restricted adapter", builtIn("codex"), true, configuration,
         "This adapter does not support restricted remote project tools."},
        {"no adapter, no npx", builtIn("codex"), false, std::nullopt, "Codex needs Node.js to run"},
        {"program missing", builtIn("cursor"), false, std::nullopt, "Cursor isn't installed (can't find cursor-agent)"},
        {"restricted custom agent not found", AgentDefinition::custom({"x", "Tool", "no-such-tool", {}}), true,
         configuration, "Tool isn't installed (can't find no-such-tool)"},
        {"restricted native agent", builtIn("gemini"), true, configuration,
         "This provider does not yet support isolated VM tools."},
        {"restricted copilot without configuration", builtIn("copilot"), true, std::nullopt,
         "VM tool launch configuration is missing."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(fixture.refusal(testCase.definition, testCase.isolatedTools, testCase.configuration), testCase.expected);
    }

    // The gemini program is installed, so only this switch can cause the refusal. The unchanged
    // login count shows that it is checked before the login environment is asked for.
    fixture.localExecutionAllowed = false;
    const int loginsBefore = fixture.logins;
    EXPECT_EQ(fixture.refusal(builtIn("gemini")),
              "Local execution is disabled. Select Local Agents explicitly to use this Mac, or connect in Proxy mode.");
    EXPECT_EQ(fixture.logins, loginsBefore);
}

TEST(LaunchSpecification, RestrictedCopilotDisablesOtherServersAndBuiltInTools)
{
    LaunchFixture fixture;
    const std::filesystem::path copilot = fixture.addProgram("copilot", copilotScript(fixture));
    // The names are out of alphabetical order on purpose of the check below: a and github must
    // come out sorted. The ambrel server, which the configuration supplies, must not be disabled.
    fixture.setListing(R"({"mcpServers":{"github":{"type":"http"},"ambrel":{},"a":{}},"other":1})");
    const JSONValue configuration = JSONValue::object(
        {{"mcpServers", JSONValue::object({{"ambrel", JSONValue::object({{"command", "/opt/ambrel"}})}})}});

    const LaunchSpecification launch = fixture.launch(builtIn("copilot"), true, configuration);

    std::string tools;
    for (const auto& name : AmbrelProtocol::ExecutionVMTools::providerNames())
        tools += (tools.empty() ? "" : ",") + name;
    // The configuration is compared as text, so the escaped slashes matter even though they mean
    // the same in JSON.
    const std::vector<std::string> expected{
        "--acp", "--disable-mcp-server", "a", "--disable-mcp-server", "github", "--additional-mcp-config",
        R"({"mcpServers":{"ambrel":{"command":"\/opt\/ambrel"}}})", "--available-tools=" + tools, "--deny-tool",
        "shell", "write", "url", "--disable-builtin-mcps", "--no-custom-instructions", "--no-remote-export",
        "--no-auto-update"};
    EXPECT_EQ(launch, (LaunchSpecification{copilot, expected, fixture.expectedEnvironment()}));
    // The list above comes from providerNames() itself, so this literal pins its first name
    // independently; 18 characters and the comma make 19.
    EXPECT_EQ(tools.substr(0, 19), "ambrel-vm_identity,");
}

TEST(LaunchSpecification, DeniesCopilotWhoseMcpListingCannotBeVerified)
{
    LaunchFixture fixture;
    fixture.addProgram("copilot", copilotScript(fixture));
    const JSONValue configuration = JSONValue::object({{"mcpServers", JSONValue::object({})}});
    // The fifth listing is the one accepted at the end of the test, refused here just for its exit
    // status 1. The last is 600 nested arrays, which must end in a refusal and not in a crash.
    const std::pair<std::string, int> listings[] = {
        {"not json", 0},
        {R"({"servers":{}})", 0},
        {R"({"mcpServers":[]})", 0},
        {R"([{"mcpServers":{}}])", 0},
        {R"({"mcpServers":{}})", 1},
        {std::string(600, '[') + std::string(600, ']'), 0},
    };
    for (const auto& [output, status] : listings) {
        SCOPED_TRACE(output.substr(0, 20) + " / " + std::to_string(status));
        fixture.setListing(output, status);
        EXPECT_EQ(fixture.refusal(builtIn("copilot"), true, configuration),
                  "Could not verify the Copilot MCP configuration. VM agent launch was denied.");
    }
    // The same program is accepted once its listing is valid, so a denial is not remembered. With
    // no servers listed, no disable flag stands between the first two arguments.
    fixture.setListing(R"({"mcpServers":{}})");
    const auto arguments = fixture.launch(builtIn("copilot"), true, configuration).arguments;
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 2),
              (std::vector<std::string>{"--acp", "--additional-mcp-config"}));
}

} // namespace LaunchSpecificationTests
