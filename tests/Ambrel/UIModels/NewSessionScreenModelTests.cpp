/*
 * Follows the state of the new-session screen from its defaults to a started session. make takes a
 * group and an agent, and applyDefaults fills in the rest from the host configuration. submit
 * turns the draft and the attached folders into a start request and marks the model busy, which
 * blocks a further submit until finish clears the mark. Landing requests can change the project in
 * between.
 */
#include "Ambrel/UIModels/MainWindow/NewSessionScreenModel.hpp"

#include <gtest/gtest.h>

namespace NewSessionScreenModelTests {

using namespace Ambrel::UI;
using Ambrel::Host::HostConfig;
using Ambrel::Host::SessionGroup;
using AmbrelProtocol::PromptInput;

// One group has a project and the other has none, so the tests reach both the group's own project
// and the workspace fallback.
HostConfig withGroups()
{
    HostConfig config;
    config.groups = {{"g-alpha", "Alpha", "p-alpha", std::nullopt, std::nullopt},
        {"g-loose", "Loose", std::nullopt, std::nullopt, std::nullopt}};
    Ambrel::Host::Project alpha;
    alpha.id = "p-alpha";
    alpha.name = "alpha";
    alpha.path = "/home/ada/alpha";
    config.projects = {alpha};
    return config;
}

TEST(NewSessionScreenModel, DefaultsTakeTheGroupsProjectElseTheWorkspaceAndNameTheGroup)
{
    const auto config = withGroups();
    struct Case {
        std::optional<std::string> group;
        std::string project;
        std::string title;
    };
    // A group id that the configuration does not hold is treated like no group: the project is the
    // workspace and the title has no suffix.
    const Case cases[] = {
        {"g-alpha", "p-alpha", "New Session \u00B7 Alpha"},
        {"g-loose", "workspace", "New Session \u00B7 Loose"},
        {"g-gone", "workspace", "New Session"},
        {std::nullopt, "workspace", "New Session"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.group.value_or("none"));
        auto model = NewSessionScreenModel::make(testCase.group, std::nullopt);
        model.applyDefaults(config);
        EXPECT_EQ(model.projectId, testCase.project);
        EXPECT_EQ(model.title(config), testCase.title);
    }
    auto chosen = NewSessionScreenModel::make("g-alpha", std::nullopt);
    // A project that is already set wins over the group's own, so applying the defaults again
    // cannot undo a choice. "other" is not in the configuration and therefore has no root folder.
    chosen.projectId = "other";
    chosen.applyDefaults(config);
    EXPECT_EQ(chosen.projectId, "other");
    EXPECT_EQ(chosen.composerRoot(config), std::nullopt);
    chosen.projectId = "p-alpha";
    EXPECT_EQ(chosen.composerRoot(config), std::filesystem::path("/home/ada/alpha"));
}

TEST(NewSessionScreenModel, AnAgentThatIsNotEnabledGivesWayToTheFirstEnabledOne)
{
    HostConfig config;
    config.enabledAgents = {"codex", "claude"};
    auto model = NewSessionScreenModel::make(std::nullopt, "gemini");
    EXPECT_EQ(model.agentId, "gemini");
    // The result tells whether the agent was replaced: true when gemini gives way to codex, false
    // on the second call, when codex is already enabled.
    EXPECT_TRUE(model.applyDefaults(config));
    EXPECT_EQ(model.agentId, "codex");
    EXPECT_FALSE(model.applyDefaults(config));

    // With no enabled agents there is nothing to switch to, so the requested one stays.
    config.enabledAgents = {};
    auto kept = NewSessionScreenModel::make(std::nullopt, "gemini");
    EXPECT_FALSE(kept.applyDefaults(config));
    EXPECT_EQ(kept.agentId, "gemini");
    EXPECT_EQ(NewSessionScreenModel::make(std::nullopt, std::nullopt).agentId, "claude");
    // An empty agent id counts as none given and leads to the same default as nullopt.
    EXPECT_EQ(NewSessionScreenModel::make(std::nullopt, "").agentId, "claude");
}

TEST(NewSessionScreenModel, ALandingRequestOverADraftChangesTheProjectOnly)
{
    auto model = NewSessionScreenModel::make(std::nullopt, std::nullopt);
    model.projectId = "workspace";
    const LandingRequest request{"r1", "p-alpha", "Summarize the repo"};
    // With false the project still changes but the prompt is held back. With true the prompt is
    // returned for the editor, and a request without a project leaves the earlier one in place.
    EXPECT_EQ(model.applyLandingRequest(request, false), std::nullopt);
    EXPECT_EQ(model.projectId, "p-alpha");
    EXPECT_EQ(model.applyLandingRequest({"r2", std::nullopt, "Hello"}, true), "Hello");
    EXPECT_EQ(model.projectId, "p-alpha");
}

TEST(NewSessionScreenModel, AFolderBothAttachedAndMentionedGoesAsASessionFolder)
{
    PromptInput input;
    input.text = "look";
    input.files = std::vector<PromptInput::FileMention>{{"/work/lib", "lib", true}};
    auto model = NewSessionScreenModel::make(std::nullopt, "codex");
    model.projectId = "workspace";
    // The same path is both mentioned and attached. It is kept once, under the folders, and the
    // mention is taken out; as it was the only one, the list becomes nullopt and not an empty
    // list.
    const auto start = model.submit(false, input, {"/work/lib"});
    ASSERT_TRUE(start);
    EXPECT_EQ(start->projectId, "workspace");
    EXPECT_EQ(start->agentId, "codex");
    EXPECT_EQ(start->folders, std::vector<std::string>{"/work/lib"});
    ASSERT_TRUE(start->input);
    EXPECT_EQ(start->input->files, std::nullopt);
    EXPECT_TRUE(model.busy);

    // Other mentions stay; a message with nothing but the attached folder is sent as none.
    model.busy = false;
    // busy was cleared by hand above because submit refuses while it is set, and the dereference
    // here needs a start.
    input.files->push_back({"/work/main.c", "main.c", false});
    EXPECT_EQ(model.submit(false, input, {"/work/lib"})->input->files,
        (std::vector<PromptInput::FileMention>{{"/work/main.c", "main.c", false}}));
    model.busy = false;
    PromptInput folderOnly;
    folderOnly.files = std::vector<PromptInput::FileMention>{{"/work/lib", "lib", true}};
    // The attached folder alone is enough for a start, although the message itself is then left
    // out.
    EXPECT_EQ(model.submit(false, folderOnly, {"/work/lib"})->input, std::nullopt);
}

TEST(NewSessionScreenModel, ASendNeedsAProjectContentAndNoStartRunning)
{
    PromptInput input;
    input.text = "Hi";
    auto model = NewSessionScreenModel::make(std::nullopt, std::nullopt);
    EXPECT_FALSE(model.canSend());
    // The draft has text, so only the missing project can be the reason for the refusal.
    EXPECT_FALSE(model.submit(false, input, {}));
    model.projectId = "workspace";
    EXPECT_FALSE(model.submit(true, input, {}));
    PromptInput blank;
    blank.text = " \n\t \n";
    EXPECT_FALSE(model.submit(false, blank, {})) << "spaces and line breaks are no content";
    // A refused submit must leave busy alone, or the next valid one would be blocked.
    EXPECT_FALSE(model.busy);
    ASSERT_TRUE(model.submit(false, input, {}));
    // The same arguments worked one line earlier; the start now running is what refuses them.
    EXPECT_FALSE(model.submit(false, input, {}));

    // A failed start restores the draft only while the user left the editor empty.
    EXPECT_FALSE(model.finish(false, false));
    // busy is cleared even when the draft is not restored, so the user can send again after a
    // failure.
    EXPECT_FALSE(model.busy);
    model.busy = true;
    EXPECT_TRUE(model.finish(false, true));
    model.busy = true;
    // After a successful start the draft is not restored, even with an empty editor.
    EXPECT_FALSE(model.finish(true, true));
}

} // namespace NewSessionScreenModelTests
