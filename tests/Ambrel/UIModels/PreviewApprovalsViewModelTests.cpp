/*
 * Builds pending preview approvals and checks what the user gets to see of them: commands with
 * hidden characters escaped, the cards, the review of one approval, and which approvals count as
 * newly arrived. One small helper makes the approvals and the tests share no state. The last test
 * goes one level up and checks that the status panel holds the cards back until the user is signed
 * in.
 */
#include "Ambrel/UIModels/Approvals/PreviewApprovalsViewModel.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"
#include "Ambrel/UIModels/MenuBar/StatusPanelViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Ambrel::Tunnels::PendingPreviewApproval;

namespace {

// The id is the same for each approval made here, so two of them differ by folder and digest
// alone.
PendingPreviewApproval waiting(std::string folder, std::string digest)
{
    // `folder` is copied rather than moved because the command's folder is built from it further
    // along in the same list.
    return {"p-1", folder, std::move(digest), {{"npm run dev", folder + "/web"}}};
}

} // namespace

TEST(PreviewApprovalsViewModel, CommandsShowEveryHiddenCharacterAsAnEscape)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"npm run dev -- --port $PORT", "npm run dev -- --port $PORT"},
        {"echo ok\rrm -rf ~", "echo ok\\rrm -rf ~"},
        {"a\nb\tc", "a\\nb\\tc"},
        {"ls \u202Etxt.exe", "ls \\u202Etxt.exe"},
        {"x\u200By\u2066z\u2028", "x\\u200By\\u2066z\\u2028"},
        {std::string("a\x1b[2Jb\x7f"), "a\\u001B[2Jb\\u007F"},
        {std::string("caf\xC3\xA9 \xFF\xC3"), "caf\xC3\xA9 \\xFF\\xC3"},
        {"\xF3\xA0\x80\x81tag", "\\U000E0001tag"},
        // A literal backslash-n must not look like the line break that runs a second command.
        {"echo safe\\nrm -rf ~", "echo safe\\\\nrm -rf ~"},
        {"echo safe\nrm -rf ~", "echo safe\\nrm -rf ~"},
        {"grep \\.js \\\u202E", "grep \\\\.js \\\\\\u202E"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(visibleCommand(entry.text), entry.shown) << entry.text;
}

TEST(PreviewApprovalsViewModel, CardsAndReviewShowTheFolderDigestAndEveryCommand)
{
    auto approval = waiting("/home/u/a<b&c", "ab12");
    approval.commands.push_back({"exec python3 -m http.server \u202E", "/home/u/a<b&c"});
    const auto model = PreviewApprovalsViewModel::make({approval, waiting("/srv/site/", "cd34")});
    ASSERT_EQ(model.cards.size(), 2u);
    EXPECT_EQ(model.cards[0],
        (PreviewApprovalsViewModel::Card{"/home/u/a<b&c", "Preview commands wait for approval", "a<b&c", "Review\u2026"}));
    // The folder ended in a slash, which must not leave the name empty.
    EXPECT_EQ(model.cards[1].name, "site");

    const auto review = PreviewApprovalsViewModel::review(approval);
    EXPECT_EQ(review.folder, "/home/u/a<b&c");
    EXPECT_EQ(review.digest, "ab12");
    EXPECT_EQ(review.commands, (std::vector<PreviewApprovalsViewModel::Command>{
                                   {"npm run dev", "/home/u/a<b&c/web"},
                                   {"exec python3 -m http.server \\u202E", "/home/u/a<b&c"}}));
    EXPECT_EQ(review.warning, "These commands run in your login shell with your account's rights.");
}

TEST(PreviewApprovalsViewModel, ArrivalsAreNewFoldersAndNewDigests)
{
    const auto a = waiting("/a", "1");
    const auto b = waiting("/b", "2");
    // Same folder as `a` under another digest, which has to count as an arrival.
    const auto changed = waiting("/a", "3");
    const struct {
        std::vector<PendingPreviewApproval> previous;
        std::vector<PendingPreviewApproval> current;
        std::vector<PendingPreviewApproval> arrived;
    } cases[] = {
        {{}, {a}, {a}},
        {{a}, {a}, {}},
        {{a}, {a, b}, {b}},
        {{a, b}, {b}, {}},
        {{a}, {changed}, {changed}},
        {{a}, {}, {}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(PreviewApprovalsViewModel::arrivals(entry.previous, entry.current), entry.arrived);
}

TEST(PreviewApprovalsViewModel, StatusPanelCarriesTheCardsWhenSignedIn)
{
    ModelState state;
    state.pendingPreviewApprovals = {waiting("/a", "1")};
    // A default state is not signed in, so the waiting approval must not reach the panel yet.
    EXPECT_TRUE(StatusPanelViewModel::make(state).previewApprovals.empty());
    state.auth.value = Ambrel::App::AppModel::Auth::SignedIn{};
    EXPECT_EQ(StatusPanelViewModel::make(state).previewApprovals.size(), 1u);
}
