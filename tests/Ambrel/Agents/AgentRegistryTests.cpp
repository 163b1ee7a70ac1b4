/*
 * Runs AgentRegistry against a temporary machine whose claude, node and npm are small shell
 * scripts, and checks the statuses it reports. A refresh probes each agent's program for its
 * version, looks for the adapter it may need and installs a missing one through npm. Tests follow
 * this through observers, final statuses and log files the fake npm writes beside itself. The
 * registry works on its own strand, so the tests spawn its coroutines there and drive the context
 * until they finish.
 */
#include "Ambrel/Agents/AgentRegistry.hpp"

#include "AgentTestHarness.hpp"
#include "Ambrel/Agents/AdapterVersions.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

#include <ostream>
#include <utility>
#include <vector>

namespace AgentRegistryTests {

using namespace Ambrel::Agents;
using Kind = AgentStatus::Kind;

} // namespace AgentRegistryTests

namespace Ambrel::Agents {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// AgentStatus. Without it a failed comparison would not show the state and version in readable
// form.
void PrintTo(const AgentStatus& status, std::ostream* stream)
{
    *stream << "{kind " << static_cast<int>(status.state.kind) << ", \"" << status.state.message << "\", "
            << status.version.value_or("(no version)") << "}";
}

} // namespace Ambrel::Agents

namespace AgentRegistryTests {

namespace {

// Prints two blank lines, then the version padded with spaces and a tab, then another line. The
// expected version is the first line with text in it, trimmed: "2.0.1 (Claude Code)".
const std::string claudeVersionScript = "printf '\\n  \\n \\t2.0.1 (Claude Code)\\t \\nsecond line\\n'";

// npm that names its global configuration file and its global folder (a writable one) when
// asked, and otherwise logs its arguments
// and installs the adapter named by the package it is given last.
const std::string installingNpm = R"([ "$1" = config ] && { echo /etc/npmrc; exit 0; }
[ "$1" = prefix ] && { echo "$HOME"; exit 0; }
echo "$@" >> "$0.log"
for package; do :; done
case "$package" in
  @agentclientprotocol/claude-agent-acp@*) bin=claude-agent-acp ;;
  @zed-industries/codex-acp@*) bin=codex-acp ;;
esac
echo "start $bin" >> "$0.order"
/bin/sleep 0.2
/bin/mkdir -p "$3/node_modules/.bin"
printf '#!/bin/sh\n' > "$3/node_modules/.bin/$bin"
/bin/chmod 755 "$3/node_modules/.bin/$bin"
echo "end $bin" >> "$0.order")";

// The registry asks for custom agents through the callback each time it needs them, so a test can
// fill customAgents after the fixture has been built.
struct RegistryFixture : AgentTestHarness {
    AgentRegistry registry{context.get_executor(), services(), [this] { return customAgents; }};
    std::vector<Ambrel::Host::CustomAgent> customAgents;

    // Runs the refresh on the registry's strand and returns once it is complete, so statuses can
    // be read right after.
    void refresh() { awaitOn(registry.strand(), registry.refresh()); }
    AgentStatus probe(const AgentDefinition& definition)
    {
        // Goes straight to the static probe with a freshly loaded environment. The registry's
        // stored statuses are not involved and nothing is installed.
        return await(AgentRegistry::probe(definition, services().loginEnvironment(std::chrono::seconds(8)), services()));
    }
    static const AgentDefinition& builtIn(const std::string& id)
    {
        for (const auto& definition : AgentDefinition::builtIn()) {
            if (definition.id == id)
                return definition;
        }
        // A misspelt id fails the test at once with the id in the message.
        throw std::out_of_range(id);
    }
};

} // namespace

// Before any refresh the catalog is already complete, with every agent shown as Checking and
// unavailable.
TEST(AgentRegistry, UnprobedCatalogListsBuiltInsThenCustomAgentsAsChecking)
{
    RegistryFixture fixture;
    // One custom agent deliberately takes the id of a built-in one.
    fixture.customAgents = {{"claude", "My Claude", "my-claude", {}}, {"mine", "Mine", "mine", {"--acp"}}};

    const std::vector<AgentDefinition> definitions = fixture.registry.definitions();
    ASSERT_EQ(definitions.size(), 8u);
    std::vector<std::string> ids;
    for (const auto& definition : definitions)
        ids.push_back(definition.id);
    // Both entries with the id claude are listed: six built-in agents and two custom ones make
    // eight.
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "copilot", "gemini", "opencode", "cursor", "claude", "mine"}));
    EXPECT_EQ(definitions.back(), (AgentDefinition{"mine", "Mine", AgentDefinition::Native{"mine", {"--acp"}}, "mine", "", ""}));
    // Looking up the shared id gives the built-in agent, and the lookup is case-sensitive.
    EXPECT_EQ(fixture.registry.definition("claude")->name, "Claude Code");
    EXPECT_FALSE(fixture.registry.definition("Claude"));

    for (const auto& info : fixture.registry.agentInfos()) {
        SCOPED_TRACE(info.id);
        EXPECT_FALSE(info.available);
        EXPECT_EQ(info.detail, "Checking");
        EXPECT_EQ(info.version, std::nullopt);
    }
}

// Fixes the wording for each state. Most texts depend on the state alone, a failure shows its own
// message, and a missing program adds the agent's install command.
TEST(AgentRegistry, StatusTexts)
{
    const AgentDefinition custom = AgentDefinition::custom({"mine", "Mine", "mine", {}});
    const AgentDefinition& codex = RegistryFixture::builtIn("codex");
    const std::pair<AgentStatus::State, std::string> cases[] = {
        {{Kind::Unknown, ""}, "Checking"},
        {{Kind::Checking, ""}, "Checking"},
        {{Kind::Ready, ""}, "Available"},
        {{Kind::NeedsAdapter, ""}, "Needs the ACP adapter"},
        {{Kind::InstallingAdapter, ""}, "Installing adapter\u2026"},
        {{Kind::MissingNode, ""}, "Node.js is required. Select an installed version with nvm, then click Check Again."},
        {AgentStatus::State::failed("It broke."), "It broke."},
    };
    for (const auto& [state, text] : cases)
        EXPECT_EQ(statusText(state, codex), text);
    EXPECT_EQ(statusText({Kind::MissingCLI, ""}, codex),
              "Not installed \u00B7 npm install -g @openai/codex");
    // A custom agent has no install command, so nothing follows the separator.
    EXPECT_EQ(statusText({Kind::MissingCLI, ""}, custom), "Not installed \u00B7 ");
}

// Follows one agent from the first check to Ready, including the automatic adapter installation.
TEST(AgentRegistry, RefreshTakesClaudeThroughAdapterInstallationToReady)
{
    RegistryFixture fixture;
    fixture.addProgram("claude", claudeVersionScript);
    fixture.addProgram("node", "exit 0");
    fixture.addProgram("npm", installingNpm);
    std::vector<AgentStatus> claudeStates;
    // Observers get no arguments and also run for changes to other agents, so equal neighbouring
    // states are folded into one to leave only Claude's own steps.
    fixture.registry.addObserver([&] {
        const AgentStatus status = fixture.registry.status("claude");
        if (claudeStates.empty() || claudeStates.back() != status)
            claudeStates.push_back(status);
    });

    fixture.refresh();

    const std::string version = "2.0.1 (Claude Code)";
    // The version is found before the adapter is looked for, so it is already known from
    // NeedsAdapter onwards.
    EXPECT_EQ(claudeStates, (std::vector<AgentStatus>{{{Kind::Checking, ""}, std::nullopt},
                                                      {{Kind::NeedsAdapter, ""}, version},
                                                      {{Kind::InstallingAdapter, ""}, version},
                                                      {{Kind::Ready, ""}, version}}));
    // One line means one npm install; the fake npm answers its config and prefix questions without
    // logging them.
    EXPECT_EQ(TestSupport::readFile(fixture.bin() / "npm.log"),
              "install --prefix " + fixture.adapters().string()
                  + " --globalconfig /etc/npmrc --no-fund --no-audit @agentclientprotocol/claude-agent-acp@"
                  + AdapterVersions::builtIn().at("@agentclientprotocol/claude-agent-acp") + "\n");
    EXPECT_EQ(fixture.registry.status("codex"), (AgentStatus{{Kind::MissingCLI, ""}, std::nullopt}));
    // The stored login environment is dropped once per refresh, not once per agent or again after
    // the installation.
    EXPECT_EQ(fixture.invalidations, 1);

    const auto infos = fixture.registry.agentInfos();
    // A ready agent carries no detail text; in the other states the text explains what is lacking.
    EXPECT_EQ(infos.front(), (AmbrelProtocol::AgentInfo{"claude", "Claude Code", true, version, std::nullopt}));
    EXPECT_EQ(infos[1].detail, "Not installed \u00B7 npm install -g @openai/codex");

    // A later refresh shows the known version while checking again.
    claudeStates.clear();
    fixture.refresh();
    // The adapter is now on disk, so this round goes from Checking straight to Ready and installs
    // nothing.
    EXPECT_EQ(claudeStates, (std::vector<AgentStatus>{{{Kind::Checking, ""}, version}, {{Kind::Ready, ""}, version}}));
}

// npm's own rule: the global configuration file is the one named on the command line, else
// "etc/npmrc" below the prefix, which is the command line's or the one npm was installed in.
// This npm records the registry it would then use, and fails as `fail` says.
std::string configuredNpm(const std::filesystem::path& installedIn, const std::string& fail = "")
{
    // Asked for its global configuration, the script names the file below the folder it was
    // installed in. Otherwise it reads --prefix and --globalconfig as npm does: with --prefix
    // alone the file moves to the new prefix, and with both the named file wins. The sed line then
    // stores that file's registry value beside the script.
    return "prefix='" + installedIn.string() + R"('
[ "$1 $2 $3" = "config get globalconfig" ] && { echo "$prefix/etc/npmrc"; exit 0; }
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift ;;
    --globalconfig) globalconfig=$2; shift ;;
  esac
  shift
done
/bin/sed -n 's/^registry=//p' "${globalconfig:-$prefix/etc/npmrc}" > "$0.registry"
)" + fail;
}

// Installing with --prefix must not cost the user their registry or certificate settings, so the
// configuration file of a plain run has to be passed along explicitly.
TEST(AgentRegistry, InstallsWithTheNpmConfigurationOfAPlainRun)
{
    RegistryFixture fixture;
    fixture.addProgram("claude", "echo 1.0");
    fixture.addProgram("node", "exit 0");
    const auto installedIn = fixture.path("usr");
    std::filesystem::create_directories(installedIn / "etc");
    fixture.writeFile("usr/etc/npmrc", "registry=https://registry.example.test/\ncafile=/etc/ssl/example.pem\n");
    // The install may fail here, because the registry is recorded before the exit and nothing else
    // is checked.
    fixture.addProgram("npm", configuredNpm(installedIn, "exit 1"));

    fixture.refresh();

    // Had only the adapter folder been passed as prefix, npm would have looked for etc/npmrc below
    // it and this record would be empty.
    EXPECT_EQ(TestSupport::readFile(fixture.bin() / "npm.registry"), "https://registry.example.test/\n");
}

// Checks how npm's error output is shortened for display: its error lines are picked out and kept
// whole, while warnings and the pointer to the log file are left out.
TEST(AgentRegistry, AFailedInstallShowsNpmsFirstErrorLinesWhole)
{
    struct Case {
        const char* name;
        std::string output;
        std::string shown;
    };
    // Longer than the 2000 characters that are kept, and without a line break at which it could be
    // cut.
    const std::string longLine(2500, 'x');
    // The first row shows three lines and skips the warning before them. The second stops after
    // six, although more error lines follow. Where npm wrote no error line, the trimmed output
    // itself is shown.
    const Case cases[] = {
        {"npm 10 and later", "npm warn config production Use `--omit=dev` instead.\n"
                             "npm error code SELF_SIGNED_CERT_IN_CHAIN\n"
                             "npm error errno SELF_SIGNED_CERT_IN_CHAIN\n"
                             "npm error request to https://registry.npmjs.org/@agentclientprotocol%2fclaude-agent-acp "
                             "failed, reason: self-signed certificate in certificate chain\n"
                             "npm error A complete log of this run can be found in: /home/u/.npm/_logs/1-debug-0.log\n",
            "npm error code SELF_SIGNED_CERT_IN_CHAIN\nnpm error errno SELF_SIGNED_CERT_IN_CHAIN\n"
            "npm error request to https://registry.npmjs.org/@agentclientprotocol%2fclaude-agent-acp failed, reason: "
            "self-signed certificate in certificate chain"},
        {"before npm 10", "npm ERR! code EACCES\nnpm ERR! syscall mkdir\nnpm ERR! path /opt/a\n"
                          "npm ERR! errno -13\nnpm ERR! Error: EACCES: permission denied, mkdir '/opt/a'\n"
                          "npm ERR!  [Error: EACCES: permission denied, mkdir '/opt/a']\n"
                          "npm ERR! The operation was rejected by your operating system.\nnpm ERR!\n"
                          "npm ERR! A complete log of this run can be found in:\n",
            "npm ERR! code EACCES\nnpm ERR! syscall mkdir\nnpm ERR! path /opt/a\nnpm ERR! errno -13\n"
            "npm ERR! Error: EACCES: permission denied, mkdir '/opt/a'\n"
            "npm ERR!  [Error: EACCES: permission denied, mkdir '/opt/a']"},
        {"no error line of npm", "\n  /usr/bin/env: 'node': No such file or directory  \n", "/usr/bin/env: 'node': "
                                                                                          "No such file or directory"},
        {"one line beyond the bound", longLine, longLine.substr(0, 2000)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        RegistryFixture fixture;
        fixture.addProgram("claude", "echo 1.0");
        fixture.addProgram("node", "exit 0");
        // The output goes through a file because it contains single quotes, which would end the
        // quoted text in a shell script.
        fixture.writeFile("npm-error.txt", row.output);
        // Questions about the configuration succeed with an empty answer, so that the failure
        // comes from the install itself.
        fixture.addProgram("npm", "[ \"$1\" = config ] && exit 0\n/bin/cat '" + fixture.path("npm-error.txt").string()
                + "' >&2\nexit 1");

        fixture.refresh();

        const std::string expected = "Adapter install failed: " + row.shown;
        // The version found by the probe stays with the status even though the installation
        // failed.
        EXPECT_EQ(fixture.registry.status("claude"), (AgentStatus{AgentStatus::State::failed(expected), "1.0"}));
        EXPECT_EQ(fixture.registry.agentInfos().front().detail, expected);
    }
}

// The install command shown to the user depends on npm's global prefix: if that folder cannot be
// written to, the command is given a prefix in the home folder.
TEST(AgentRegistry, AMissingAgentIsInstalledIntoTheUsersOwnPrefixWhenTheGlobalFolderIsNotWritable)
{
    RegistryFixture fixture;
    fixture.addProgram("node", "exit 0");
    // The second prefix does not exist, so it counts as not writable for whatever user runs the
    // tests.
    for (const std::string& prefix : {fixture.root().string(), std::string("/nonexistent-ambrel-prefix")}) {
        SCOPED_TRACE(prefix);
        fixture.addProgram("npm", "[ \"$1 $2\" = \"prefix -g\" ] && echo '" + prefix + "'\nexit 0");
        const bool writable = prefix == fixture.root().string();
        const AgentStatus codex = fixture.probe(RegistryFixture::builtIn("codex"));
        // The state is the same in both rounds. Only the message differs, and an empty one makes
        // statusText use the agent's standard command.
        EXPECT_EQ(codex.state.kind, Kind::MissingCLI);
        EXPECT_EQ(codex.state.message, writable ? "" : "npm install -g --prefix ~/.local @openai/codex");
        EXPECT_EQ(statusText(codex.state, RegistryFixture::builtIn("codex")),
            writable ? "Not installed \u00B7 npm install -g @openai/codex"
                     : "Not installed \u00B7 npm install -g --prefix ~/.local @openai/codex");
        // Cursor's own installer needs no prefix.
        EXPECT_EQ(fixture.probe(RegistryFixture::builtIn("cursor")).state.message, "");
    }
}

// Node is present but npm is not, and the adapter cannot be installed without it. The result is
// MissingNode with the version kept, not a failed install.
TEST(AgentRegistry, InstallWithoutNpmNeedsNode)
{
    RegistryFixture fixture;
    fixture.addProgram("claude", "echo 1.0");
    fixture.addProgram("node", "exit 0");

    fixture.refresh();

    EXPECT_EQ(fixture.registry.status("claude"), (AgentStatus{{Kind::MissingNode, ""}, "1.0"}));
}

// Coroutines on one strand can still interleave wherever they wait, so the strand alone does not
// keep two npm runs apart in the shared adapter folder.
TEST(AgentRegistry, InstallationsRunOneAtATime)
{
    RegistryFixture fixture;
    fixture.addProgram("claude", "echo 1.0");
    fixture.addProgram("codex", "echo 0.5");
    fixture.addProgram("node", "exit 0");
    fixture.addProgram("npm", installingNpm);
    int finished = 0;
    for (const char* id : {"claude", "codex"}) {
        // Both are spawned before the context runs, so the second is already pending while the
        // first waits for npm.
        asio::co_spawn(fixture.registry.strand(), fixture.registry.installAdapter(id),
                       [&](std::exception_ptr) { ++finished; });
    }
    // A context that has run out of work stays stopped until restarted, and run_one_for would then
    // return 0 at once.
    fixture.context.restart();
    // Ends when both are done. A result of 0 means that no work is left or that a minute passed
    // without a handler, so a hang ends in the failed count below.
    while (finished < 2 && fixture.context.run_one_for(std::chrono::seconds(60)) > 0) {
    }

    EXPECT_EQ(finished, 2);
    // The fake npm sleeps between its start and end lines, so overlapping runs would put two
    // starts next to each other.
    EXPECT_EQ(TestSupport::readFile(fixture.bin() / "npm.order"),
              "start claude-agent-acp\nend claude-agent-acp\nstart codex-acp\nend codex-acp\n");
    EXPECT_EQ(fixture.registry.status("claude"), (AgentStatus{{Kind::Ready, ""}, "1.0"}));
    EXPECT_EQ(fixture.registry.status("codex"), (AgentStatus{{Kind::Ready, ""}, "0.5"}));
}

// Maps what is installed on the machine to the status a single probe gives, without any
// installation.
TEST(AgentRegistry, ProbeResults)
{
    struct Case {
        const char* name;
        AgentDefinition definition;
        std::vector<std::pair<std::string, std::string>> programs;
        bool adapterInstalled;
        AgentStatus expected;
    };
    const AgentDefinition claude = RegistryFixture::builtIn("claude");
    const AgentDefinition gemini = RegistryFixture::builtIn("gemini");
    const AgentDefinition custom = AgentDefinition::custom({"mine", "Mine", "mine", {"serve"}});
    // 250 characters of error output, of which the message keeps the last 200: the x part falls
    // away and only the e part is expected.
    const std::string longError = std::string(50, 'x') + std::string(200, 'e');
    // A non-zero exit makes the version output worthless, so "echo 1.0; exit 1" reports none.
    // Whether that counts as MissingNode or as a failure depends on node being found. The custom
    // command exits with 2 for --version because its first argument is not serve, and without node
    // it is treated the same way.
    const Case cases[] = {
        {"version after blank lines", gemini, {{"gemini", claudeVersionScript}}, false,
         {{Kind::Ready, ""}, "2.0.1 (Claude Code)"}},
        {"empty output", gemini, {{"gemini", "exit 0"}}, false, {{Kind::Ready, ""}, std::nullopt}},
        {"program missing", gemini, {}, false, {{Kind::MissingCLI, ""}, std::nullopt}},
        {"fails without node", gemini, {{"gemini", "echo 1.0; exit 1"}}, false, {{Kind::MissingNode, ""}, std::nullopt}},
        {"fails with node", gemini, {{"gemini", "printf '" + longError + "' >&2; exit 1"}, {"node", "exit 0"}}, false,
         {AgentStatus::State::failed("Found Gemini CLI, but it could not start. Check its Node.js version and terminal "
                                     "setup. " + std::string(200, 'e')),
          std::nullopt}},
        {"adapter installed", claude, {{"claude", "echo 3"}}, true, {{Kind::Ready, ""}, "3"}},
        {"adapter missing, node missing", claude, {{"claude", "echo 3"}}, false, {{Kind::MissingNode, ""}, "3"}},
        {"adapter missing", claude, {{"claude", "echo 3"}, {"node", "exit 0"}}, false, {{Kind::NeedsAdapter, ""}, "3"}},
        {"custom command without --version", custom, {{"mine", "[ \"$1\" = serve ] || exit 2"}}, false,
         {{Kind::MissingNode, ""}, std::nullopt}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh machine for each row, so that programs and adapters of an earlier row cannot be
        // found.
        RegistryFixture fixture;
        for (const auto& [name, body] : testCase.programs)
            fixture.addProgram(name, body);
        if (testCase.adapterInstalled)
            fixture.installAdapter("claude-agent-acp");
        EXPECT_EQ(fixture.probe(testCase.definition), testCase.expected);
    }
}

// Turning local execution off stops installations and makes the next refresh drop the known
// statuses.
TEST(AgentRegistry, DoesNothingWhenThisMacMayNotRunAgents)
{
    RegistryFixture fixture;
    fixture.addProgram("claude", "echo 1.0");
    fixture.addProgram("node", "exit 0");
    fixture.addProgram("npm", installingNpm);
    fixture.refresh();
    // Makes sure there is something to drop, as the last check would otherwise prove nothing.
    ASSERT_FALSE(fixture.registry.statuses().empty());

    fixture.localExecutionAllowed = false;
    fixture.awaitOn(fixture.registry.strand(), fixture.registry.installAdapter("codex"));
    // The refused install leaves the earlier status as it was; it takes a refresh to clear it.
    EXPECT_EQ(fixture.registry.status("codex").state.kind, Kind::MissingCLI);
    fixture.refresh();
    EXPECT_TRUE(fixture.registry.statuses().empty());
}

// An agent without an adapter and an id nobody has are both passed over silently, with no
// exception and no status change.
TEST(AgentRegistry, InstallIgnoresNativeAndUnknownAgents)
{
    RegistryFixture fixture;
    fixture.addProgram("npm", installingNpm);
    int changes = 0;
    fixture.registry.addObserver([&] { ++changes; });
    for (const char* id : {"copilot", "nobody"})
        fixture.awaitOn(fixture.registry.strand(), fixture.registry.installAdapter(id));
    // No notification and no npm log together show that the call ended before it did any work.
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(std::filesystem::exists(fixture.bin() / "npm.log"));
}

// A session's start installs only a missing adapter, from any thread, and gives npm's failure.
TEST(AgentRegistry, InstallMissingAdapterBeforeALaunch)
{
    // Only the folders and services of the harness are used; the registry runs on the context
    // below, which has several threads.
    AgentTestHarness machine;
    machine.addProgram("node", "exit 0");
    machine.addProgram("npm", installingNpm);
    asio::io_context context(4);
    // Keeps the threads inside run_for while no install is pending. The limit of a minute ends
    // them even if something hangs.
    auto guard = asio::make_work_guard(context);
    std::vector<std::jthread> threads;
    for (int index = 0; index < 4; ++index)
        threads.emplace_back([&context] { context.run_for(std::chrono::seconds(60)); });
    auto services = machine.services();
    // Background work must also move to this context, as nothing here runs the one inside the
    // harness.
    services.background = context.get_executor();
    const auto registry = std::make_shared<AgentRegistry>(context.get_executor(), services,
                                                          [] { return std::vector<Ambrel::Host::CustomAgent>{}; });
    const auto install = [&](const char* id) {
        // Blocks the test's thread until the coroutine is done, which works because other threads
        // run the context. The result is nullopt or the failure text.
        return asio::co_spawn(context, installMissingAdapter(registry, id), asio::use_future).get();
    };

    // Claude Code's own program is missing, as for a new user: the adapter is still installed.
    EXPECT_EQ(install("claude"), std::nullopt);
    EXPECT_TRUE(services.isAdapterInstalled({"@agentclientprotocol/claude-agent-acp", "claude-agent-acp"}));
    EXPECT_EQ(install("claude"), std::nullopt);
    EXPECT_EQ(install("copilot"), std::nullopt);
    // A single start and end pair after three calls: the repeated one found the adapter in place,
    // and copilot needs none.
    EXPECT_EQ(TestSupport::readFile(machine.bin() / "npm.order"), "start claude-agent-acp\nend claude-agent-acp\n");

    // Replaces the working npm, so the next install fails with an error line of npm's own.
    machine.addProgram("npm", "echo 'npm error network request to https://registry.npmjs.org failed' >&2\nexit 1");
    EXPECT_EQ(install("codex"), "Adapter install failed: npm error network request to https://registry.npmjs.org failed");

    // Without the guard the context runs out of work and the threads return early, so the joins do
    // not wait out the full minute.
    guard.reset();
    for (auto& thread : threads)
        thread.join();
}

} // namespace AgentRegistryTests
