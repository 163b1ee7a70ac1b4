// The Proxy Setup sheet's requirement panel, and the remote features' names.
#include "Ambrel/UIModels/Workspace/RemoteFeature.hpp"
#include "Ambrel/UIModels/Workspace/RemoteSessionSetupViewModel.hpp"

#include "ProxyStateFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;
using UITest::agentInfo;
using UITest::proxyHost;

namespace {

// Reads the panel without a check, so pass a model that has one. The titles keep the order of the
// rows.
std::vector<std::string> titles(const RemoteSessionSetupViewModel& model)
{
    std::vector<std::string> result;
    for (const auto& requirement : model.panel->requirements)
        result.push_back(requirement.title);
    return result;
}

} // namespace

TEST(RemoteSessionSetupViewModel, NamesWhatTheProxyLacksInOrder)
{
    const std::string workspaceDetail = "On Proxy, open Settings \u2192 Coding Agent, enable Claude Code or GitHub "
        "Copilot, then check its installation and sign-in. Claude uses the ACP adapter and the same project tools "
        "as Copilot.";
    const std::string vmDetail = "VM execution currently supports GitHub Copilot. Enable it under Proxy Settings "
        "\u2192 Coding Agent, or explicitly switch this Client to a Proxy workspace to use Claude Code.";

    // Lacks all three: no environment, no available agent, only a view-only project.
    auto host = proxyHost({agentInfo("claude", false, "Not signed in"), agentInfo("copilot", false)});
    // False says outright that the environment is missing; an absent value, used further down,
    // does not.
    host.executionWorkspaceBound = false;
    host.executionVMBound = false;
    // A project with view access does not count as allowed, so the project row appears.
    host.projects.front().access = AmbrelProtocol::AccessLevel::View;
    auto model = RemoteSessionSetupViewModel::make(host);
    ASSERT_TRUE(model.panel.has_value());
    EXPECT_EQ(model.subtitle, "Studio");
    EXPECT_EQ(model.panel->heading, "Setup required on Proxy");
    EXPECT_EQ(titles(model), (std::vector<std::string>{"Choose an execution environment",
                                 "Enable an available coding agent", "Allow a project"}));
    // The agents row comes second here, after the environment row. With no workspace bound it
    // takes the VM sentence.
    EXPECT_EQ(model.panel->requirements[1].detail, vmDetail);
    // An agent without a reason of its own reads Unavailable.
    EXPECT_EQ(model.panel->requirements[1].agentLines,
        (std::vector<std::string>{"Agent claude: Not signed in", "Agent copilot: Unavailable"}));
    EXPECT_EQ(model.panel->hint, "After updating Proxy, click Refresh here.");

    // A bound workspace takes the other sentence of the agents row.
    host.executionWorkspaceBound = true;
    model = RemoteSessionSetupViewModel::make(host);
    // The VM flag is still false, yet one environment is enough: its row goes and the agents row
    // moves up to index 0.
    EXPECT_EQ(titles(model), (std::vector<std::string>{"Enable an available coding agent", "Allow a project"}));
    EXPECT_EQ(model.panel->requirements[0].detail, workspaceDetail);

    // An older Proxy without the VM flag counts as having an environment.
    host = proxyHost({agentInfo("claude", true)});
    // Both flags are cleared, not set to false. With an available agent and the fixture's own
    // project nothing is lacking, so there is no panel.
    host.executionWorkspaceBound.reset();
    host.executionVMBound.reset();
    EXPECT_FALSE(RemoteSessionSetupViewModel::make(host).panel.has_value());
}

TEST(RemoteSessionSetupViewModel, WithoutAHostRecordAsksToReconnect)
{
    const auto model = RemoteSessionSetupViewModel::make(std::nullopt);
    EXPECT_EQ(model.subtitle, "Proxy is offline");
    ASSERT_TRUE(model.panel.has_value());
    EXPECT_EQ(model.panel->heading, "Proxy is unavailable");
    EXPECT_EQ(model.panel->offlineText,
        "Reconnect to your Proxy Mac before creating a session. Local execution remains disabled.");
    // Without a record nothing can be said about what the Proxy lacks, so the offline text stands
    // alone with no rows.
    EXPECT_TRUE(model.panel->requirements.empty());
}

TEST(RemoteFeature, RawValuesAreExactAndTabsFollowDeclarationOrder)
{
    std::vector<std::string> raws;
    for (const auto feature : allRemoteFeatures)
        raws.push_back(rawValue(feature));
    // Both spelling and order are compared, so renaming or moving a feature fails here.
    EXPECT_EQ(raws, (std::vector<std::string>{"usage", "files", "web", "desktop", "tools", "connection"}));
    EXPECT_EQ(remoteFeatureFromRawValue("tools"), RemoteFeature::Tools);
    // Lookup is case-sensitive, and the tab title is not a raw value: tools is shown as Advanced,
    // but Advanced finds nothing.
    EXPECT_EQ(remoteFeatureFromRawValue("Tools"), std::nullopt);
    EXPECT_EQ(remoteFeatureFromRawValue("Advanced"), std::nullopt);
    EXPECT_EQ(tabTitle(RemoteFeature::Tools), "Advanced");
    EXPECT_EQ(tabSymbol(RemoteFeature::Web), "globe");
}
