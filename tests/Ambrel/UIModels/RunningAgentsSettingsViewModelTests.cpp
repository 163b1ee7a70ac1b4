// The pages of a computer that runs agents: the agents' commands and rows, the split of the
// catalogue into added and available agents, the projects page's paths and agents, and the
// screen page's sections.
#include "Ambrel/UIModels/Settings/AgentRowViewModel.hpp"
#include "Ambrel/UIModels/Settings/AgentsSettingsViewModel.hpp"
#include "Ambrel/UIModels/Settings/ProjectsSettingsViewModel.hpp"
#include "Ambrel/UIModels/Settings/ScreenSettingsViewModel.hpp"

#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Agents/AgentStatus.hpp"
#include "Ambrel/Host/HostConfig.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace RunningAgentsSettingsViewModelTests {

using Ambrel::Agents::AgentDefinition;
using Ambrel::Agents::AgentStatus;
using Kind = AgentStatus::Kind;

namespace {

// Throws for an id the catalogue lacks, so a renamed built-in agent fails the test that asks for
// it instead of being compared as some other definition.
const AgentDefinition& builtIn(const std::string& id)
{
    for (const auto& definition : AgentDefinition::builtIn())
        if (definition.id == id)
            return definition;
    throw std::out_of_range(id);
}

// Reduces rows to their keys, in the order shown. Keys are compared because ids can repeat: a
// custom agent with the id claude sits beside the built-in one as claude#2.
std::vector<std::string> ids(const std::vector<AgentRowViewModel>& rows)
{
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(row.key);
    return result;
}

} // namespace

TEST(AgentCommands, EachAgentInstallsAndSignsInWithItsOwnCommand)
{
    struct Case {
        AgentDefinition definition;
        std::optional<std::string> install;
        std::optional<std::string> login;
    };
    // The --acp argument is not part of the expected sign-in command, which is the program's path
    // alone.
    const AgentDefinition custom = AgentDefinition::custom({"aider", "Aider", "/opt/aider/bin/aider", {"--acp"}});
    // Clearing the program leaves an agent with no known commands and nothing to fall back on, the
    // one case where both results are empty. The new id tells it apart from aider in a failure
    // message.
    AgentDefinition withoutProgram = custom;
    withoutProgram.id = "nameless";
    withoutProgram.cli = std::nullopt;
    // A custom agent that reuses a built-in id shares its commands, never its own program.
    const AgentDefinition customCodex = AgentDefinition::custom({"codex", "My Codex", "my-codex", {}});
    const std::vector<Case> cases{
        {builtIn("claude"), "npm install -g @anthropic-ai/claude-code", "claude"},
        {builtIn("codex"), "npm install -g @openai/codex", "codex login"},
        {builtIn("copilot"), "npm install -g @github/copilot", "copilot login"},
        {builtIn("gemini"), "npm install -g @google/gemini-cli", "gemini"},
        {builtIn("opencode"), "npm install -g opencode-ai", "opencode auth login"},
        {builtIn("cursor"), "curl https://cursor.com/install -fsS | bash", "cursor-agent login"},
        {custom, std::nullopt, "/opt/aider/bin/aider"},
        {withoutProgram, std::nullopt, std::nullopt},
        {customCodex, "npm install -g @openai/codex", "codex login"},
    };
    for (const auto& [definition, install, login] : cases) {
        EXPECT_EQ(Ambrel::Agents::installCommand(definition), install) << definition.id;
        EXPECT_EQ(Ambrel::Agents::loginCommand(definition), login) << definition.id;
    }
    // Cursor's installer is the one its hint names.
    EXPECT_EQ(Ambrel::Agents::installCommand(builtIn("cursor")), builtIn("cursor").installHint);
}

TEST(AgentRowViewModel, EachStateShowsItsMarkDetailAndAccessory)
{
    using Accessory = AgentRowViewModel::Accessory;
    struct Case {
        AgentStatus::State state;
        bool ready;
        std::string detail;
        Accessory accessory;
    };
    // The detail column holds the text shown while no version is known. MissingCLI with an empty
    // message falls back to gemini's usual install command; the same state with a command of its
    // own is checked after the loop.
    const std::vector<Case> cases{
        {{Kind::Unknown, ""}, false, "Checking", Accessory::None},
        {{Kind::Checking, ""}, false, "Checking", Accessory::Spinner},
        {{Kind::Ready, ""}, true, "Available", Accessory::None},
        {{Kind::NeedsAdapter, ""}, false, "Needs the ACP adapter", Accessory::InstallAdapter},
        {{Kind::InstallingAdapter, ""}, false, "Installing adapter\u2026", Accessory::Spinner},
        {{Kind::MissingCLI, ""}, false, "Not installed \u00B7 npm install -g @google/gemini-cli", Accessory::None},
        {{Kind::MissingNode, ""}, false,
         "Node.js is required. Select an installed version with nvm, then click Check Again.", Accessory::None},
        {AgentStatus::State::failed("Adapter install failed: offline"), false, "Adapter install failed: offline",
         Accessory::None},
    };
    const AgentDefinition& gemini = builtIn("gemini");
    // Each state is made into a row twice, first without a version and then with one, so the two
    // rows differ by the version alone.
    for (const auto& [state, ready, detail, accessory] : cases) {
        const std::string name = detail;
        const auto bare = AgentRowViewModel::make(gemini, {state, std::nullopt});
        EXPECT_EQ(bare.ready, ready) << name;
        EXPECT_EQ(bare.detail, detail) << name;
        EXPECT_EQ(bare.accessory, accessory) << name;
        // Only a ready agent says how to sign in.
        EXPECT_EQ(bare.loginHint, ready ? std::optional<std::string>("Run gemini in Terminal to sign in") : std::nullopt)
            << name;
        // A known version stands in for the state's text; the mark and the accessory still tell the state.
        const auto versioned = AgentRowViewModel::make(gemini, {state, "gemini 9.9.9"});
        // This holds for the failed and missing states too: their text gives way to the version,
        // and only the mark and the accessory still show that something is wrong.
        EXPECT_EQ(versioned.detail, "gemini 9.9.9") << name;
        EXPECT_EQ(versioned.ready, ready) << name;
        EXPECT_EQ(versioned.accessory, accessory) << name;
    }
    // A ready agent without a hint shows no hint line; a custom agent's missing program names no hint.
    const AgentDefinition custom = AgentDefinition::custom({"aider", "Aider", "aider", {}});
    EXPECT_EQ(AgentRowViewModel::make(custom, {{Kind::Ready, ""}, std::nullopt}).loginHint, std::nullopt);
    // The separator stays although nothing follows it, so this text ends in a space.
    EXPECT_EQ(AgentRowViewModel::make(custom, {{Kind::MissingCLI, ""}, std::nullopt}).detail, "Not installed \u00B7 ");
    // The probe's command for this user, into a prefix of its own, is both the hint and the one run.
    const auto own = AgentRowViewModel::make(
        gemini, {{Kind::MissingCLI, "npm install -g --prefix ~/.local @google/gemini-cli"}, std::nullopt});
    EXPECT_EQ(own.detail, "Not installed \u00B7 npm install -g --prefix ~/.local @google/gemini-cli");
    EXPECT_EQ(own.installCommand, "npm install -g --prefix ~/.local @google/gemini-cli");
    // With an empty message there is no command from the probe, and the row runs the agent's
    // general one.
    EXPECT_EQ(AgentRowViewModel::make(gemini, {{Kind::MissingCLI, ""}, std::nullopt}).installCommand,
        "npm install -g @google/gemini-cli");
}

TEST(AgentsSettingsViewModel, BothListsKeepTheCatalogueOrderWhateverTheOrderOfAdding)
{
    struct Case {
        std::vector<std::string> enabled;
        std::vector<std::string> added;
        std::vector<std::string> available;
    };
    // Catalogue order: the six built-in agents, then the custom ones in the order of customAgents.
    // In each case below, added and available together hold these eight keys exactly once.
    const std::vector<std::string> everyone{"claude", "codex", "copilot", "gemini", "opencode", "cursor", "aider",
        "claude#2"};
    const std::vector<Case> cases{
        {{}, {}, everyone},
        {{"gemini", "aider", "claude"}, {"claude", "gemini", "aider", "claude#2"},
         {"codex", "copilot", "opencode", "cursor"}},
        // An id the catalogue does not know shows nowhere.
        {{"cursor", "retired", "codex"}, {"codex", "cursor"},
         {"claude", "copilot", "gemini", "opencode", "aider", "claude#2"}},
        {{"aider", "cursor", "opencode", "gemini", "copilot", "codex", "claude"}, everyone, {}},
    };
    for (const auto& [enabled, added, available] : cases) {
        ModelState state;
        // A custom agent with a built-in id follows the built-in one and shares its status.
        state.host.customAgents = {{"aider", "Aider", "aider", {}}, {"claude", "My Claude", "claude", {"--acp"}}};
        // Enabling goes by id and not by key, so the single id claude brings in both claude and
        // claude#2. That is why three enabled ids give four added rows in the second case, and
        // seven give eight in the last.
        state.host.enabledAgents = enabled;
        state.agents.statuses["claude"] = {{Kind::Ready, ""}, "2.0.1"};
        const auto model = AgentsSettingsViewModel::make(state);
        EXPECT_EQ(ids(model.added), added);
        EXPECT_EQ(ids(model.available), available);
        // Selecting by id rather than by key checks each added row that carries the id, not just
        // the first. In the cases that do not enable claude nothing is compared here.
        for (const auto& row : model.added) {
            if (row.id == "claude") {
                EXPECT_EQ(row.detail, "2.0.1");
            }
        }
    }
}

TEST(ProjectsSettingsViewModel, ShowsTheHomeAsATildeAndTheFallbackAgent)
{
    Ambrel::Host::HostConfig config;
    config.workspacePath = "/home/ann/Tasks";
    config.customAgents = {{"aider", "Aider", "aider", {}}};
    // The three projects differ in what the page must decide: p1 names no agent, p2 names gemini,
    // and p3 belongs to a gateway.
    config.projects = {{"p1", "Code", "/home/ann/Code", std::nullopt, {}, std::nullopt},
        {"p2", "Site", "/srv/site", "gemini", {}, std::nullopt},
        {"p3", "Client's", "/home/ann/Client", std::nullopt, {}, "gateway-1"}};
    // The home folder is an argument, so the result does not depend on who runs the test. A path
    // below it is shortened, /home/ann/Code to ~/Code, while /srv/site lies outside and stays
    // whole.
    const auto model = ProjectsSettingsViewModel::make(config, "/home/ann");
    EXPECT_EQ(model.workspaceText, "~/Tasks");
    // Fatal, because the rows are indexed right after and a shorter list would be read past its
    // end.
    ASSERT_EQ(model.projects.size(), 2U) << "a Client gateway's project is not this computer's";
    // p1 has no agent of its own and no agent is enabled in this config, yet the row shows claude
    // as the fallback.
    EXPECT_EQ(model.projects[0], (ProjectsSettingsViewModel::ProjectRow{"p1", "Code", "~/Code", "claude"}));
    EXPECT_EQ(model.projects[1], (ProjectsSettingsViewModel::ProjectRow{"p2", "Site", "/srv/site", "gemini"}));
    // Six built-in agents and one custom agent, which comes last.
    ASSERT_EQ(model.agents.size(), 7U);
    EXPECT_EQ(model.agents.back(), (ProjectsSettingsViewModel::AgentChoice{"aider", "Aider"}));
}

TEST(ScreenSettingsViewModel, OnlyAProxyHasTheUnattendedDesktop)
{
    ModelState state;
    // Only the screen permission is given. The control permission keeps its default, so the two
    // sections must be told apart: one granted, the other missing with its reason.
    state.screenPermission = true;
    state.remoteDisplayStatus = "Automatic remote display is off.";
    // The execution mode is Local in both rounds, so a difference in the result can come from the
    // role alone.
    for (const auto role : {AmbrelProtocol::MacRole::Client, AmbrelProtocol::MacRole::Proxy}) {
        state.mode = Ambrel::Host::ExecutionMode(role, Ambrel::Host::ClientExecutionMode::Local);
        const auto model = ScreenSettingsViewModel::make(state);
        EXPECT_EQ(model.showsUnattendedDesktop, role == AmbrelProtocol::MacRole::Proxy);
        EXPECT_TRUE(model.screen.granted);
        EXPECT_FALSE(model.control.granted);
        EXPECT_EQ(model.control.missing, "Needs the XTEST extension of this display.");
        // The status text is passed on for a Client too, although its page does not show the
        // unattended desktop.
        EXPECT_EQ(model.remoteDisplayStatus, "Automatic remote display is off.");
    }
}

} // namespace RunningAgentsSettingsViewModelTests
